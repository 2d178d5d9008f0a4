// The viewer's sender and the controlled side's executor: order, merging,
// giving up, rights.
#include "RecordingInjector.h"

#include "session/input/QRTCDesktopEventThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace qrtc;
using namespace std::chrono_literals;

namespace {

// Upper bound for every wait in these tests. It only limits how long a stalled sender, executor or
// channel can hold up the run, and it decides no result.
constexpr auto kGenerous = 30s;

// A connection whose send can be held shut, refuse, or fail; it records what
// got through.
struct FakeChannel {
    // Guards every field below except state. Send notifies changed as it starts, and Open notifies
    // it when the gate opens.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> sent;
    bool gateOpen = true;
    // Number of callers inside Send, counted from entry until they pass the gate. WaitUntilInSend
    // watches it to know the sender is blocked mid-send.
    int inSend = 0;
    bool refuse = false;
    // Atomic because the sender's status callback reads it without taking lock, while Send and the
    // tests write it.
    std::atomic<TPeerConnectionStatus> state{TPeerConnectionStatus::pcCONNECTED};
    // Stored into state by each refused Send. The default leaves the peer connected, so a refusal
    // looks like a live channel that said no.
    TPeerConnectionStatus stateAfterRefusal = TPeerConnectionStatus::pcCONNECTED;
    int attempts = 0;

    // Counts the attempt and wakes waiters before blocking on the gate, so a test can see that a
    // send began while it is still held. A refused send records nothing; only accepted bytes reach
    // sent.
    bool Send(const std::string& bytes)
    {
        std::unique_lock l(lock);
        ++inSend;
        ++attempts;
        changed.notify_all();
        // The wait releases lock while blocked, which lets Open and Sent run meanwhile.
        changed.wait(l, [&] { return gateOpen; });
        --inSend;
        if (bytes == "throw")
            throw std::runtime_error("engine gone");
        if (refuse) {
            state = stateAfterRefusal;
            return false;
        }
        sent.push_back(bytes);
        return true;
    }
    void Bind(QRTCInputSender& sender)
    {
        // The sender gets a send callback and a status callback, and both capture this, so the
        // channel has to outlive the sender's use of them.
        sender.Bind([this](const std::string& b) { return Send(b); }, [this] { return state.load(); });
    }
    bool WaitUntilInSend()
    {
        std::unique_lock l(lock);
        // False if no send started within kGenerous.
        return changed.wait_for(l, kGenerous, [&] { return inSend > 0; });
    }
    void Open()
    {
        std::lock_guard l(lock);
        gateOpen = true;
        changed.notify_all();
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard l(lock);
        return sent;
    }
};

// Both coordinates are x in a 100x100 area with no extra flags, so Move values differ only by
// position and are easy to tell apart in the expected lists.
std::string Move(int x) { return MouseMoveEvent(x, x, 100, 100, {}); }

} // namespace

// Trace: the press sits in Send behind the shut gate. Moves 2 to 6 merge into Move(6). The release
// is kept and ends that run, so Moves 7 and 8 merge into Move(8). The key goes as is, for five
// sends in order.
TEST(InputSender, MovesMergeWhileTheChannelIsBusyAndOrderIsKept)
{
    FakeChannel channel;
    QRTCInputSender sender;
    channel.Bind(sender);
    // Shut before the first Post so that the press blocks inside Send.
    channel.gateOpen = false;

    const std::string down = MouseDownEvent(1, 1, TMouseButton::Left, 100, 100, {});
    const std::string up = MouseUpEvent(9, 9, TMouseButton::Left, 100, 100, {});
    ASSERT_TRUE(sender.Post(down));
    // Waiting here makes sure the press has left the queue before any move is posted.
    ASSERT_TRUE(channel.WaitUntilInSend()); // the channel is now busy with the press
    for (int x = 2; x <= 6; ++x)
        EXPECT_TRUE(sender.Post(Move(x)));
    EXPECT_TRUE(sender.Post(up));
    EXPECT_TRUE(sender.Post(Move(7)));
    EXPECT_TRUE(sender.Post(Move(8)));
    EXPECT_TRUE(sender.Post("|KeySTD|Down|65|a|00000409"));
    channel.Open();
    // WaitIdle returning true means the queue has drained, so Sent() holds every send.
    ASSERT_TRUE(sender.WaitIdle(kGenerous));

    const std::vector<std::string> expected = {down, Move(6), up, Move(8), "|KeySTD|Down|65|a|00000409"};
    EXPECT_EQ(channel.Sent(), expected);
}

