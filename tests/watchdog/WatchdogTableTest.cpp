// The connection watchdog's decisions, second by second on a fake clock:
// close commands and their waits, the Connecting time-out, reconnection
// attempts, freezes and failed ICE.
#include "session/display/QRTCConnectionWatchdog.h"
#include "session/display/QRTCControlConnectionThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using S = ViewerStatus;
using P = qrtc::TPeerConnectionStatus;
using Clock = std::chrono::steady_clock;

namespace {

// The viewer and the window as the watchdog sees them, recording what it does.
struct TFakeViewer {
    // Passed to every Tick. Tests change these fields between runs to simulate the viewer.
    TWatchdogInputs in;
    Clock::time_point start = Clock::time_point{} + 1h;
    // The fake clock starts an hour after the zero time point and moves exactly 1 s per step of
    // Run.
    Clock::time_point now = start;
    // Number of ticks taken so far. Every recorded action is stamped with it, so the first Tick is
    // 1.
    int second = 0;
    bool ended = false;
    int endedAt = -1;

    std::vector<std::pair<int, S>> statuses;
    std::vector<int> resets, queries, answers, reconnects;
    std::vector<std::string> countdowns, attemptTexts, logs;
    bool stopClockCalled = false;
    // The window puts a viewer out of attempts into this status.
    S outOfAttempts = S::AutoConnectionFailed;

    TFakeViewer(S status, const std::string& device)
    {
        in.status = status;
        in.device = device;
        // A new fake starts with the peer bound and connected. Tests clear these where the call is
        // not up.
        in.peerBound = true;
        in.peerState = P::pcCONNECTED;
    }

    TWatchdogActions Actions()
    {
        TWatchdogActions a;
        // Writes the status back into the inputs so the next Tick sees it. AutoConnectionFailed is
        // first replaced by outOfAttempts.
        a.SetStatus = [this](S s) {
            if (s == S::AutoConnectionFailed)
                s = outOfAttempts;
            statuses.emplace_back(second, s);
            in.status = s;
        };
        a.ResetCall = [this] {
            resets.push_back(second);
            in.peerBound = false; // the call is closed and the peer unbound
        };
        a.QueryGUIStatus = [this] { queries.push_back(second); };
        a.StopConnectionClock = [this] { stopClockCalled = true; };
        a.SetCountDown = [this](const std::string& t) { countdowns.push_back(t); };
        a.SetAttemptText = [this](const std::string& t) { attemptTexts.push_back(t); };
        a.Reconnect = [this](int) { reconnects.push_back(second); };
        a.RequestAnswer = [this](int) { answers.push_back(second); };
        a.Log = [this](const std::string& t, bool) { logs.push_back(t); };
        return a;
    }

    // The watchdog's thread: one check a second.
    void Run(TQRTCConnectionWatchdog& w, int seconds)
    {
        // Stops as soon as Tick returns true, so a later Run on an ended watchdog does nothing.
        for (int i = 0; i < seconds && !ended; ++i) {
            ++second;
            now += 1s;
            if (w.Tick(in)) {
                ended = true;
                endedAt = second;
            }
        }
    }

    // The remote answered the reconnection: a frame arrives.
    void FrameArrives(TQRTCConnectionWatchdog& w)
    {
        // The watchdog is told about the frame first, then the inputs show a working connection
        // for the next Tick.
        w.FrameDelivered();
        in.status = S::Connected;
        in.peerBound = true;
        in.peerState = P::pcCONNECTED;
        in.fps = 15;
    }

    bool Logged(const std::string& part) const
    {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    }
    // Returns the tick at which status s was first set, or -1 if it never was.
    int FirstStatusAt(S s) const
    {
        for (const auto& [at, st] : statuses)
            if (st == s)
                return at;
        return -1;
    }
};

TQRTCConnectionWatchdog Make(TFakeViewer& v)
{
    // The last lambda maps each wait in milliseconds to the wait actually used. Here it is the
    // identity, so waits are real seconds on the fake clock.
    return TQRTCConnectionWatchdog("123456789", v.Actions(), [&v] { return v.now; }, [](int64_t ms) { return ms; });
}

} // namespace

