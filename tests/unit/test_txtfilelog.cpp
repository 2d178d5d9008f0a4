/*
 * Exercises the two text-file log writers, una::TTxtFileLog and qrtc::TTxtFileLog, together with
 * una::TThreadQueue. A writer formats each line on the caller's thread and writes it from a
 * worker, so tests poll the file with WaitFor before destroying the writer. An injected clock sets
 * the time, and when the third constructor argument is true that time also picks the dated file
 * name. The fixture gives each test a fresh folder and sets the global identity that appears in
 * una lines.
 */
#include "session/QRTCTxtFileLog.h"
#include "support/UNA_TxtFileLog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class LogFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name includes the process id and the test name, so separate runs and separate
        // tests do not share files. Removing the folder first clears anything left by an earlier
        // aborted run.
        dir = fs::temp_directory_path() / ("qora-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // These identity fields fill the bracketed section and the version in the una line format
        // expected below.
        una::GlobalLogIdentity() = {"4321", "1", "anna", "anna", "4.6.2.1"};
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Lines still queued when a writer is destroyed are lost, so a test waits
    // for what it expects before letting the writer go.
    static bool WaitFor(const fs::path& p, const std::string& text)
    {
        // Polls up to 1000 times at 10 ms intervals, about ten seconds in all, before giving up.
        for (int i = 0; i < 1000; ++i) {
            if (Read(p).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A fixed clock at the given local time.
    static una::SystemClock At(int y, int mo, int d, int h, int mi, int s, int ms)
    {
        // Every call returns the same instant, so neither the line time nor the file's date
        // changes during a test.
        const auto t = una::FromLocalTime({y, mo, d, h, mi, s, ms});
        return [t] { return t; };
    }

    fs::path dir;
};

TEST_F(LogFolder, MainLineFormatAndDebugGate)
{
    // With the debug flag off, Log called with false writes nothing. The second block shows the
    // same call is written once the flag is on.
    una::GlobalLogDebug() = false;
    {
        una::TTxtFileLog log((dir / "QRDViewer123456789").string(), ".log", true, At(2024, 1, 31, 14, 3, 27, 512));
        log.SetPrefix("PROGRAM");
        // The time shows hour:minute, then .seconds, then .milliseconds, so a clock at
        // 14:03:27.512 prints 14:03.27.512.
        EXPECT_EQ(log.FormatLine("[TDesktopView.ShowMainForm]"),
                  "<PROGRAM> [4321|1|anna|anna]4.6.2.1 - 14:03.27.512 - [TDesktopView.ShowMainForm]");
        log.Log("informational", false);
        log.Log("an error", true);
        log.LogError(7, "broken");
        EXPECT_TRUE(WaitFor(dir / "QRDViewer123456789_20240131.log", "broken"));
    }
    const fs::path file = dir / "QRDViewer123456789_20240131.log";
    const std::string text = Read(file);
    EXPECT_EQ(text.find("informational"), std::string::npos);
    EXPECT_NE(text.find("<PROGRAM> [4321|1|anna|anna]4.6.2.1 - 14:03.27.512 - an error\r\n"), std::string::npos);
    // LogError writes code|text|timestamp, and its timestamp shows .000 where the line time had
    // 512 ms.
    EXPECT_NE(text.find("7|broken|2024-01-31 14:03:27.000\r\n"), std::string::npos);
    // The created file must not be readable by other users.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);

    una::GlobalLogDebug() = true;
    {
        una::TTxtFileLog log((dir / "dbg").string(), ".log", false, At(2024, 1, 31, 9, 0, 0, 0));
        log.Log("informational", false);
        EXPECT_TRUE(WaitFor(dir / "dbg.log", "informational"));
    }
    una::GlobalLogDebug() = false;
}

TEST_F(LogFolder, DateIsTakenWhenTheLineIsWritten)
{
    // Two lines around midnight land in two files.
    std::mutex m;
    int call = 0;
    const auto before = una::FromLocalTime({2024, 1, 31, 23, 59, 59, 999});
    const auto after = una::FromLocalTime({2024, 2, 1, 0, 0, 0, 0});
    // The first two calls return the instant just before midnight and every later call returns
    // midnight. So "first" is formatted and written on one day and "second" on the next, each in
    // its own dated file.
    una::SystemClock clock = [&] {
        std::lock_guard lock(m);
        // Calls alternate: format the line, then write it.
        return (call++ < 2) ? before : after;
    };
    {
        qrtc::TTxtFileLog log((dir / "QRTC_VideoRec").string(), ".log", true, clock);
        log.Log("first");
        ASSERT_TRUE(WaitFor(dir / "QRTC_VideoRec_20240131.log", "first"));
        log.Log("second");
        ASSERT_TRUE(WaitFor(dir / "QRTC_VideoRec_20240201.log", "second"));
    }
    const std::string a = Read(dir / "QRTC_VideoRec_20240131.log");
    const std::string b = Read(dir / "QRTC_VideoRec_20240201.log");
    // qrtc lines carry a running counter in brackets and a day/month/year time, unlike the una
    // format.
    EXPECT_EQ(a, "[1] 31/01/2024 23:59.59.999 - first\r\n");
    EXPECT_EQ(b, "[2] 01/02/2024 00:00.00.000 - second\r\n");
}

TEST_F(LogFolder, MissingFolderLosesLinesSilently)
{
    const fs::path missing = dir / "no" / "such";
    {
        // Without a clock argument, the writer uses its default clock. The missing parent folders
        // are not created, and the line is dropped without an exception.
        una::TTxtFileLog log((missing / "x").string(), ".log", true);
        log.Log("lost", true);
        // Gives the worker time to attempt the write before the writer is destroyed.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogFolder, DestroyedWriterDropsQueuedLines)
{
    // The worker is held inside the write of the first line while more are
    // queued; destroying the writer then must not write them.
    std::mutex m;
    std::condition_variable cv;
    bool inWrite = false, release = false;
    int calls = 0;
    const auto t = una::FromLocalTime({2024, 3, 1, 10, 0, 0, 0});
    una::SystemClock clock = [&] {
        std::unique_lock lock(m);
        // The second clock call is the worker writing "one". The worker is held here until
        // release, so "two" and "three" queue up behind it.
        if (++calls == 2) { // the worker's first write
            inWrite = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return t;
    };
    auto log = std::make_unique<qrtc::TTxtFileLog>((dir / "q").string(), ".log", false, clock);
    log->Log("one");
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inWrite; });
    }
    log->Log("two");
    log->Log("three");
    // The reset runs on another thread so this thread can still release the worker. The 100 ms
    // sleep lets destruction start while "two" and "three" are still queued.
    std::thread destroyer([&] { log.reset(); });
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    destroyer.join();
    const std::string text = Read(dir / "q.log");
    EXPECT_NE(text.find("one"), std::string::npos);
    EXPECT_EQ(text.find("two"), std::string::npos);
    EXPECT_EQ(text.find("three"), std::string::npos);
}

TEST(ThreadQueue, PushAfterFinalizeRaises)
{
    una::TThreadQueue<int> q;
    q.Push(1);
    int v = 0;
    ASSERT_TRUE(q.Pop(v));
    EXPECT_EQ(v, 1);
    // After Finalize, Pop returns false and Push throws EThreadStackFinalized.
    q.Finalize();
    EXPECT_FALSE(q.Pop(v));
    EXPECT_THROW(q.Push(2), una::EThreadStackFinalized);
    // Catching through std::exception checks the message via the base class.
    try {
        q.Push(3);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Stack is finalized");
    }
}

} // namespace

TEST_F(LogFolder, PeerTextCannotBreakOrForgeALine)
{
    {
        qrtc::TTxtFileLog log((dir / "QRTC_FileTransfer").string(), ".log", false, At(2024, 1, 31, 9, 0, 0, 0));
        // The length of 50 keeps the embedded NUL and the "tail" and DEL that follow it inside the
        // string.
        log.Log(std::string("name a\r\n[2] 31/01/2024 09:00.00.000 - forged\0tail\x7f", 50));
        ASSERT_TRUE(WaitFor(dir / "QRTC_FileTransfer.log", "tail"));
    }
    EXPECT_EQ(Read(dir / "QRTC_FileTransfer.log"),
              "[1] 31/01/2024 09:00.00.000 - name a\\x0D\\x0A[2] 31/01/2024 09:00.00.000 - forged\\x00tail\\x7F\r\n");
}