// Post refuses when no callback is bound, when the status is anything but connected or completed,
// and in view-only mode, including for CtrlAltCanc. A refused post never reaches the channel.
TEST(InputSender, SendsOnlyToAConnectedPeerAndNeverWhenViewOnly)
{
    FakeChannel channel;
    QRTCInputSender sender;
    EXPECT_FALSE(sender.Post(Move(1))); // nothing bound
    channel.Bind(sender);
    for (auto st : {TPeerConnectionStatus::pcNEW, TPeerConnectionStatus::pcCONNECTING,
                    TPeerConnectionStatus::pcCHECKING, TPeerConnectionStatus::pcFAILED,
                    TPeerConnectionStatus::pcCLOSED, TPeerConnectionStatus::pcDISCONNECTED}) {
        channel.state = st;
        // int(st) only makes each refused move distinct.
        EXPECT_FALSE(sender.Post(Move(int(st))));
    }
    channel.state = TPeerConnectionStatus::pcCOMPLETED;
    EXPECT_TRUE(sender.Post(Move(1)));
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    // View-only is switched on only after the queue is idle, so Move(1) has already gone out.
    sender.SetViewOnly(true);
    EXPECT_FALSE(sender.Post(Move(2)));
    EXPECT_FALSE(sender.Post(CtrlAltCancEvent()));
    sender.SetViewOnly(false);
    channel.state = TPeerConnectionStatus::pcCONNECTED;
    EXPECT_TRUE(sender.Post(Move(3)));
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    EXPECT_EQ(channel.Sent(), (std::vector<std::string>{Move(1), Move(3)}));
}

// The press is inside Send when the release is queued. The refusal sets the status to failed, so
// the sender ends its 24 h wait and drops both events. The single attempt shows there was no
// retry. Posting keeps failing because the status stays failed.
TEST(InputSender, AFailedPeerEndsTheWaitAndDropsWhatIsQueued)
{
    FakeChannel channel;
    QRTCInputSender::Options options;
    options.retryInterval = 24h; // any wait would outlast the test
    QRTCInputSender sender(options);
    channel.Bind(sender);
    channel.refuse = true;
    channel.stateAfterRefusal = TPeerConnectionStatus::pcFAILED;
    channel.gateOpen = false;
    ASSERT_TRUE(sender.Post("|KeySTD|Down|65|a|00000409"));
    ASSERT_TRUE(channel.WaitUntilInSend());
    ASSERT_TRUE(sender.Post("|KeySTD|Up|65|a|00000409"));
    channel.Open();
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    EXPECT_EQ(channel.attempts, 1);
    EXPECT_EQ(sender.SentCount(), 0u);
    EXPECT_EQ(sender.DroppedCount(), 2u);
    EXPECT_FALSE(sender.Post(Move(1))); // and nothing more is taken
}

TEST(InputSender, UnbindingEndsARetryingSend)
{
    FakeChannel channel;
    QRTCInputSender::Options options;
    options.retryInterval = 24h;
    QRTCInputSender sender(options);
    channel.Bind(sender);
    // With state left connected, a refusal alone makes the sender wait retryInterval and try
    // again.
    channel.refuse = true; // connected but refusing: the sender keeps trying
    ASSERT_TRUE(sender.Post(Move(1)));
    ASSERT_TRUE(sender.Post("|KeySTD|Down|65|a|00000409"));
    {
        std::unique_lock l(channel.lock);
        // Reads attempts under the channel's lock. This makes sure the first send happened, so
        // Unbind interrupts a retry wait rather than a send that never started.
        ASSERT_TRUE(channel.changed.wait_for(l, kGenerous, [&] { return channel.attempts >= 1; }));
    }
    // With a 24 h retry, WaitIdle can return in time only if Unbind ends the wait.
    sender.Unbind();
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    EXPECT_EQ(sender.SentCount(), 0u);
}

