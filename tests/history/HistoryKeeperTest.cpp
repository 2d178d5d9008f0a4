// The history thread's decisions on a fake clock, and the thread itself
// with a database that blocks and with a real one.
#include "session/history/UNA_HistoryKeeper.h"
#include "session/history/UNA_HistoryThread.h"

#include "app/UN_GlobalVars.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using una::THistoryHooks;
using una::THistoryHostRecord;
using una::THistoryKeeper;

namespace {

// Time moves only when a test advances now; Fn hands the keeper a lambda that holds this, so the
// clock must outlive any keeper built with it.
struct TFakeClock {
    Clock::time_point now{Clock::time_point{} + 1h};
    THistoryKeeper::Clock Fn()
    {
        return [this] { return now; };
    }
};

// Records every statement with the fake time it ran at.
class TFakeStore : public una::IHistoryStore {
public:
    // One recorded store call: the name it was filed under, the duration it carried (0 for config
    // writes), and the time it was recorded at.
    struct Call {
        std::string what;
        int64_t duration;
        Clock::time_point at;
    };
    explicit TFakeStore(const TFakeClock* clock) : m_clock(clock) {}

    std::string ConnectDB() override { return ""; }
    bool Connected() const override { return true; }
    bool InsertHistoryHostConnection(const THistoryHostRecord& r) override
    {
        Record("insert", r.Last_connection_duration);
        return true;
    }
    // A thumbnail write that arrives without pixel data fails the running test through EXPECT_NE.
    bool UpdateHystory(const std::string&, int64_t duration, const TScreenPixels& screen) override
    {
        EXPECT_NE(screen.data, nullptr);
        Record("thumbnail", duration);
        return true;
    }
    bool UpdateConnectionDuration(const std::string&, int64_t duration) override
    {
        Record("duration", duration);
        return true;
    }
    // The key and value are folded into the recorded name, so tests match whole strings such as
    // "local BrowserLastDirectiory=/new/local".
    bool SetConfigValue(const std::string& key, const std::string& value, double) override
    {
        Record("local " + key + "=" + value, 0);
        return true;
    }
    bool SetHostConfigValue(const std::string& host, const std::string& key, const std::string& value) override
    {
        Record("remote " + host + " " + key + "=" + value, 0);
        return true;
    }
    std::string GetConfigValueS(const std::string&) override { return "/stored/local"; }
    // Counts remote folder reads so a test can check that Get calls are answered from a cache and
    // do not reach the store.
    std::string GetHostConfigValueS(const std::string&, const std::string&) override
    {
        ++reads;
        return "/stored/remote";
    }
    // Keeps the last timeout set, so a test can check the value used for the final write.
    void SetBusyTimeout(int ms) override { busyTimeout = ms; }

    // Returns the calls whose name matches exactly, in the order they were recorded.
    std::vector<Call> Calls(const std::string& what) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }

    std::vector<Call> calls;
    int reads = 0;
    int busyTimeout = 0;

private:
    // Uses the fake time when a clock was given; TBlockingStore passes nullptr and so gets real
    // steady_clock times.
    void Record(const std::string& what, int64_t duration)
    {
        calls.push_back({what, duration, m_clock ? m_clock->now : Clock::now()});
    }
    const TFakeClock* m_clock;
};

// A fake remote session whose hooks read the shared fake clock; connectedAt copies clock.now at
// construction, which works because clock is declared first.
struct TSession {
    TFakeClock clock;
    Clock::time_point connectedAt = clock.now;
    int fps = 15;
    int infos = 0;
    // A 64 by 36 picture at four bytes per pixel, 9216 bytes, filled with one value.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 36 * 4, 0x40);

