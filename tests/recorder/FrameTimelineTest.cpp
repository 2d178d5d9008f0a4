// Frame placement by arrival time, without encoding.

#include "FrameTimeline.h"

#include <gtest/gtest.h>

namespace qora::rec {
namespace {

using namespace std::chrono;
using Clock = FrameTimeline::Clock;

// At 15 fps a period is 66666 µs, and jitter of up to 30 ms stays inside half a period (about 33
// ms), so each arrival is expected on its own slot k.
TEST(RecorderTimeline, PacedSourceWithJitterGetsOneSlotPerFrame) {
    FrameTimeline timeline(15);
    const Clock::time_point origin{seconds(1000)};
    const microseconds period(1000000 / 15);
    const int jitterMs[] = {0, 20, -20, 30, -30, 5, 0, 25};
    EXPECT_EQ(timeline.slotAt(origin), 0);
    for (int k = 1; k < 60; ++k) {
        const auto arrival = origin + k * period + milliseconds(jitterMs[k % 8]);
        EXPECT_EQ(timeline.slotAt(arrival), k) << "frame " << k;
    }
}

// At 10 fps a second is 10 slots: the first frame, at +3 s, is slot 0, so +5 s is 20. The final
// call at 5.01 s still returns 20 after the peek at +8 s, which shows that a peek does not move
// the time line forward.
TEST(RecorderTimeline, GapsKeepTheirLengthAndTimeNeverRunsBackwards) {
    FrameTimeline timeline(10);
    const Clock::time_point origin{seconds(50)};
    EXPECT_FALSE(timeline.peekSlotAt(origin));
    EXPECT_EQ(timeline.slotAt(origin + seconds(3)), 0) << "the first frame opens the time line";
    EXPECT_EQ(timeline.slotAt(origin + seconds(5)), 20);
    EXPECT_EQ(timeline.slotAt(origin + seconds(4)), 20) << "a clock step back repeats the slot";
    EXPECT_EQ(timeline.peekSlotAt(origin + seconds(8)), 50);
    EXPECT_EQ(timeline.slotAt(origin + milliseconds(5010)), 20);
}

} // namespace
} // namespace qora::rec