// options.now makes the give-up bound run on fake time. Each refusal adds 4 s, so reaching the 10
// s bound takes at least three refusals (4, 8, 12 s), while the 1 ms retry keeps real time short.
TEST(InputSender, AConnectedPeerThatKeepsRefusingIsGivenUpOnAfterTheBound)
{
    FakeChannel channel;
    std::atomic<int64_t> fakeSeconds{0};
    QRTCInputSender::Options options;
    options.retryInterval = 1ms;
    options.giveUpAfter = 10s;
    options.now = [&] { return QRTCInputSender::Clock::time_point(std::chrono::seconds(fakeSeconds.load())); };
    QRTCInputSender sender(options);
    sender.Bind(
        [&](const std::string&) {
            fakeSeconds += 4; // every refused attempt "takes" four seconds
            return false;
        },
        [] { return TPeerConnectionStatus::pcCONNECTED; });
    ASSERT_TRUE(sender.Post(Move(1)));
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    EXPECT_EQ(sender.SentCount(), 0u);
    EXPECT_GE(fakeSeconds.load(), 10);
}

// The exception from the send callback is caught and logged as "[SendDesktopEvent]: EX" plus its
// message. The thrown event counts as not sent, and the next queued event still goes out.
TEST(InputSender, AnExceptionFromTheEngineIsLoggedAndTheNextEventGoes)
{
    FakeChannel channel;
    std::vector<std::string> logs;
    std::mutex logLock;
    QRTCInputSender::Options options;
    options.log = [&](const std::string& l) {
        std::lock_guard g(logLock);
        logs.push_back(l);
    };
    QRTCInputSender sender(options);
    channel.Bind(sender);
    // Return values are ignored. Both posts are accepted because the channel starts out connected.
    sender.Post("throw");
    sender.Post(Move(1));
    ASSERT_TRUE(sender.WaitIdle(kGenerous));
    EXPECT_EQ(channel.Sent(), (std::vector<std::string>{Move(1)}));
    std::lock_guard g(logLock);
    EXPECT_EQ(logs, (std::vector<std::string>{"[SendDesktopEvent]: EXengine gone"}));
}

// ---------------------------------------------------------------- executor

namespace {

// Two peers with different rights. Any other id gets default-constructed rights, which the tests
// expect to be refused. The executor's worker calls rights, so lookups go through rightsLock. The
// sleep hook does nothing, so replays never really pause.
struct ExecutorFixture : ::testing::Test {
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::mutex rightsLock;
    std::map<std::string, TPeerInputRights> peers{{"ctl", {true, false, true}}, {"watcher", {true, true, false}}};
    TReplayHooks hooks{
        .localLayout = [] { return std::string("us"); },
        .rights =
            [this](const std::string& id) {
                std::lock_guard l(rightsLock);
                auto it = peers.find(id);
                return it == peers.end() ? TPeerInputRights{} : it->second;
            },
        .sleep = [](std::chrono::milliseconds) {},
    };
};

} // namespace

// The source area of 1920x1080 matches the recorder's screen, so move i lands at "move i 0". All
// 300 arrive in the order they were posted, with none merged or lost.
TEST_F(ExecutorFixture, ReplaysInArrivalOrderOneAtATime)
{
    TTDesktopEvent executor(injector, hooks);
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        executor.DoEvent(MouseMoveEvent(i, 0, 1920, 1080, {}), "ctl", false);
        expected.push_back("move " + std::to_string(i) + " 0");
    }
    ASSERT_TRUE(injector->WaitFor(expected.size()));
    EXPECT_EQ(injector->Actions(), expected);
}