    THistoryHooks Hooks()
    {
        THistoryHooks h;
        h.HostId = [] { return std::string("123456789"); };
        // Whole seconds since connectedAt on the fake clock, truncated: 600.4 s after connecting
        // gives 600.
        h.EffectiveConnectionTime = [this] {
            return std::chrono::duration_cast<std::chrono::seconds>(clock.now - connectedAt).count();
        };
        h.FrameRate = [this] { return fps; };
        h.CurrentScreen = [this] {
            una::TScreenCapture c;
            // The capture points into the session's own vector, so the session must outlive any
            // use of the returned pixels.
            c.pixels = TScreenPixels{pixels.data(), pixels.size(), 64, 36, 0};
            return c;
        };
        h.UpdateConnectionInfos = [this] { ++infos; };
        return h;
    }
    // The thread's 100 ms polling for a while.
    void Run(THistoryKeeper& keeper, std::chrono::milliseconds span)
    {
        // The clock steps before each Poll, so the first poll already sees 100 ms; a span of 10min
        // + 400ms gives 6004 polls ending at 600.4 s.
        for (auto end = clock.now + span; clock.now < end;) {
            clock.now += 100ms;
            keeper.Poll();
        }
    }
};

THistoryHostRecord Row()
{
    THistoryHostRecord r;
    r.Host_id = "123456789";
    r.Host_computername = "remote-pc";
    return r;
}

// A log callback that drops every message.
auto Quiet()
{
    return [](const std::string&, bool) {};
}

} // namespace

TEST(HistoryThread, TenMinutesGiveOneThumbnailThenDurationsAtLeast21sApartAndTheLastAtStop)
{
    TSession s;
    TFakeStore store(&s.clock);
    THistoryKeeper keeper(&store, s.Hooks(), s.clock.Fn(), Quiet());
    keeper.Start();
    keeper.InsertHistory(Row());
    // 6004 polls of fake time; labels are refreshed once per whole second, hence 600 calls to
    // UpdateConnectionInfos.
    s.Run(keeper, 10min + 400ms);
    keeper.Finish();

    ASSERT_EQ(store.Calls("insert").size(), 1u);
    const auto thumbnails = store.Calls("thumbnail");
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_LE(thumbnails[0].at - s.connectedAt, 2s); // in the first seconds
    const auto durations = store.Calls("duration");
    ASSERT_GE(durations.size(), 20u);
    // Spacing is measured from the thumbnail onward; the loop stops before the last duration
    // because that one is written by Finish and need not keep the 21 s gap.
    Clock::time_point previous = thumbnails[0].at;
    for (size_t i = 0; i + 1 < durations.size(); ++i) {
        EXPECT_GE(durations[i].at - previous, 21s) << "update " << i;
        previous = durations[i].at;
    }
    // The last one is written at stop, with the whole time, quickly given up
    // when the database is busy.
    EXPECT_EQ(durations.back().duration, 600);
    EXPECT_EQ(store.busyTimeout, THistoryKeeper::kFinalBusyTimeoutMs);
    EXPECT_EQ(s.infos, 600); // the labels, once a second
}

TEST(HistoryThread, ANewRowAfterAReconnectionGetsItsThumbnailAgain)
{
    TSession s;
    TFakeStore store(&s.clock);
    THistoryKeeper keeper(&store, s.Hooks(), s.clock.Fn(), Quiet());
    keeper.Start();
    // A frame rate of 0 stands for no picture yet, so the keeper holds back the thumbnail until
    // frames arrive.
    s.fps = 0; // no picture yet: no thumbnail
    keeper.InsertHistory(Row());
    s.Run(keeper, 5s);
    EXPECT_TRUE(store.Calls("thumbnail").empty());
    s.fps = 15;
    s.Run(keeper, 2min);
    EXPECT_EQ(store.Calls("thumbnail").size(), 1u);

    keeper.InsertHistory(Row()); // CONTOHOST answered again
    s.Run(keeper, 1500ms);
    const auto thumbnails = store.Calls("thumbnail");
    ASSERT_EQ(thumbnails.size(), 2u);
    // The fake clock has run about 5 s + 2 min + 1.5 s, roughly 126 s, so the second thumbnail
    // carries the ongoing time, not a restart from zero.
    EXPECT_GT(thumbnails[1].duration, 100); // the connection time goes on
    EXPECT_TRUE(keeper.SnapshotRegistered());
}

