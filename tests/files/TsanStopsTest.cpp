// Built with ThreadSanitizer (files_tsan in an instrumented build): stops
// at both ends while a stream runs, and engines destroyed in the middle of one.
#include "LoopPair.h"

#include <gtest/gtest.h>

using namespace ftest;

namespace {

bool Started(TEventLog& events, const std::string& prefix)
{
    return events.WaitFor([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
}

} // namespace

TEST(TsanStops, SenderAndReceiverStopWhileStreaming)
{
    for (const bool upload : {true, false}) {
        TLoopPair p("tsan");
        const int64_t size = 12 << 20;
        std::string id;
        if (upload) {
            WriteFile(p.local + "/u.bin", PatternBytes(size, 1));
            id = p.Upload(p.local + "/u.bin");
            ASSERT_TRUE(Started(p.viewerEvents, "sent " + id));
            p.viewer->StopTransferFile(id, "Q", "H");
        } else {
            WriteFile(p.served + "/d.bin", PatternBytes(size, 2));
            id = p.Download("d.bin", size);
            ASSERT_TRUE(Started(p.viewerEvents, "received " + id));
            p.viewer->StopTransferFile(id, "Q", "C");
        }
        EXPECT_EQ(p.viewerEvents.WaitEnd(id), "Cancelled");
        EXPECT_TRUE(Eventually([&] { return p.viewer->Idle() && p.host->Idle(); }));
    }
}

TEST(TsanStops, TheOtherEndStopsWhileStreaming)
{
    TLoopPair p("tsan-host");
    const int64_t size = 12 << 20;
    WriteFile(p.local + "/u.bin", PatternBytes(size, 3));
    const std::string id = p.Upload(p.local + "/u.bin");
    ASSERT_TRUE(Started(p.viewerEvents, "sent " + id));
    p.host->StopTransferFile(id, "R", "H");
    EXPECT_EQ(p.viewerEvents.WaitEnd(id), "Cancelled");
    EXPECT_TRUE(Eventually([&] { return p.viewer->Idle() && p.host->Idle(); }));
}

TEST(TsanStops, EnginesGoWhileStreaming)
{
    TLoopPair p("tsan-end");
    WriteFile(p.served + "/d.bin", PatternBytes(12 << 20, 4));
    const std::string id = p.Download("d.bin", 12 << 20);
    ASSERT_TRUE(Started(p.viewerEvents, "received " + id));
    p.host.reset();   // the sender goes first,
    p.viewer.reset(); // then the receiver, both in the middle of the stream
}
