// The viewer-role engine against quorvel-remote-host --files-dir over a
// real session: every size, in each mode, both ways.
#include "FilesSession.h"

#include "session/files/QRTCFileCommands.h"
#include "session/files/QRTCFileHostEvent.h"

#include <gtest/gtest.h>

using namespace ftest;
using namespace qrtc;

namespace {

// The name labels the instantiation, hostArgs start the host, extension sets the file names'
// ending, and streaming decides whether ProgFile points or SendMeChunk requests are expected.
struct TMode {
    const char* name;
    std::vector<std::string> hostArgs;
    const char* extension;
    bool streaming;
};

// Uses the mode's name as the parameter suffix, for example streaming_zlib.
std::string ModeName(const ::testing::TestParamInfo<TMode>& info) { return info.param.name; }

// Reads FileProg from each ProgFile in the order the messages were logged.
std::vector<int64_t> ProgressPoints(const std::vector<std::string>& progFiles)
{
    std::vector<int64_t> out;
    for (const auto& t : progFiles)
        out.push_back(DecodeFileMessage(t)->FileProg);
    return out;
}

// Progress is due at chunk 1, at every tenth chunk and at the last chunk, each point being the
// bytes covered so far and the last point being the size. With 11 chunks of 600001 bytes this
// gives 60000, 600000 and 600001; a single chunk of 59999 gives just 59999.
std::vector<int64_t> ExpectedPoints(int64_t size)
{
    const auto g = *ComputeGeometry(size, 60000);
    std::vector<int64_t> out;
    for (int64_t n = 1; n <= g.totalChunks; ++n)
        if (n == 1 || n % 10 == 0 || n == g.totalChunks)
            out.push_back(n == g.totalChunks ? size : std::min<int64_t>(size, n * 60000));
    return out;
}

// The sizes are empty, one byte, just below, at and above one chunk, two exact chunks, eleven
// chunks and a multi-chunk file.
const int64_t kSizes[] = {0, 1, 59999, 60000, 60001, 120000, 600001, 5000000};

} // namespace

class SessionTransfer : public ::testing::TestWithParam<TMode> {};

TEST_P(SessionTransfer, EverySizeBothWays)
{
    const TMode mode = GetParam();
    TFilesSession s("table");
    ASSERT_TRUE(s.Start(mode.hostArgs));
    for (const bool upload : {false, true}) {
        for (const int64_t size : kSizes) {
            SCOPED_TRACE(std::string(upload ? "upload " : "download ") + std::to_string(size));
            const std::string name = "f" + std::to_string(size) + mode.extension;
            // The seed differs by size and direction, so an upload never matches its download's
            // bytes by accident.
            const std::string bytes = PatternBytes(size, static_cast<uint32_t>(size + upload));
            // Each size gets its own modification time, which must reach the destination
            // unchanged.
            const int64_t mtime = 1500000000 + size % 100000;
            std::string id, dest;
            // Both logs are cleared so that the Sent and Received checks see only this transfer.
            s.link->Clear();
            s.ClearReceived();
            if (upload) {
                WriteFile(s.local + "/" + name, bytes);
                SetModifiedSeconds(s.local + "/" + name, mtime);
                id = s.Upload(s.local + "/" + name);
                dest = s.served + "/" + name;
            } else {
                WriteFile(s.served + "/" + name, bytes);
                SetModifiedSeconds(s.served + "/" + name, mtime);
                id = s.Download(s.served + "/" + name, size);
                dest = s.down + "/" + name;
            }
            ASSERT_EQ(s.events.WaitEnd(id, 120s), "Completed");
            // The remote ends it too, with the same outcome.
            ASSERT_TRUE(s.WaitHostFile([&](const Json& j) {
                return j.value("event", "") == "complete" && j.value("id", "") == id &&
                       j.value("status", "") == "Completed";
            }));
            EXPECT_EQ(ReadFile(dest), bytes);
            EXPECT_EQ(ModifiedSeconds(dest), mtime);
            // No partial file may remain anywhere under the test's directories.
            EXPECT_FALSE(AnyPartial(s.dirs.Path()));
            EXPECT_TRUE(Eventually([&] { return s.files->Idle(); }));
            EXPECT_EQ(s.files->NumFileInQueue(), 0);
            const auto progress =
                ProgressPoints(upload ? s.Received("ProgFile") : s.link->Sent("ProgFile"));
            // An empty file reports no progress at all.
            if (mode.streaming && size > 0) {
                EXPECT_EQ(progress, ExpectedPoints(size));
            } else {
                EXPECT_TRUE(progress.empty());
            }
            // Request mode must show chunk requests, which are sent by whichever side receives.
            if (!mode.streaming && size > 0) {
                EXPECT_FALSE((upload ? s.Received("SendMeChunk") : s.link->Sent("SendMeChunk")).empty());
            }
        }
    }
}