TEST(HistoryThread, WithoutDatabaseTheLabelsStillRefreshAndNothingIsStored)
{
    TSession s;
    // No store at all: the keeper must still refresh labels and keep the folder value in memory.
    THistoryKeeper keeper(nullptr, s.Hooks(), s.clock.Fn(), Quiet());
    keeper.Start();
    keeper.InsertHistory(Row());
    keeper.UpdateRemoteBrowserLastDirectiory("/r");
    s.Run(keeper, 10s);
    keeper.Finish();
    // 10 s of polling gives 10 label refreshes, one per second.
    EXPECT_EQ(s.infos, 10);
    EXPECT_FALSE(keeper.HistoryCreated());
    EXPECT_EQ(keeper.GetRemoteBrowserLastDirectiory(), "/r");
}

TEST(HistoryThread, FolderReadsComeFromTheCacheAndWritesRunOnTheThread)
{
    TSession s;
    TFakeStore store(&s.clock);
    THistoryKeeper keeper(&store, s.Hooks(), s.clock.Fn(), Quiet());
    keeper.Start();
    // These values come from the reads made at Start; reads stays at 1 through the end of the
    // test.
    EXPECT_EQ(keeper.GetRemoteBrowserLastDirectiory(), "/stored/remote");
    EXPECT_EQ(keeper.GetLocalBrowserLastDirectiory(), "/stored/local");

    keeper.UpdateRemoteBrowserLastDirectiory("/new/remote");
    keeper.UpdateLocalBrowserLastDirectiory("/new/local");
    // Answered at once, before the thread has written anything.
    EXPECT_EQ(keeper.GetRemoteBrowserLastDirectiory(), "/new/remote");
    EXPECT_EQ(keeper.GetLocalBrowserLastDirectiory(), "/new/local");
    // The Update calls only queue writes; the store sees them on the next Poll.
    EXPECT_EQ(store.calls.size(), 0u);
    keeper.Poll();
    EXPECT_EQ(store.Calls("remote 123456789 BrowserLastDirectiory=/new/remote").size(), 1u);
    EXPECT_EQ(store.Calls("local BrowserLastDirectiory=/new/local").size(), 1u);
    EXPECT_EQ(store.reads, 1); // the one read at start
}