TEST_F(ExecutorFixture, ViewOnlyAndUnknownPeersAreRefused)
{
    TTDesktopEvent executor(injector, hooks);
    QRTCInputReceiver receiver(executor, hooks.rights);
    // The receiver checks rights on arrival. The watcher, the unknown peer, an empty event and a
    // malformed key event are all refused here.
    EXPECT_TRUE(receiver.ReceiveDesktopEvent("ctl", "|Mouse|Move|1|1|9|9|0|0|0"));
    EXPECT_FALSE(receiver.ReceiveDesktopEvent("watcher", "|Mouse|Move|2|2|9|9|0|0|0"));
    EXPECT_FALSE(receiver.ReceiveDesktopEvent("stranger", "|Mouse|Move|3|3|9|9|0|0|0"));
    EXPECT_FALSE(receiver.ReceiveDesktopEvent("ctl", ""));
    EXPECT_FALSE(receiver.ReceiveDesktopEvent("ctl", "|KeySTD|Down|65|\xC3|00000409"));
    // Refused events do not replace the last acting peer.
    EXPECT_EQ(receiver.LastActionPeer(), "ctl");
    EXPECT_FALSE(receiver.ReceiveSimulateInput("watcher", R"({"Command":"SimulateInput","Value":"rm -rf"})"));
    EXPECT_FALSE(receiver.ReceiveSimulateInput("ctl", R"({"Command":"SimulateInput","Value":""})"));
    EXPECT_TRUE(receiver.ReceiveSimulateInput("ctl", R"({"Command":"SimulateInput","Value":"ok"})"));

    // Queued directly for a view-only peer, or for a peer that lost its
    // rights while its events waited: refused when it runs.
    executor.DoEvent("|Mouse|Move|4|4|9|9|0|0|0", "watcher", false);
    executor.DoEvent(R"({"Command":"SimulateInput","Value":"no"})", "watcher", true);
    executor.DoEvent("|Mouse|Move|5|5|9|9|0|0|0", "ctl", false);
    executor.DoEvent("|Mouse|Move|6|6|9|9|0|0|0", "stranger", false);
    executor.DoEvent("|Mouse|Move|7|7|9|9|0|0|0", "ctl", false);

    // The worker replays in order, so once move 7 is recorded every earlier event has been
    // handled.
    ASSERT_TRUE(injector->WaitForAction("move 7 7"));
    std::vector<std::string> got;
    for (const auto& a : injector->Actions())
        if (!a.starts_with("key ")) // typed text first lets go of modifiers
            got.push_back(a);
    // The watcher's and the stranger's queued events left no action behind.
    EXPECT_EQ(got, (std::vector<std::string>{"move 1 1", "type ok", "move 5 5", "move 7 7"}));
}

TEST_F(ExecutorFixture, AFailingEventDoesNotStopTheWorker)
{
    std::vector<std::string> logs;
    std::mutex logLock;
    hooks.log = [&](const std::string& l) {
        std::lock_guard g(logLock);
        logs.push_back(l);
    };
    // Typing "x" throws, and 00000410 is not the local "us" layout, so this key is replayed as
    // typed text and fails.
    injector->throwOnType = "x";
    TTDesktopEvent executor(injector, hooks);
    executor.DoEvent("|KeySTD|Down|88|x|00000410", "ctl", false); // typed (layouts differ): throws
    executor.DoEvent("|Mouse|Move|1|1|9|9|0|0|0", "ctl", false);
    ASSERT_TRUE(injector->WaitFor(1));
    EXPECT_EQ(injector->Actions(), (std::vector<std::string>{"move 1 1"}));
    // Counter includes the event that failed.
    EXPECT_EQ(executor.Counter(), 2u);
    std::lock_guard g(logLock);
    ASSERT_EQ(logs.size(), 1u);
    // The logged event is cut after its fourth field and marked with "...".
    EXPECT_EQ(logs[0], "[TTDesktopEvent.DoDesktopEvent]: |KeySTD|Down|88|... EX injector failed");
}