// Each close command's status: how long the viewer waits before its first
// reconnection attempt, or whether the watchdog ends.
TEST(WatchdogTable, CloseCommands)
{
    struct Case {
        const char* command;
        S status;
        bool serviceInstalled;
        int waitSeconds; // -1: no reconnection, the watchdog ends
    };
    const Case cases[] = {
        {"CClose", S::DisconnectedByHost, false, -1},
        {"CCloseCI", S::DisconnectedByHost, false, -1},
        {"CCloseTU with service", S::DisconnectedToUpdate, true, 60},
        {"CCloseTU without service", S::DisconnectedToUpdate, false, 30},
        {"CCloseTR", S::DisconnectedToRestart, false, 15},
        {"CCloseIS", S::DisconnectedToInstallService, false, 30},
        {"CCloseRS", S::DisconnectedToRestartSystem, false, 60},
        {"CCloseDS", S::DisconnectedToChangeDisplaySettings, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TFakeViewer v(S::Connected, "PC");
        v.in.fps = 15;
        v.in.serviceInstalled = c.serviceInstalled;
        auto w = Make(v);
        v.Run(w, 5);
        // Set directly rather than through SetStatus, the way a command from the host arrives.
        v.in.status = c.status; // the command arrived
        // The next tick, closedAt + 1, is the first one that sees the command.
        const int closedAt = v.second;
        v.Run(w, std::max(c.waitSeconds, 0) + 5);
        if (c.waitSeconds < 0) {
            // An ending status stops the watchdog on that first tick, stops the connection clock,
            // and resets nothing.
            EXPECT_EQ(v.endedAt, closedAt + 1);
            EXPECT_TRUE(v.resets.empty());
            EXPECT_TRUE(v.answers.empty());
            EXPECT_TRUE(v.stopClockCalled);
            continue;
        }
        EXPECT_FALSE(v.ended);
        // The call is reset once, when the wait begins.
        ASSERT_FALSE(v.resets.empty());
        EXPECT_EQ(v.resets[0], closedAt + 1);
        const int reconnectAt = v.FirstStatusAt(S::TryToReconnect);
        // One tick of slack is allowed because waits are compared in whole ticks.
        EXPECT_GE(reconnectAt - closedAt, c.waitSeconds);
        EXPECT_LE(reconnectAt - closedAt, c.waitSeconds + 1);
        // The first attempt is immediate and asks the host application for a new offer.
        ASSERT_FALSE(v.answers.empty());
        // The answer request comes one tick after the status becomes TryToReconnect.
        EXPECT_EQ(v.answers[0], reconnectAt + 1);
        EXPECT_EQ(v.attemptTexts.front(), "First attempt");
        // Countdowns are checked only when there is a wait: they start at the wait, end at "0" and
        // do not rise.
        if (c.waitSeconds > 0) {
            EXPECT_EQ(v.countdowns.front(), std::to_string(c.waitSeconds));
            EXPECT_EQ(v.countdowns.back(), "0");
            EXPECT_TRUE(std::is_sorted(v.countdowns.rbegin(), v.countdowns.rend(),
                                       [](const std::string& a, const std::string& b) {
                                           return std::stoi(a) < std::stoi(b);
                                       }));
        }
    }
}

TEST(WatchdogTable, ConnectingTimesOutAfter120sThenReconnects)
{
    TFakeViewer v(S::Connecting, "PC");
    v.in.peerBound = false;
    auto w = Make(v);
    // No status changes up to tick 119. At tick 122 the time since the first check at tick 1 is
    // 121 s, the first value above 120.
    v.Run(w, 119);
    EXPECT_TRUE(v.statuses.empty());
    // The GUI state is asked for from the fourth second on, once a second.
    ASSERT_FALSE(v.queries.empty());
    EXPECT_EQ(v.queries.front(), 5);
    v.Run(w, 3);
    EXPECT_EQ(v.FirstStatusAt(S::Disconnected), 122); // more than 120 s after the first check
    v.Run(w, 10);
    // Disconnected: the call reset at once, a new attempt after 4 s.
    EXPECT_EQ(v.resets.front(), 123);
    // TryToReconnect comes five ticks after the reset at 123, and the answer request comes one
    // tick later.
    EXPECT_EQ(v.FirstStatusAt(S::TryToReconnect), 128);
    ASSERT_EQ(v.answers.size(), 1u);
    EXPECT_EQ(v.answers[0], 129);
}

TEST(WatchdogTable, AttemptsOneToThreeAskForAnswerTheFourthGivesUp)
{
    struct Case {
        const char* device;
        int spacing;
    };
    // MAC spaces its attempts 30 s apart and PC and LNX 20 s, with one extra tick allowed.
    for (const Case c : {Case{"PC", 20}, Case{"LNX", 20}, Case{"MAC", 30}}) {
        SCOPED_TRACE(c.device);
        TFakeViewer v(S::TryToReconnect, c.device);
        v.in.peerBound = false;
        auto w = Make(v);
        v.Run(w, 200);
        // There are four Reconnect calls but only three answer requests. The fourth attempt sets
        // AutoConnectionFailed, and the watchdog ends on the next tick.
        EXPECT_EQ(v.answers.size(), 3u);
        ASSERT_EQ(v.reconnects.size(), 4u);
        EXPECT_EQ(v.reconnects[0], 1); // at once
        for (size_t i = 1; i < v.reconnects.size(); ++i) {
            EXPECT_GT(v.reconnects[i] - v.reconnects[i - 1], c.spacing);
            EXPECT_LE(v.reconnects[i] - v.reconnects[i - 1], c.spacing + 1);
        }
        EXPECT_EQ(v.attemptTexts, (std::vector<std::string>{"First attempt", "Second attempt", "Third attempt",
                                                            "Attempt in progress"}));
        EXPECT_EQ(v.FirstStatusAt(S::AutoConnectionFailed), v.reconnects[3]);
        EXPECT_EQ(v.endedAt, v.reconnects[3] + 1);
        EXPECT_EQ(w.ReconnectAttempt(), 4);
    }
}

TEST(WatchdogTable, OutOfAttemptsADisconnectedViewerStaysDisconnected)
{
    TFakeViewer v(S::TryToReconnect, "PC");
    v.outOfAttempts = S::Disconnected; // the host application is offline
    auto w = Make(v);
    v.Run(w, 100);
    EXPECT_EQ(w.ReconnectAttempt(), 4);
    const size_t answers = v.answers.size(), reconnects = v.reconnects.size();
    // Once out of attempts and Disconnected, 120 more ticks bring no new attempt, and the watchdog
    // keeps running.
    v.Run(w, 120);
    EXPECT_EQ(v.in.status, S::Disconnected);
    EXPECT_EQ(v.answers.size(), answers);
    EXPECT_EQ(v.reconnects.size(), reconnects);
    EXPECT_FALSE(v.ended);
}

TEST(WatchdogTable, AReconnectionThatSucceedsStartsTheCountAgain)
{
    TFakeViewer v(S::TryToReconnect, "PC");
    auto w = Make(v);
    v.Run(w, 25); // attempts 1 and 2
    ASSERT_EQ(v.answers.size(), 2u);
    // After 30 ticks with frames, the attempt count is back to 0.
    v.FrameArrives(w);
    v.Run(w, 30);
    EXPECT_EQ(w.ReconnectAttempt(), 0);
    // Frozen again later: attempt 1 once more.
    v.in.fps = 0;
    // Ten ticks without frames reach TryToReconnect again. The next tick makes attempt 1 with a
    // new answer request.
    v.Run(w, 10);
    EXPECT_EQ(v.in.status, S::TryToReconnect);
    v.Run(w, 1);
    EXPECT_EQ(v.attemptTexts.back(), "First attempt");
    EXPECT_EQ(v.answers.size(), 3u);
}

TEST(WatchdogTable, FramesStoppingOnAPcFreezeIt)
{
    TFakeViewer v(S::Connected, "PC");
    v.in.fps = 15;
    auto w = Make(v);
    v.Run(w, 10);
    v.in.fps = 0;
    const int stoppedAt = v.second;
    v.Run(w, 6);
    EXPECT_TRUE(v.statuses.empty());
    // From the second second without frames, the GUI state once a second.
    ASSERT_FALSE(v.queries.empty());
    // Counted from stoppedAt: queries start at +3, the freeze status at +8, the reset and
    // TryToReconnect together at +9, and the answer at +10.
    EXPECT_EQ(v.queries.front(), stoppedAt + 3);
    v.Run(w, 2);
    EXPECT_EQ(v.FirstStatusAt(S::Freezed), stoppedAt + 8);
    v.Run(w, 2);
    // One freeze check resets the call and reconnects at once.
    ASSERT_FALSE(v.resets.empty());
    EXPECT_EQ(v.resets.front(), stoppedAt + 9);
    EXPECT_EQ(v.FirstStatusAt(S::TryToReconnect), stoppedAt + 9);
    EXPECT_EQ(v.answers, std::vector<int>{stoppedAt + 10});
    EXPECT_TRUE(v.Logged("[ControlConnectionStatus] Feeze check 1"));
}

TEST(WatchdogTable, AStillScreenIsNoFreezeButADeadPeerIs)
{
    struct Case {
        const char* device;
        P peer;
        bool freezes;
    };
    // For MAC and LNX, missing frames freeze nothing while the peer is connected or completed. A
    // disconnected, failed or closed peer freezes them on the PC schedule but with no GUI queries.
    // ADR does not freeze even with a disconnected peer.
    const Case cases[] = {
        {"MAC", P::pcCONNECTED, false}, {"LNX", P::pcCOMPLETED, false}, {"MAC", P::pcDISCONNECTED, true},
        {"LNX", P::pcFAILED, true},     {"MAC", P::pcCLOSED, true},     {"ADR", P::pcDISCONNECTED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " peer " + std::to_string(static_cast<int>(c.peer)));
        TFakeViewer v(S::Connected, c.device);
        v.in.fps = 15;
        auto w = Make(v);
        v.Run(w, 3);
        v.in.fps = 0;
        v.in.peerState = c.peer;
        const int stoppedAt = v.second;
        v.Run(w, 60);
        EXPECT_TRUE(v.queries.empty());
        if (!c.freezes) {
            EXPECT_TRUE(v.statuses.empty());
            EXPECT_TRUE(v.answers.empty());
            continue;
        }
        EXPECT_EQ(v.FirstStatusAt(S::Freezed), stoppedAt + 8);
        EXPECT_EQ(v.FirstStatusAt(S::TryToReconnect), stoppedAt + 9);
        EXPECT_FALSE(v.answers.empty());
    }
}

TEST(WatchdogTable, IceFailedReconnectsADesktopHostButNotAMobileOne)
{
    // For IOS and AND, ConnectionFailed is left as it is. The other devices reset the call on the
    // first tick that sees the failure, tick 4, and then follow the usual TryToReconnect and
    // answer timing.
    for (const char* device : {"PC", "MAC", "IOS", "AND"}) {
        SCOPED_TRACE(device);
        const bool mobile = std::string(device) == "IOS" || std::string(device) == "AND";
        TFakeViewer v(S::Connected, device);
        v.in.fps = 15;
        auto w = Make(v);
        v.Run(w, 3);
        v.in.status = S::ConnectionFailed;
        v.in.peerState = P::pcFAILED;
        v.in.fps = 0;
        v.Run(w, 60);
        if (mobile) {
            EXPECT_TRUE(v.resets.empty());
            EXPECT_TRUE(v.answers.empty());
            EXPECT_EQ(v.in.status, S::ConnectionFailed);
            continue;
        }
        ASSERT_FALSE(v.resets.empty());
        EXPECT_EQ(v.resets.front(), 4);
        EXPECT_EQ(v.FirstStatusAt(S::TryToReconnect), 9);
        ASSERT_FALSE(v.answers.empty());
        EXPECT_EQ(v.answers.front(), 10);
    }
}

TEST(WatchdogTable, IceFailedInTheMiddleOfAReconnection)
{
    TFakeViewer v(S::TryToReconnect, "PC");
    auto w = Make(v);
    v.Run(w, 3); // attempt 1 made
    ASSERT_EQ(v.answers.size(), 1u);
    v.in.status = S::ConnectionFailed; // the new path failed too
    // Seven ticks are enough for the failure to lead to the second attempt.
    v.Run(w, 7);
    // Not left frozen: handled like a lost connection, attempt 2 follows.
    EXPECT_EQ(v.answers.size(), 2u);
    EXPECT_EQ(w.ReconnectAttempt(), 2);
}

TEST(WatchdogTable, RemoteDesktopNotUsable)
{
    TFakeViewer v(S::Connected, "PC");
    v.in.fps = 15;
    auto w = Make(v);
    // isRDPGUI false moves a connected viewer to RDPMinimized on the next tick, and true brings it
    // back to Connected.
    v.in.isRDPGUI = false;
    v.Run(w, 1);
    EXPECT_EQ(v.in.status, S::RDPMinimized);
    v.Run(w, 30); // a locked or minimised session waits as long as it likes
    EXPECT_TRUE(v.resets.empty());
    v.in.isRDPGUI = true;
    v.Run(w, 1);
    EXPECT_EQ(v.in.status, S::Connected);
    v.in.isRDPGUI = false;
    v.Run(w, 1);
    v.in.peerState = P::pcDISCONNECTED; // and then the connection dies
    // Even while RDPMinimized, a disconnected peer leads to a reset and one answer request within
    // two ticks.
    v.Run(w, 2);
    EXPECT_FALSE(v.resets.empty());
    EXPECT_EQ(v.answers.size(), 1u);
}

TEST(WatchdogTable, EndsOnClosingDisconnectingOrAnError)
{
    {
        TFakeViewer v(S::Connected, "PC");
        auto w = Make(v);
        v.in.closing = true;
        v.Run(w, 5);
        // closing ends the watchdog on the first tick.
        EXPECT_EQ(v.endedAt, 1);
    }
    {
        TFakeViewer v(S::Disconnecting, "PC");
        auto w = Make(v);
        v.Run(w, 5);
        EXPECT_EQ(v.endedAt, 1);
    }
    {
        TFakeViewer v(S::Freezed, "PC");
        TWatchdogActions a = v.Actions();
        // An exception from an action ends the watchdog on that tick and is logged with the EX:
        // prefix, without escaping Tick.
        a.ResetCall = [] { throw std::runtime_error("peer gone"); };
        TQRTCConnectionWatchdog w("1", a, [&v] { return v.now; }, [](int64_t ms) { return ms; });
        v.Run(w, 5);
        EXPECT_EQ(v.endedAt, 1);
        EXPECT_TRUE(v.Logged("[ControlConnectionStatus] EX: peer gone"));
    }
}

TEST(WatchdogTable, TimeScaleShortensEveryWait)
{
    TFakeViewer v(S::DisconnectedToRestartSystem, "PC");
    // Dividing every wait by 10 turns the 60 s wait for DisconnectedToRestartSystem into 6 s, so
    // TryToReconnect arrives at tick 7.
    TQRTCConnectionWatchdog w("1", v.Actions(), [&v] { return v.now; }, [](int64_t ms) { return ms / 10; });
    v.Run(w, 10);
    EXPECT_EQ(v.FirstStatusAt(S::TryToReconnect), 7); // 60 s / 10
}

TEST(WatchdogThread, EndsWhenTheViewerClosesOrACheckSaysSo)
{
    std::atomic<bool> closing{false};
    std::atomic<int> checks{0};
    TTHControlConnection::TOptions o;
    // A short period and closing poll keep the thread test fast.
    o.period = 5ms;
    o.closingPoll = 1ms;
    // The thread runs the check every period until the closing function or the check returns true.
    // This check counts and returns false, so only closing can stop it.
    TTHControlConnection byClose("1", [&] { return closing.load(); }, [&] { return ++checks, false; }, o);
    while (checks < 3)
        std::this_thread::sleep_for(1ms);
    closing = true;
    while (byClose.Running())
        std::this_thread::sleep_for(1ms);

    std::atomic<int> checks2{0};
    TTHControlConnection byCheck("2", [] { return false; }, [&] { return ++checks2 == 2; }, o);
    while (byCheck.Running())
        std::this_thread::sleep_for(1ms);
    // The thread stops right after the check that returned true, so exactly two checks ran.
    EXPECT_EQ(checks2, 2);
}