namespace {
// A database whose insert hangs until released (a lock held elsewhere).
class TBlockingStore : public TFakeStore {
public:
    // No fake clock, so recorded times are real ones.
    TBlockingStore() : TFakeStore(nullptr) {}
    // Sets entered and notifies before waiting, so WaitEntered returns while this call is still
    // blocked; the insert is recorded only after Release.
    bool InsertHistoryHostConnection(const THistoryHostRecord& r) override
    {
        {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [this] { return released; });
        }
        return TFakeStore::InsertHistoryHostConnection(r);
    }
    void WaitEntered()
    {
        std::unique_lock lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void Release()
    {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
};
} // namespace

// Runs the real thread; the store is built by openStore and owned by the thread, and the test
// keeps only a raw pointer to it.
TEST(HistoryThread, CallersNeverWaitOnABusyDatabase)
{
    TSession s;
    s.connectedAt = Clock::now() - 30s;
    TBlockingStore* store = nullptr;
    una::TTHAggiornaDurConDb::TOptions o;
    o.log = Quiet();
    o.openStore = [&store](const std::string&) {
        auto made = std::make_unique<TBlockingStore>();
        store = made.get();
        return std::unique_ptr<una::IHistoryStore>(std::move(made));
    };
    THistoryHooks hooks = s.Hooks();
    // A fixed 30 s, so the final duration written at stop is known exactly.
    hooks.EffectiveConnectionTime = [] { return int64_t{30}; };
    auto thread = std::make_unique<una::TTHAggiornaDurConDb>("/some/folder", hooks, o);
    thread->InsertHistory(Row());
    store->WaitEntered();
    // The thread is stuck in the database; the window's calls still return.
    thread->UpdateRemoteBrowserLastDirectiory("/while/busy");
    EXPECT_EQ(thread->GetRemoteBrowserLastDirectiory(), "/while/busy");
    thread->InsertHistory(Row());
    thread->KillThread();
    // While the insert is blocked the thread cannot end, so a 50 ms wait times out.
    EXPECT_FALSE(thread->WaitEnded(50ms));
    store->Release();
    // After release the second queued insert runs, then the final duration, all within the bound.
    EXPECT_TRUE(thread->WaitEnded(60s));
    // Everything queued ran before the final duration.
    ASSERT_EQ(store->Calls("insert").size(), 2u);
    ASSERT_FALSE(store->Calls("duration").empty());
    EXPECT_EQ(store->calls.back().what, "duration");
    EXPECT_EQ(store->calls.back().duration, 30);
    thread.reset();
}

// Runs the thread against a database in a temporary folder, with a second reader open on it at the
// same time.
TEST(HistoryThread, RealDatabaseGetsRowThumbnailAndFinalDuration)
{
    qora::test::TempFolder dir;
    GV_ThumbnailWidth = 320;
    GV_ThumbnailHeight = 180;
    // The thread's clock runs a hundred times fast.
    const auto start = Clock::now();
    // One real second is 100 thread seconds, so the thread's 21 s spacing takes about 0.21 s of
    // real time.
    auto fast = [start] { return start + (Clock::now() - start) * 100; };
    std::atomic<int64_t> seconds{0};
    TSession s;
    THistoryHooks hooks = s.Hooks();
    hooks.EffectiveConnectionTime = [&] { return seconds.load(); };
    // An empty hook: the thread must run without a label callback.
    hooks.UpdateConnectionInfos = nullptr;
    una::TTHAggiornaDurConDb::TOptions o;
    o.clock = fast;
    o.poll = 5ms;
    o.log = Quiet();
    {
        una::TTHAggiornaDurConDb thread(dir.Path(), hooks, o);
        seconds = 3;
        thread.InsertHistory(Row());
        thread.UpdateRemoteBrowserLastDirectiory("/remote/dir");
        // Wait (bounded) until the thumbnail is in.
        // The host application reads meanwhile, as it does.
        una::TDBUser reader(dir.Path());
        // Gives up after 600 tries of 50 ms, about 30 s, and goes on to the checks either way.
        for (int i = 0; i < 600; ++i) {
            std::this_thread::sleep_for(50ms);
            if (reader.Connected() || reader.ConnectDB().empty()) {
                const auto rows = reader.ReadHistory();
                if (!rows.empty() && rows[0].screenshot)
                    break;
            }
        }
        // Set just before the thread is destroyed, so the final duration it writes must be 95, not
        // the 3 seen at insert.
        seconds = 95;
    } // stops: the final duration is written
    una::TDBUser reader(dir.Path());
    ASSERT_EQ(reader.ConnectDB(), "");
    const auto rows = reader.ReadHistory();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Field("Host_computername"), "remote-pc");
    // The row keeps the fake screen's 64 pixel width, not the 320 thumbnail width.
    EXPECT_EQ(rows[0].Field("Host_screenw"), "64");
    ASSERT_TRUE(rows[0].screenshot.has_value());
    EXPECT_EQ(rows[0].Field("Last_connection_duration"), "95");
    EXPECT_EQ(reader.GetHostConfigValueS("123456789", "BrowserLastDirectiory"), "/remote/dir");
    // Restores the globals so later tests see thumbnail sizes of zero again.
    GV_ThumbnailWidth = GV_ThumbnailHeight = 0;
}
