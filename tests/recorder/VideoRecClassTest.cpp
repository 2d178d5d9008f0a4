// The viewer's run-time binding of the recorder library: the real library,
// stand-ins with faults, and a missing file.

#include "ColourAssertions.h"
#include "CurrentFolder.h"
#include "SyntheticFrames.h"
#include "TempFolder.h"
#include "VideoProbe.h"
#include "session/recording/QRTCVideoRecClass.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qora::test {
namespace {

using qrtc::TVideoRecClass;
using namespace std::chrono_literals;

// The recorder binding is static state shared between tests; TearDown releases it, so each test
// starts unbound, even after a failed assertion.
class RecorderBinding : public ::testing::Test {
protected:
    void TearDown() override { TVideoRecClass::FinalizeWrapper(); }

    // The text of the recorder's log file once it contains `needle` (bounded wait:
    // lines are written by the log's own worker).
    std::string waitForLog(const std::string& needle) {
        // Rescans the folder every 20 ms and rereads each matching file whole. If the needle never
        // shows up, the last text read is returned, so the assertion message shows what was
        // logged.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& entry : std::filesystem::directory_iterator(logs_.Path())) {
                const std::string name = entry.path().filename().string();
                // rfind at position 0 is a prefix test on the file name.
                if (name.rfind("QRTC_VideoRec_", 0) == 0 && entry.path().extension() == ".log") {
                    std::ifstream in(entry.path());
                    std::stringstream ss;
                    ss << in.rdbuf();
                    text = ss.str();
                }
            }
            if (text.find(needle) != std::string::npos)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return text;
    }

    TempFolder logs_;
    TempFolder videos_;
};

TEST_F(RecorderBinding, RealLibraryRecordsAPlayableFile) {
    std::string error;
    ASSERT_TRUE(TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, error)) << error;
    EXPECT_TRUE(error.empty());
    // The repeated call must succeed and keep the existing binding rather than fail.
    EXPECT_TRUE(TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, error))
        << "a second call keeps the binding";

    const int w = 320, h = 240;
    const std::string file = videos_.File("13-10_20_30.wmv");
    {
        TVideoRecClass recorder(logs_.Path().string() + "/", true);
        ASSERT_EQ(recorder.StartRecordingVideo(file, w, h, 15, 1500000), 0);
        EXPECT_EQ(recorder.FPS(), 15);
        const auto frame = makeBlockFrame(w, h, kPrimaryBlocks);
        const auto begin = std::chrono::steady_clock::now();
        // 15 frames at 66 ms spacing is about one second at 15 fps. Absolute wake-up times stop
        // lateness from adding up.
        for (int i = 0; i < 15; ++i) {
            std::this_thread::sleep_until(begin + i * 66ms);
            EXPECT_EQ(recorder.AppendFrame(frame.data()), 0);
        }
        EXPECT_EQ(recorder.StopRecordingVideo(), 0);
    }

    const auto info = probeVideo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->container, "asf");
    EXPECT_EQ(info->codec, "wmv2");
    EXPECT_EQ(info->width, w);
    // Only 7 of the 15 appended frames have to reach the file.
    EXPECT_GE(info->frames, 7);
    const auto picture = decodeFrame(file, 0);
    ASSERT_TRUE(picture);
    expectBlocks(*picture, w, h, kPrimaryBlocks);

    // Released here and again in TearDown, so a second release must be harmless.
    TVideoRecClass::FinalizeWrapper();
    EXPECT_THROW(TVideoRecClass(logs_.Path().string() + "/", false), std::runtime_error)
        << "released: no recorder without the library";
}