// ReleaseAll is queued behind the press, so it runs after it. VK 160, left Shift, is pressed as
// keysym ffe1, Shift_L, and is then let go.
TEST_F(ExecutorFixture, ReleaseAllIsQueuedBehindTheEvents)
{
    TTDesktopEvent executor(injector, hooks);
    executor.DoEvent("|KeySYS|Down|160|00000409", "ctl", false);
    executor.ReleaseAll();
    ASSERT_TRUE(injector->WaitFor(2));
    EXPECT_EQ(injector->Actions(), (std::vector<std::string>{"key ffe1 down", "key ffe1 up"}));
}

TEST_F(ExecutorFixture, AFullQueueDropsMovesFirstAndNeverAKeyRelease)
{
    const auto key = [](const char* dir, int vk) {
        return std::string("|KeyLNG|") + dir + "|" + std::to_string(vk) + "|00000409";
    };
    const auto move = [](int x) { return MouseMoveEvent(x, 0, 1920, 1080, {}); };
    // Holds at most three queued events. The size limit is too large to matter here.
    TTDesktopEvent executor(injector, hooks, TInputQueueLimits{3, 1u << 20});
    injector->Hold();
    executor.DoEvent(move(0), "ctl", false); // taken by the worker, which then waits
    // Makes sure the worker is stuck inside the injector with move(0), so everything posted next
    // waits in the queue.
    ASSERT_TRUE(injector->WaitUntilBlocked());
    for (const std::string& e : {key("Down", 65), move(1), key("Up", 65), move(2), key("Up", 66), move(3),
                                 key("Up", 67)})
        executor.DoEvent(e, "ctl", false);
    injector->Let();
    // Trace: seven events against a limit of three. Moves 1, 2 and 3 and the press of 65 are
    // dropped. The releases of 65, 66 and 67 are replayed as keysyms 61, 62 and 63.
    ASSERT_TRUE(injector->WaitForAction("key 63 up"));
    // Moves 1, 2 and 3 and the key press gave way; every release was replayed.
    EXPECT_EQ(injector->Actions(), (std::vector<std::string>{"move 0 0", "key 61 up", "key 62 up", "key 63 up"}));
    EXPECT_EQ(executor.Dropped(), 4u);

    // Nothing but releases waiting: one release of everything held stands for them.
    injector->Clear();
    // Presses VK 68 first, so that a key is held for the combined release to let go of.
    executor.DoEvent(key("Down", 68), "ctl", false);
    ASSERT_TRUE(injector->WaitForAction("key 64 down"));
    injector->Hold();
    executor.DoEvent(move(5), "ctl", false);
    ASSERT_TRUE(injector->WaitUntilBlocked());
    // Four releases plus move(6) exceed the limit of three. They are replaced by a single release
    // of everything held, which produces only "key 64 up" because keys 69 to 72 were never
    // pressed.
    for (int vk : {69, 70, 71, 72})
        executor.DoEvent(key("Up", vk), "ctl", false);
    executor.DoEvent(move(6), "ctl", false); // behind the release
    injector->Let();
    ASSERT_TRUE(injector->WaitForAction("move 6 0"));
    EXPECT_EQ(injector->Actions(), (std::vector<std::string>{"key 64 down", "move 5 0", "key 64 up", "move 6 0"}));

    // Typed text counts by its size too.
    TTDesktopEvent small(injector, hooks, TInputQueueLimits{100, 64});
    injector->Clear();
    injector->Hold();
    small.DoEvent(move(7), "ctl", false);
    ASSERT_TRUE(injector->WaitUntilBlocked());
    small.DoEvent(R"({"Command":"SimulateInput","Value":")" + std::string(40, 'a') + R"("})", "ctl", true);
    small.DoEvent(R"({"Command":"SimulateInput","Value":"late"})", "ctl", true);
    small.DoEvent(move(8), "ctl", false); // no room left: the move gives way, not the text
    injector->Let();
    ASSERT_TRUE(injector->WaitForAction("type late"));
    const auto got = injector->Actions();
    EXPECT_EQ(std::count(got.begin(), got.end(), "type " + std::string(40, 'a')), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), "move 8 0"), 0);
    // The 40-character text and move(8) were both dropped, and only "late" was typed.
    EXPECT_EQ(small.Dropped(), 2u);
}