// Three modes: streaming with .bin or .zip names, and request mode with --json-ver 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, SessionTransfer,
    ::testing::Values(TMode{"streaming_zlib", {"--device", "LNX"}, ".bin", true},
                      TMode{"streaming_zip", {"--device", "LNX"}, ".zip", true},
                      TMode{"request_text", {"--device", "LNX", "--json-ver", "0"}, ".bin", false}),
    ModeName);

namespace {

// The FILETRANS statuses the main window would send for one file, in order.
std::vector<std::string> FiletransStatuses(TEventLog& events, const std::string& id)
{
    // Each host event for this file is passed through the reporter, and events that Convert maps
    // to nothing are skipped.
    TFileTransReporter reporter;
    std::vector<std::string> out;
    for (const auto& e : events.HostEvents())
        if (e.IdFile == id)
            if (auto f = reporter.Convert(e, 1))
                out.push_back(f->status);
    return out;
}

// Returns the id of the first completed event for this final name, or an empty string if
// Eventually gives up. A second push that lands under the same name therefore returns at once, so
// the caller must wait for the file itself.
std::string PushedId(TEventLog& events, const std::string& finalName)
{
    std::string id;
    Eventually([&] {
        for (const auto& e : events.HostEvents())
            if (e.Event == TFT_Event::TFT_Complete && e.FileName == finalName &&
                e.FileStatus == TQRTCFileTrasnferStatus::FTS_Completed) {
                id = e.IdFile;
                return true;
            }
        return false;
    });
    return id;
}

} // namespace

TEST(SessionPush, TheRemotesPushLandsOnTheDesktopUnderAFreeName)
{
    TFilesSession s("push");
    ASSERT_TRUE(s.Start({"--device", "LNX"}));
    const std::string content = PatternBytes(150000, 4);
    WriteFile(s.served + "/a.txt", content);
    // The host is told to push a file named relative to its served folder.
    s.host.Send(Json{{"type", "action"}, {"do", "sendfile"}, {"name", "a.txt"}});
    const std::string first = PushedId(s.events, "a.txt");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ReadFile(s.desktop + "/a.txt"), content);
    const auto statuses = FiletransStatuses(s.events, first);
    // Statuses in the middle may repeat, so only the first two and the last two are pinned.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.front(), "WAITING");
    EXPECT_EQ(statuses[1], "TRANSFERING");
    EXPECT_EQ(statuses[statuses.size() - 2], "VERIFING");
    EXPECT_EQ(statuses.back(), "COMPLETED");

    // The same file again: the first copy stays, the new one takes a free name.
    WriteFile(s.served + "/a.txt", "second");
    s.host.Send(Json{{"type", "action"}, {"do", "sendfile"}, {"name", "a.txt"}});
    // The name is taken by the first copy, so the second lands under the free name "a (1).txt".
    ASSERT_FALSE(PushedId(s.events, "a (1).txt").empty());
    EXPECT_EQ(ReadFile(s.desktop + "/a.txt"), content);
    EXPECT_EQ(ReadFile(s.desktop + "/a (1).txt"), "second");

    // A destination is kept only inside the desktop folder.
    WriteFile(s.served + "/b.txt", "bee");
    s.host.Send(Json{{"type", "action"}, {"do", "sendfile"}, {"name", "b.txt"}, {"dest", "in/box"}});
    ASSERT_FALSE(PushedId(s.events, "b.txt").empty());
    EXPECT_EQ(ReadFile(s.desktop + "/in/box/b.txt"), "bee");
    // A destination outside the desktop is dropped, and the file lands at the desktop's root
    // instead.
    s.host.Send(Json{{"type", "action"}, {"do", "sendfile"}, {"name", "b.txt"}, {"dest", s.outside}});
    ASSERT_FALSE(PushedId(s.events, "b.txt").empty());
    EXPECT_TRUE(Eventually([&] { return Exists(s.desktop + "/b.txt"); }));
    EXPECT_TRUE(ListTree(s.outside).empty());
    // Names outside the served folder are not sent.
    s.host.Send(Json{{"type", "action"}, {"do", "sendfile"}, {"name", "../outside/x"}});
    // ok defaults to true, so a reply without it does not count as a refusal.
    EXPECT_TRUE(s.host.WaitFor(
        [](const Json& j) { return j.value("do", "") == "sendfile" && j.value("ok", true) == false; }, 10s));
    EXPECT_FALSE(AnyPartial(s.desktop));
}
