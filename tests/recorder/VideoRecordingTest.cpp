// One recording driven with an injected clock, files decoded back.

#include "ColourAssertions.h"
#include "QORAVideoRec.h"
#include "SyntheticFrames.h"
#include "TempFolder.h"
#include "VideoProbe.h"
#include "VideoRecording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qora::test {
namespace {

using namespace std::chrono;
using qora::rec::VideoRecording;
using Clock = VideoRecording::Clock;

// A fixed time point, 5000 s after the clock's epoch. Every call is given explicit times, so
// results do not depend on the real clock.
const Clock::time_point kT0{seconds(5000)};

class RecorderRecording : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(RecorderRecording, SlowSourceKeepsWallClockTimesAndDuration) {
    const int w = 160, h = 120;
    const std::string file = folder_.File("slow.wmv");
    const auto a = makeBlockFrame(w, h, kPrimaryBlocks);
    const auto b = makeBlockFrame(w, h, kOtherBlocks);
    VideoRecording rec;
    ASSERT_EQ(rec.start(file, w, h, 15, 1500000, kT0), QORA_VREC_OK);
    ASSERT_EQ(rec.append(a.data(), kT0), QORA_VREC_OK);
    // Frames arrive at 0, 600 and 1000 ms, far apart for 15 fps (about 66.7 ms per frame). The
    // checks below expect these gaps to appear in the file within 2 ms.
    ASSERT_EQ(rec.append(b.data(), kT0 + milliseconds(600)), QORA_VREC_OK);
    ASSERT_EQ(rec.append(a.data(), kT0 + milliseconds(1000)), QORA_VREC_OK);
    // Stopping at 1600 ms should give the last picture 600 ms, making the container's duration
    // about 1.6 s.
    ASSERT_EQ(rec.stop(kT0 + milliseconds(1600)), QORA_VREC_OK);

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->frames, 3) << "three frames, not a fast-forward of them";
    EXPECT_NEAR(info->frameTimes[1], 0.6, 0.002);
    EXPECT_NEAR(info->frameTimes[2], 1.0, 0.002);
    EXPECT_NEAR(info->durationSeconds, 1.6, 0.1) << "the last picture lasts until stop";
    const Blocks expected[] = {kPrimaryBlocks, kOtherBlocks, kPrimaryBlocks};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto picture = decodeFrame(file, i);
        ASSERT_TRUE(picture);
        expectBlocks(*picture, w, h, expected[i]);
    }
}

TEST_F(RecorderRecording, NewestFrameOfAPeriodIsTheOneWritten) {
    const int w = 160, h = 120;
    const std::string file = folder_.File("burst.wmv");
    const auto a = makeBlockFrame(w, h, kPrimaryBlocks);
    const auto b = makeBlockFrame(w, h, kOtherBlocks);
    VideoRecording rec;
    ASSERT_EQ(rec.start(file, w, h, 15, 1500000, kT0), QORA_VREC_OK);
    // All three appends fall within the first 66.7 ms period at 15 fps. Only one frame may be
    // written, and it must be b, the newest.
    ASSERT_EQ(rec.append(a.data(), kT0), QORA_VREC_OK);
    ASSERT_EQ(rec.append(a.data(), kT0 + milliseconds(10)), QORA_VREC_OK);
    ASSERT_EQ(rec.append(b.data(), kT0 + milliseconds(20)), QORA_VREC_OK);
    ASSERT_EQ(rec.stop(kT0 + milliseconds(25)), QORA_VREC_OK);

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 1);
    const auto picture = decodeFrame(file, 0);
    ASSERT_TRUE(picture);
    expectBlocks(*picture, w, h, kOtherBlocks);
}

// Measured over the whole file, with detailed moving content that needs more
// than the target at good quality.
TEST_F(RecorderRecording, BitrateIsHonouredAsTarget) {
    // 180 frames spaced 1000000/30 = 33333 µs, then stop at exactly 6 s.
    const int w = 640, h = 360, fps = 30, seconds = 6;
    for (const int target : {400000, 1200000}) {
        SCOPED_TRACE(target);
        const std::string file = folder_.File("rate-" + std::to_string(target) + ".wmv");
        VideoRecording rec;
        ASSERT_EQ(rec.start(file, w, h, fps, target, kT0), QORA_VREC_OK);
        for (int i = 0; i < fps * seconds; ++i)
            ASSERT_EQ(rec.append(makeBusyFrame(w, h, i).data(), kT0 + i * microseconds(1000000 / fps)),
                      QORA_VREC_OK);
        ASSERT_EQ(rec.stop(kT0 + std::chrono::seconds(seconds)), QORA_VREC_OK);
        // The whole file size, headers included, is divided by 6 s. It must fall within ±40% of
        // the target: for 400000, between 240000 and 560000 bits/s.
        const double bits = 8.0 * std::filesystem::file_size(file);
        const double actual = bits / seconds;
        EXPECT_GT(actual, target * 0.6);
        EXPECT_LT(actual, target * 1.4);
    }
}

TEST_F(RecorderRecording, FramesWrittenBeforeACrashCanBeRead) {
    const int w = 160, h = 120, frames = 60;
    const std::string file = folder_.File("crash.wmv");
    // The child dies without stopping: no trailer, no destructors.
    EXPECT_EXIT(
        {
            VideoRecording* rec = new VideoRecording();
            if (rec->start(file, w, h, 15, 1500000, kT0) != QORA_VREC_OK)
                _exit(2);
            for (int i = 0; i < frames; ++i) {
                const auto frame = makeBlockFrame(w, h, i % 2 ? kOtherBlocks : kPrimaryBlocks);
                // Even frames use kPrimaryBlocks, odd frames kOtherBlocks, 67 ms apart; append
                // results are not checked in the child.
                rec->append(frame.data(), kT0 + i * milliseconds(67));
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    // Only the held frame and the ASF packet being filled may be missing.
    EXPECT_GE(info->frames, frames - 10);
    // Index 10 is even, so it must show kPrimaryBlocks.
    const auto picture = decodeFrame(file, 10);
    ASSERT_TRUE(picture);
    expectBlocks(*picture, w, h, kPrimaryBlocks);
}

} // namespace
} // namespace qora::test