TEST_F(RecorderBinding, FfmpegWarningsGoToTheRecordersLogNotToStandardError) {
    std::string error;
    ASSERT_TRUE(TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, error)) << error;
    {
        TVideoRecClass recorder(logs_.Path().string() + "/", true);
        ::testing::internal::CaptureStderr();
        // A warning is expected in the log with the [FFmpeg] prefix, while the info-level line
        // must not appear there; neither may reach stderr.
        av_log(nullptr, AV_LOG_WARNING, "clipping 7 dct coefficients to -127..127\n");
        av_log(nullptr, AV_LOG_INFO, "chatter nobody reads\n");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // The log is written by its own worker, so it is polled rather than read once.
        const std::string log = waitForLog("[FFmpeg] clipping 7 dct coefficients to -127..127");
        EXPECT_NE(log.find("[FFmpeg] clipping 7 dct coefficients to -127..127"), std::string::npos) << log;
        EXPECT_EQ(log.find("chatter"), std::string::npos);
    }
    // With the recording gone its log is no longer written, and still
    // nothing reaches standard error.
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "after the recording\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RecorderBinding, BindingErrorsCarryTheirTexts) {
    const std::string missingFolder = videos_.Path().string();
    const std::string missingPath = missingFolder + "/libQORAVideoRec.so";
    struct Case {
        std::string folder;
        std::string expectedStart;
        std::string expectedPart;
    };
    // Each case gives a folder, a required prefix of the error and a substring; an empty substring
    // always matches because find of "" returns 0.
    const Case cases[] = {
        {missingFolder, "Can not load : " + missingPath + " MSG:  Codice: ",
         "No such file or directory"},
        {QORA_TEST_FAKE_WITHOUT_APPEND_DIR,
         "VideoRecAppendFrame : Load VideoRecAppendFrame failed!", ""},
        {QORA_TEST_FAKE_NOT_READY_DIR, "Initialize : Initialize returned 3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string error;
        EXPECT_FALSE(TVideoRecClass::InitializeWrapper(c.folder, error));
        EXPECT_EQ(error.rfind(c.expectedStart, 0), 0u) << error;
        EXPECT_NE(error.find(c.expectedPart), std::string::npos) << error;
        // Without a release, the failed binding would persist into the next case, as the following
        // test shows.
        TVideoRecClass::FinalizeWrapper();
    }
}

TEST_F(RecorderBinding, IncompleteBindingFailsSafelyUntilReleased) {
    std::string error;
    ASSERT_FALSE(TVideoRecClass::InitializeWrapper(QORA_TEST_FAKE_WITHOUT_APPEND_DIR, error));
    {
        // Names resolved before the missing one stay usable; the missing one
        // answers with an error instead of a crash.
        TVideoRecClass recorder(logs_.Path().string() + "/", false);
        // Start is resolved before the missing symbol and succeeds; append and stop report
        // kNotBound instead of crashing.
        EXPECT_EQ(recorder.StartRecordingVideo(videos_.File("x.wmv"), 64, 64, 15, 1500000), 0);
        const auto frame = makeBlockFrame(64, 64, kPrimaryBlocks);
        EXPECT_EQ(recorder.AppendFrame(frame.data()), TVideoRecClass::kNotBound);
        EXPECT_EQ(recorder.StopRecordingVideo(), TVideoRecClass::kNotBound);
    }
    std::string again;
    EXPECT_FALSE(TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, again))
        << "still bound to the faulty library";
    // A second initialize, even with the real folder, fails with the very same text until
    // FinalizeWrapper is called.
    EXPECT_EQ(again, error);

    TVideoRecClass::FinalizeWrapper();
    std::string none;
    EXPECT_TRUE(TVideoRecClass::InitializeWrapper(QORA_TEST_RECORDER_DIR, none)) << none;
}

TEST_F(RecorderBinding, FailedCreateIsLogged) {
    std::string error;
    ASSERT_TRUE(TVideoRecClass::InitializeWrapper(QORA_TEST_FAKE_FAILING_DIR, error)) << error;
    TVideoRecClass recorder(logs_.Path().string() + "/", true);
    const std::string log = waitForLog("[Create] : CreateVideoRec failed");
    EXPECT_NE(log.find("] "), std::string::npos);
    EXPECT_NE(log.find(" - [Create] : CreateVideoRec failed"), std::string::npos) << log;
}

TEST(RecorderBindingPath, LibraryFileIsFoundInTheFolder) {
    // With or without a trailing slash, exactly one slash separates the folder and the file name.
    EXPECT_EQ(TVideoRecClass::LibraryPathFor("/opt/data"), "/opt/data/libQORAVideoRec.so");
    EXPECT_EQ(TVideoRecClass::LibraryPathFor("/opt/data/"), "/opt/data/libQORAVideoRec.so");

    // Without a folder, a library in the current folder is taken, by its
    // absolute path; otherwise the name is joined to the empty folder.
    TempFolder here;
    CurrentFolder cd(here.Path());
    // With no library in the current folder, the empty folder is simply joined, giving a root
    // path.
    EXPECT_EQ(TVideoRecClass::LibraryPathFor(""), "/libQORAVideoRec.so");
    // A one-byte file is enough to be found. The expected value is canonical, so a temp directory
    // reached through a symlink still matches.
    std::ofstream(here.File("libQORAVideoRec.so")).put('x');
    EXPECT_EQ(TVideoRecClass::LibraryPathFor(""),
              std::filesystem::canonical(here.Path()).string() + "/libQORAVideoRec.so");
}

} // namespace
} // namespace qora::test
