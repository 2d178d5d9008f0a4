// Two engines in one process: downloads and uploads in the three modes,
// the progress points, and nothing left behind.
#include "LoopPair.h"

#include "session/files/QRTCFileCommands.h"

#include <gtest/gtest.h>

using namespace ftest;
using namespace qrtc;

namespace {

struct TCase {
    const char* mode; // "zlib", "ncomp", "request"
    int64_t size;
    bool upload;
};

std::string CaseName(const ::testing::TestParamInfo<TCase>& info)
{
    // Yields names such as down_zlib_600001 or up_request_0, one for each case in the list below.
    return std::string(info.param.upload ? "up_" : "down_") + info.param.mode + "_" + std::to_string(info.param.size);
}

// FileProg of every ProgFile the receiver sent, in order.
std::vector<int64_t> ProgressPoints(TLoopLink& receiver)
{
    std::vector<int64_t> out;
    // The end that receives chunks reports progress, so its link is the one that recorded these
    // commands.
    for (const auto& t : receiver.SentCommands("ProgFile"))
        out.push_back(DecodeFileMessage(t)->FileProg);
    return out;
}

// After chunk 1, every tenth and the last.
std::vector<int64_t> ExpectedPoints(int64_t size)
{
    // For 600001 bytes there are 11 chunks, giving points at chunk 1 (60000), chunk 10 (600000)
    // and chunk 11 (the full 600001); for 60000 bytes, chunk 1 is also the last, so the single
    // point is 60000.
    const auto g = *ComputeGeometry(size, 60000);
    std::vector<int64_t> out;
    for (int64_t n = 1; n <= g.totalChunks; ++n)
        if (n == 1 || n % 10 == 0 || n == g.totalChunks)
            out.push_back(n == g.totalChunks ? size : std::min<int64_t>(size, n * 60000));
    return out;
}

} // namespace

class LoopTransfer : public ::testing::TestWithParam<TCase> {};

TEST_P(LoopTransfer, ArrivesWholeWithItsTimeAndLeavesNothingBehind)
{
    const TCase c = GetParam();
    const bool request = std::string(c.mode) == "request";
    // JSON is turned off only in request mode, so that mode runs on text commands while zlib and
    // ncomp stream.
    TLoopPair pair("loop", TPairOptions{!request});
    // The zlib and ncomp cases differ only in the file's extension; both run with JSON on.
    const std::string name = std::string("file") + (std::string(c.mode) == "ncomp" ? ".zip" : ".bin");
    const std::string bytes = PatternBytes(c.size, static_cast<uint32_t>(c.size));
    // The time varies with the size, so 600001 gives 1600000001, and each case checks that its own
    // time survives the transfer.
    const int64_t mtime = 1600000000 + c.size % 1000;
    std::string id, dest;
    if (c.upload) {
        WriteFile(pair.local + "/" + name, bytes);
        SetModifiedSeconds(pair.local + "/" + name, mtime);
        id = pair.Upload(pair.local + "/" + name);
        dest = pair.served + "/" + name;
    } else {
        WriteFile(pair.served + "/" + name, bytes);
        SetModifiedSeconds(pair.served + "/" + name, mtime);
        id = pair.Download(name, c.size);
        dest = pair.down + "/" + name;
    }
    // Completion is awaited in the viewer's log in both directions, because the viewer queued
    // every transfer.
    ASSERT_EQ(pair.viewerEvents.WaitEnd(id), "Completed");
    EXPECT_EQ(ReadFile(dest), bytes);
    EXPECT_EQ(ModifiedSeconds(dest), mtime);
    EXPECT_FALSE(AnyPartial(pair.dirs.Path()));
    // Both engines going idle and an empty queue show that nothing kept running after completion.
    ASSERT_TRUE(Eventually([&] { return pair.viewer->Idle() && pair.host->Idle(); }));
    EXPECT_EQ(pair.viewer->NumFileInQueue(), 0);
    auto& receiver = c.upload ? *pair.hostLink : *pair.viewerLink;
    // Request mode and empty files send no ProgFile at all.
    if (request || c.size == 0)
        EXPECT_TRUE(ProgressPoints(receiver).empty());
    else
        EXPECT_EQ(ProgressPoints(receiver), ExpectedPoints(c.size));
    // Chunks travel once each.
    auto& sender = c.upload ? *pair.viewerLink : *pair.hostLink;
    // An empty file sends no chunk, even though its geometry reports one chunk (see the geometry
    // table).
    EXPECT_EQ(static_cast<int64_t>(sender.SentChunkNumbers().size()), c.size == 0 ? 0 : ComputeGeometry(c.size, 60000)->totalChunks);
}

// The sizes straddle the 60000-byte chunk: empty, one byte, exactly one chunk, one byte over, and
// 600001, which is eleven chunks and passes the tenth progress point.
INSTANTIATE_TEST_SUITE_P(Sizes, LoopTransfer,
                         ::testing::Values(TCase{"zlib", 0, false}, TCase{"zlib", 1, false},
                                           TCase{"zlib", 60000, false}, TCase{"zlib", 600001, false},
                                           TCase{"ncomp", 120000, false}, TCase{"request", 600001, false},
                                           TCase{"request", 1, false}, TCase{"zlib", 0, true},
                                           TCase{"zlib", 600001, true}, TCase{"ncomp", 60001, true},
                                           TCase{"request", 0, true}, TCase{"request", 600001, true}),
                         CaseName);
