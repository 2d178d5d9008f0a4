// The recording thread with the real recorder library: file names, refusals,
// fitted frames of another size, frames after the stop, the folder returned,
// a file that went away.
#include "ColourAssertions.h"
#include "SyntheticFrames.h"
#include "TempFolder.h"
#include "VideoProbe.h"
#include "session/recording/QRTCTTHRecordVideo.h"
#include "support/UNA_LocalTime.h"

#include <gtest/gtest.h>

#include <thread>

namespace qora::test {
namespace {

using namespace std::chrono_literals;

// Builds a w×h frame of block pixels through FrameStore, four bytes per pixel, with stride
// argument 0.
qrtc::FramePtr Frame(int w, int h, const Blocks& b)
{
    qrtc::FrameStore store;
    const auto pixels = makeBlockFrame(w, h, b);
    qrtc::FramePtr frame;
    store.Store(pixels.data(), w, h, 4, 0, &frame);
    return frame;
}

class RecordThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // Loads the recorder library from the test build folder; a failure stops the test with the
        // loader's error text.
        ASSERT_TRUE(qrtc::TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, error)) << error;
    }
    void TearDown() override { qrtc::TVideoRecClass::FinalizeWrapper(); }

    TTHRecordVideo::TSettings Settings(const std::string& id = "123456789")
    {
        TTHRecordVideo::TSettings s;
        s.IdRemoteHost = id;
        s.RecordingPath = videos.Path().string(); // no separator at the end: one is added
        // The clock always returns the fixture's fixed time, so the folder and file names each
        // test expects are known in advance.
        s.Now = [this] { return now; };
        return s;
    }
    // Hands frames for a while, paced like a remote at 15 fps.
    static void Feed(TTHRecordVideo& rec, const qrtc::FramePtr& frame, int count)
    {
        // 66 ms per frame is about 1000 / 15, the pace of a 15 fps remote.
        for (int i = 0; i < count; ++i) {
            rec.AppendFrame(frame);
            std::this_thread::sleep_for(66ms);
        }
    }

    TempFolder videos;
    std::chrono::system_clock::time_point now =
        una::FromLocalTime({2026, 3, 7, 9, 5, 2, 0});
};

TEST_F(RecordThread, NamesFilesByTheRuleAndNeverOverwrites)
{
    // The folder joins root, remote id and a year-month part, with one separator whether or not
    // the root already ends in one.
    EXPECT_EQ(TTHRecordVideo::FolderFor("/r", "42", now), "/r/42/2026-03/");
    EXPECT_EQ(TTHRecordVideo::FolderFor("/r/", "42", now), "/r/42/2026-03/");

    TTHRecordVideo none(Settings(""));
    // An empty remote id refuses the start before any file is made.
    EXPECT_FALSE(none.StartRecording(320, 180, 15, 1500000)) << "no remote id";

    // Two starts within one second: two files in the same folder.
    const std::string folder = videos.Path().string() + "/123456789/2026-03/";
    // The test creates the dated folder itself before either start.
    std::filesystem::create_directories(folder);
    TTHRecordVideo first(Settings()), second(Settings());
    ASSERT_TRUE(first.StartRecording(320, 180, 15, 1500000));
    EXPECT_EQ(first.FileName(), folder + "07-09_05_02.wmv");
    ASSERT_TRUE(second.StartRecording(320, 180, 15, 1500000));
    // A second start within the same second gets a "_1" suffix instead of reusing the first name.
    EXPECT_EQ(second.FileName(), folder + "07-09_05_02_1.wmv");
    Feed(first, Frame(320, 180, kPrimaryBlocks), 5);
    Feed(second, Frame(320, 180, kPrimaryBlocks), 5);
    // StopRecording returns the folder with its trailing separator, not the file path.
    EXPECT_EQ(first.StopRecording(), folder) << "stop returns the folder";
    EXPECT_EQ(second.StopRecording(), folder);
    EXPECT_TRUE(probeVideo(folder + "07-09_05_02.wmv"));
    EXPECT_TRUE(probeVideo(folder + "07-09_05_02_1.wmv"));
}

TEST_F(RecordThread, KeepsTheStartSizeFitsOtherFramesAndDropsFramesAfterTheStop)
{
    const std::string folder = videos.Path().string() + "/123456789/2026-03/";
    std::filesystem::create_directories(folder);
    TTHRecordVideo rec(Settings());
    ASSERT_TRUE(rec.StartRecording(320, 180, 15, 1500000));
    EXPECT_TRUE(rec.Recording());
    Feed(rec, Frame(320, 180, kPrimaryBlocks), 8);
    // The remote shrinks to a square: fitted with black bars, never read past its end.
    Feed(rec, Frame(90, 90, kOtherBlocks), 8);
    const std::string file = rec.FileName();
    ASSERT_EQ(rec.StopRecording(), folder);
    // The count is read after the stop, and the 100 ms sleep gives any late append time to show up
    // in it.
    const int64_t appended = rec.FramesAppended();
    rec.AppendFrame(Frame(320, 180, kPrimaryBlocks));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.FramesAppended(), appended) << "a frame after the stop was appended";
    EXPECT_EQ(rec.RecordingTime(), 0);
    // A second stop finds no recording and returns an empty string.
    EXPECT_EQ(rec.StopRecording(), "") << "nothing to stop twice";

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->container, "asf");
    EXPECT_EQ(info->width, 320);
    EXPECT_EQ(info->height, 180);
    const auto firstPicture = decodeFrame(file, 1);
    ASSERT_TRUE(firstPicture);
    expectBlocks(*firstPicture, 320, 180, kPrimaryBlocks);
    const auto last = decodeFrame(file, info->frames - 1);
    ASSERT_TRUE(last);
    // 90x90 fitted into 320x180: a 180x180 square in the middle, black at both sides.
    EXPECT_TRUE(colourNear(*last, 10, 90, {0, 0, 0}));
    EXPECT_TRUE(colourNear(*last, 310, 90, {0, 0, 0}));
    EXPECT_TRUE(colourNear(*last, 115, 45, kOtherBlocks.topLeft));
    EXPECT_TRUE(colourNear(*last, 205, 135, kOtherBlocks.bottomRight));
}

TEST_F(RecordThread, TellsWhenItsFileIsGone)
{
    const std::string folder = videos.Path().string() + "/123456789/2026-03/";
    std::filesystem::create_directories(folder);
    TTHRecordVideo rec(Settings());
    // With no recording running there is no file to miss, so the answer is false.
    EXPECT_FALSE(rec.FileGone()) << "not recording";
    ASSERT_TRUE(rec.StartRecording(320, 180, 15, 1500000));
    Feed(rec, Frame(320, 180, kPrimaryBlocks), 3);
    EXPECT_FALSE(rec.FileGone());
    // Removing the remote's folder takes the open file with it while recording goes on.
    std::filesystem::remove_all(videos.Path() / "123456789");
    EXPECT_TRUE(rec.FileGone());
    rec.StopRecording();
    EXPECT_FALSE(rec.FileGone()) << "stopped";
}

} // namespace
} // namespace qora::test
