// The recorder library through its C entry points, with files decoded back.

#include "ColourAssertions.h"
#include "CurrentFolder.h"
#include "QORAVideoRec.h"
#include "SyntheticFrames.h"
#include "TempFolder.h"
#include "VideoProbe.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace qora::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFps = 15;
constexpr int kBitrate = 1500000;

class RecorderLibrary : public ::testing::Test {
protected:
    // Every test starts from a freshly initialised library.
    void SetUp() override { ASSERT_EQ(Initialize(), QORA_VREC_OK); }

    int create() {
        // On failure the index stays 0 and only a non-fatal expectation is recorded, so the test
        // carries on with that index.
        int index = 0;
        EXPECT_EQ(CreateVideoRec(&index), QORA_VREC_OK);
        return index;
    }

    // Appends `count` copies of `frame` paced at the frame rate by the wall clock.
    static void appendPaced(int index, const std::vector<uint8_t>& frame, int count) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            // Each frame is due at begin plus i periods, so a late frame does not push the later
            // ones back: frame 15 is due at 999990 µs.
            std::this_thread::sleep_until(begin + i * std::chrono::microseconds(1000000 / kFps));
            // ASSERT in this void helper returns only from the helper, not from the calling test.
            ASSERT_EQ(VideoRecAppendFrame(index, frame.data()), QORA_VREC_OK);
        }
    }

    TempFolder folder_;
};

TEST_F(RecorderLibrary, FfmpegWarningsAndErrorsGoToTheSinkOnly) {
    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> lines;
    // The sink gets the context pointer back with every line, here the vector the lines are
    // collected into.
    ASSERT_EQ(VideoRecSetLogSink(
                  [](void* context, int level, const char* line) {
                      static_cast<std::vector<Line>*>(context)->push_back({level, line});
                  },
                  &lines),
              QORA_VREC_OK);
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_WARNING, "clipping 3 dct coefficients to -127..127\n");
    // Info-level output is not expected in the sink: only the warning and the error arrive below.
    av_log(nullptr, AV_LOG_INFO, "chatter\n");
    av_log(nullptr, AV_LOG_ERROR, "broken\n");
    // With the sink cleared, the following warning must go neither to a sink nor to stderr.
    ASSERT_EQ(VideoRecSetLogSink(nullptr, nullptr), QORA_VREC_OK);
    av_log(nullptr, AV_LOG_WARNING, "dropped\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, QORA_VREC_LOG_WARNING);
    // Lines reach the sink with an "[FFmpeg] " prefix and without their trailing newline.
    EXPECT_EQ(lines[0].text, "[FFmpeg] clipping 3 dct coefficients to -127..127");
    EXPECT_EQ(lines[1].level, QORA_VREC_LOG_ERROR);
    EXPECT_EQ(lines[1].text, "[FFmpeg] broken");
}

