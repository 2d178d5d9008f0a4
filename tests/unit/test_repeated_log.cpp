// A flood of one refusal is logged once, then counted until a quiet minute passed.
#include "support/UNA_RepeatedLog.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(RepeatedLog, AFloodIsOneLineThenACountPerMinute)
{
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    una::TRepeatedLog log(60s, [&] { return now; });
    EXPECT_EQ(log.Note("chunk", "bad chunk 1"), "bad chunk 1");
    for (int i = 0; i < 100000; ++i)
        EXPECT_FALSE(log.Note("chunk", "bad chunk"));
    // Another kind is not held back by the first.
    EXPECT_EQ(log.Note("utf8", "invalid UTF-8"), "invalid UTF-8");
    now += 59s;
    EXPECT_FALSE(log.Note("chunk", "bad chunk"));
    now += 1s;
    EXPECT_EQ(log.Note("chunk", "bad chunk 2"), "bad chunk 2 (100001 more like it not logged)");
    now += 60s;
    EXPECT_EQ(log.Note("chunk", "bad chunk 3"), "bad chunk 3");
}

TEST(RepeatedLog, KindsBeyondTheLimitShareOneSlot)
{
    una::TRepeatedLog log(60s, [] { return std::chrono::steady_clock::time_point{}; });
    for (size_t i = 0; i < una::TRepeatedLog::kMaxKinds; ++i)
        EXPECT_TRUE(log.Note("k" + std::to_string(i), "x"));
    EXPECT_TRUE(log.Note("new one", "x"));
    EXPECT_FALSE(log.Note("another new one", "x"));
    EXPECT_FALSE(log.Note("k0", "x"));
}