TEST_F(RecorderLibrary, TwoSecondsAt15FpsPlayBackAsWmv2InAsfWithTheirColours) {
    // Two seconds at 15 fps is 30 appended frames.
    const int w = 320, h = 240, appended = 2 * kFps;
    const std::string file = folder_.File("blocks.wmv");
    const int index = create();
    ASSERT_EQ(VideoRecStartRecordingVideo(index, file.c_str(), w, h, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(index, makeBlockFrame(w, h, kPrimaryBlocks), appended);
    ASSERT_EQ(VideoRecStopRecordingVideo(index), QORA_VREC_OK);
    ASSERT_EQ(DestroyVideoRec(index), QORA_VREC_OK);

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->container, "asf");
    EXPECT_EQ(info->codec, "wmv2");
    EXPECT_EQ(info->width, w);
    EXPECT_EQ(info->height, h);
    // Frames landing in one period replace each other, so a loaded machine
    // may merge a few; duration follows the wall clock, not the frame count.
    EXPECT_LE(info->frames, appended);
    // So the file must hold between 15 and 30 frames, and last between 1.7 and 6 seconds.
    EXPECT_GE(info->frames, appended / 2);
    EXPECT_GT(info->durationSeconds, 1.7);
    EXPECT_LT(info->durationSeconds, 6.0);

    // A middle frame is decoded, away from the first picture and the last.
    const auto picture = decodeFrame(file, info->frames / 2);
    ASSERT_TRUE(picture);
    expectBlocks(*picture, w, h, kPrimaryBlocks);

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits are compared, so the file type bits in st_mode do not matter.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "recordings of a remote screen are private";
}

// 161x121 is padded to 162x122, as the probe checks below.
TEST_F(RecorderLibrary, OddSizeIsPaddedToEvenAndKeepsItsPicture) {
    const int w = 161, h = 121;
    const std::string file = folder_.File("odd.wmv");
    const int index = create();
    ASSERT_EQ(VideoRecStartRecordingVideo(index, file.c_str(), w, h, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(index, makeBlockFrame(w, h, kPrimaryBlocks), 4);
    ASSERT_EQ(VideoRecStopRecordingVideo(index), QORA_VREC_OK);
    DestroyVideoRec(index);

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, w + 1);
    EXPECT_EQ(info->height, h + 1);
    const auto picture = decodeFrame(file, 0);
    ASSERT_TRUE(picture);
    // Quadrants are sampled by the source size, so the padding does not shift where they are
    // looked for.
    expectBlocks(*picture, w, h, kPrimaryBlocks);
    // The padding repeats the edge instead of showing garbage.
    EXPECT_TRUE(colourNear(*picture, w, h, kPrimaryBlocks.bottomRight));
}

TEST_F(RecorderLibrary, TwoRecordingsAtOnceFromTwoThreadsKeepTheirOwnFiles) {
    struct Job {
        int width, height;
        Blocks blocks;
        std::string file;
        int index;
    };
    // Both indexes come from create() here, and they must differ so that each thread drives its
    // own recording.
    Job jobs[2] = {{320, 240, kPrimaryBlocks, folder_.File("a.wmv"), create()},
                   {256, 144, kOtherBlocks, folder_.File("b.wmv"), create()}};
    ASSERT_NE(jobs[0].index, jobs[1].index);

    std::vector<std::thread> threads;
    for (auto& job : jobs) {
        // Each thread starts, feeds one second of frames and stops its own index; an ASSERT in the
        // lambda ends only that thread's lambda.
        threads.emplace_back([&job] {
            ASSERT_EQ(VideoRecStartRecordingVideo(job.index, job.file.c_str(), job.width,
                                                  job.height, kFps, kBitrate),
                      QORA_VREC_OK);
            appendPaced(job.index, makeBlockFrame(job.width, job.height, job.blocks), kFps);
            ASSERT_EQ(VideoRecStopRecordingVideo(job.index), QORA_VREC_OK);
        });
    }
    for (auto& t : threads)
        t.join();

    for (const auto& job : jobs) {
        SCOPED_TRACE(job.file);
        EXPECT_EQ(DestroyVideoRec(job.index), QORA_VREC_OK);
        const auto info = probeVideo(job.file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->width, job.width);
        EXPECT_EQ(info->height, job.height);
        // One second at 15 fps is 15 frames; at least 7 must survive any merging on a loaded
        // machine.
        EXPECT_GE(info->frames, kFps / 2);
        const auto picture = decodeFrame(job.file, info->frames - 1);
        ASSERT_TRUE(picture);
        expectBlocks(*picture, job.width, job.height, job.blocks);
    }
}

TEST_F(RecorderLibrary, BadInputIsRefusedWithoutHarm) {
    const std::string file = folder_.File("bad.wmv");
    const auto frame = makeBlockFrame(64, 64, kPrimaryBlocks);
    const int index = create();
    const int unknown = index + 1000;

    struct Case {
        const char* what;
        int result;
    };
    // The calls run in the order written, since a braced list is evaluated left to right, so
    // "append before start" and "stop before start" happen with no recording yet open on this
    // index.
    const Case cases[] = {
        {"create with null index", CreateVideoRec(nullptr)},
        {"start unknown index", VideoRecStartRecordingVideo(unknown, file.c_str(), 64, 64, 15, kBitrate)},
        {"append unknown index", VideoRecAppendFrame(unknown, frame.data())},
        {"stop unknown index", VideoRecStopRecordingVideo(unknown)},
        {"destroy unknown index", DestroyVideoRec(unknown)},
        {"append before start", VideoRecAppendFrame(index, frame.data())},
        {"stop before start", VideoRecStopRecordingVideo(index)},
        {"null file name", VideoRecStartRecordingVideo(index, nullptr, 64, 64, 15, kBitrate)},
        {"empty file name", VideoRecStartRecordingVideo(index, "", 64, 64, 15, kBitrate)},
        {"zero width", VideoRecStartRecordingVideo(index, file.c_str(), 0, 64, 15, kBitrate)},
        {"zero height", VideoRecStartRecordingVideo(index, file.c_str(), 64, 0, 15, kBitrate)},
        {"negative width", VideoRecStartRecordingVideo(index, file.c_str(), -64, 64, 15, kBitrate)},
        {"huge size", VideoRecStartRecordingVideo(index, file.c_str(), 100000, 100000, 15, kBitrate)},
        {"zero fps", VideoRecStartRecordingVideo(index, file.c_str(), 64, 64, 0, kBitrate)},
        {"zero bitrate", VideoRecStartRecordingVideo(index, file.c_str(), 64, 64, 15, 0)},
        {"unwritable path",
         VideoRecStartRecordingVideo(index, "/nonexistent-folder/x.wmv", 64, 64, 15, kBitrate)},
        {"folder as file", VideoRecStartRecordingVideo(index, folder_.Path().c_str(), 64, 64, 15, kBitrate)},
    };
    // Every case only has to fail; no particular error code is required.
    for (const auto& c : cases)
        EXPECT_NE(c.result, QORA_VREC_OK) << c.what;

    // None of it broke the recording: it still works, and a null frame
    // while running is refused too.
    ASSERT_EQ(VideoRecStartRecordingVideo(index, file.c_str(), 64, 64, 15, kBitrate), QORA_VREC_OK);
    EXPECT_NE(VideoRecAppendFrame(index, nullptr), QORA_VREC_OK);
    EXPECT_EQ(VideoRecAppendFrame(index, frame.data()), QORA_VREC_OK);
    EXPECT_EQ(VideoRecStopRecordingVideo(index), QORA_VREC_OK);
    EXPECT_EQ(DestroyVideoRec(index), QORA_VREC_OK);
    // After a successful destroy, the same index is refused.
    EXPECT_NE(DestroyVideoRec(index), QORA_VREC_OK) << "an index is released once";
    EXPECT_NE(VideoRecAppendFrame(index, frame.data()), QORA_VREC_OK);
    // The file from the recording run after the refusals is still complete.
    ASSERT_TRUE(probeVideo(file));
}

TEST_F(RecorderLibrary, DestroyWhileAnotherThreadAppendsIsSafe) {
    const auto frame = makeBlockFrame(64, 48, kPrimaryBlocks);
    // Destroy comes after 0 to 4 ms, varied by round, so it lands at different points of an
    // append.
    for (int round = 0; round < 20; ++round) {
        const std::string file = folder_.File("race" + std::to_string(round) + ".wmv");
        const int index = create();
        ASSERT_EQ(VideoRecStartRecordingVideo(index, file.c_str(), 64, 48, 1000, kBitrate),
                  QORA_VREC_OK);
        std::atomic<bool> refused{false};
        std::thread appender([&] {
            // The appender spins with no pacing until an append is refused with the bad-index
            // code, which happens once the destroy has released the index.
            while (!refused)
                refused = VideoRecAppendFrame(index, frame.data()) == QORA_VREC_ERR_BAD_INDEX;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        EXPECT_EQ(DestroyVideoRec(index), QORA_VREC_OK);
        appender.join();
        ASSERT_TRUE(probeVideo(file)) << "destroyed mid-append, still finalised";
    }
}

TEST_F(RecorderLibrary, FileNameIsTakenLiterallyNeverAsAUrl) {
    // "pipe:1" would be standard output to a URL-minded opener.
    CurrentFolder cd(folder_.Path());
    const int index = create();
    ASSERT_EQ(VideoRecStartRecordingVideo(index, "pipe:1", 64, 64, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(index, makeBlockFrame(64, 64, kPrimaryBlocks), 2);
    ASSERT_EQ(VideoRecStopRecordingVideo(index), QORA_VREC_OK);
    DestroyVideoRec(index);
    // The "file:" prefix makes the probe open the name as a file too, so it reads what the
    // recorder wrote there.
    const auto info = probeVideo("file:" + folder_.File("pipe:1"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->codec, "wmv2");
}

TEST_F(RecorderLibrary, RecordingsEndedWithoutStopAreStillFinalised) {
    // Restarting, destroying while running and finalising the library must
    // each leave a complete file behind.
    const int w = 128, h = 96;
    const auto frame = makeBlockFrame(w, h, kPrimaryBlocks);
    const std::string restarted = folder_.File("restarted.wmv");
    const std::string destroyed = folder_.File("destroyed.wmv");
    const std::string finalised = folder_.File("finalised.wmv");

    const int a = create();
    // The second start on index a ends the first recording without a stop; that file must still be
    // complete.
    ASSERT_EQ(VideoRecStartRecordingVideo(a, restarted.c_str(), w, h, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(a, frame, 3);
    ASSERT_EQ(VideoRecStartRecordingVideo(a, destroyed.c_str(), w, h, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(a, frame, 3);
    // Destroying index a while it is running ends the second file.
    ASSERT_EQ(DestroyVideoRec(a), QORA_VREC_OK);

    const int b = create();
    ASSERT_EQ(VideoRecStartRecordingVideo(b, finalised.c_str(), w, h, kFps, kBitrate), QORA_VREC_OK);
    appendPaced(b, frame, 3);
    // Finalize ends b's recording while it is still running.
    ASSERT_EQ(Finalize(), QORA_VREC_OK);
    EXPECT_NE(VideoRecAppendFrame(b, frame.data()), QORA_VREC_OK) << "Finalize releases indexes";

    // Each file must decode at least its first frame and report a positive duration, which shows
    // its ending was written.
    for (const auto& file : {restarted, destroyed, finalised}) {
        SCOPED_TRACE(file);
        const auto info = probeVideo(file);
        ASSERT_TRUE(info);
        EXPECT_GE(info->frames, 1);
        EXPECT_GT(info->durationSeconds, 0.0) << "the trailer was written";
        ASSERT_TRUE(decodeFrame(file, 0));
    }
}

} // namespace
} // namespace qora::test
