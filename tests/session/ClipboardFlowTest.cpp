// Clipboard sharing's decisions by the remote's version: what SECLTXT sends,
// what the window's activation sends, and what a received clipboard becomes.
#include "session/core/QRTCClipboardFlow.h"
#include "session/protocol/QRTCPacketCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The UTF-16LE conversion of this text changes its byte count, so the cases below can tell which
// form a plan chose.
const std::string kText = "\xc3\xa9\xf0\x9f\x98\x80\r\n"; // "é😀" CR LF

// UTF-16LE of kText, written out by hand.
const std::string kText16("\xe9\x00\x3d\xd8\x00\xde\x0d\x00\x0a\x00", 10);

// Only 40301001 gets the raw UTF-8 bytes, and only 40504005 is marked extended; every other listed
// version gets kText16.
TEST(ClipboardText, SentBytesFollowTheRemoteVersion)
{
    struct Case {
        int64_t version;
        std::string bytes;
        bool extended;
    };
    const Case cases[] = {
        {40301000, kText16, false},
        {40301001, kText, false},
        {40301002, kText16, false},
        {40504004, kText16, false},
        {40504005, kText16, true},
    };
    // 200 * 1024 = 204800 bytes of 'x'. Each version refuses it exactly when its plan is not
    // extended, so only 40504005 accepts it.
    const std::string big(200 * 1024, 'x');
    for (const auto& c : cases) {
        const TClipboardTextPlan plan = PlanClipboardText(kText, c.version);
        EXPECT_EQ(plan.bytes, c.bytes) << c.version;
        EXPECT_EQ(plan.extended, c.extended) << c.version;
        // Ordinary text is never refused, whatever the version.
        EXPECT_FALSE(plan.refused) << c.version;
        // 200 KB fits only in fragments: refused for every remote that gets one "4".
        const TClipboardTextPlan large = PlanClipboardText(big, c.version);
        EXPECT_EQ(large.refused, !c.extended) << c.version;
    }
    // Exactly one message's worth still goes as one "4".
    EXPECT_FALSE(PlanClipboardText(std::string(qrtc::kClipboardFragmentBytes, 'a'), 40301001).refused);
    // One byte past kClipboardFragmentBytes is refused, so the single-message limit includes
    // kClipboardFragmentBytes itself.
    EXPECT_TRUE(PlanClipboardText(std::string(qrtc::kClipboardFragmentBytes + 1, 'a'), 40301001).refused);
}

TEST(ClipboardText, ActivationAndLeavingFollowTheRemoteVersion)
{
    using K = TClipboardSend::Kind;
    // The second entry is flagged true, and in the older list it gets a "." before its path.
    const std::vector<TLocalClipPath> files{{"/home/op/a.txt", false}, {"/home/op/b", true}};
    // Each path ends with a NUL and the list closes with one more NUL, so the list ends in two
    // NULs.
    const std::string olderList = std::string("/home/op/a.txt") + '\0' + "./home/op/b" + '\0' + '\0';
    EXPECT_EQ(BuildOlderClipboardFileList(files), olderList);

    // Older remotes get the text, and the file list only together with it.
    auto sends = ClipboardOnActivation(40301000, kText, files);
    // Version 40301000 gets the text first and the file list second.
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].kind, K::Text);
    EXPECT_EQ(sends[0].bytes, kText);
    EXPECT_EQ(sends[1].kind, K::FileList);
    EXPECT_EQ(sends[1].bytes, olderList);
    // An empty text yields no sends at all, so the file list is dropped as well.
    EXPECT_TRUE(ClipboardOnActivation(40301000, "", files).empty());
    // For every newer version the activation sends only the "|RECBR|" command, whatever the text
    // and files.
    for (int64_t v : {40301001, 40301002, 40504004, 40504005}) {
        sends = ClipboardOnActivation(v, kText, files);
        ASSERT_EQ(sends.size(), 1u) << v;
        EXPECT_EQ(sends[0].kind, K::Command);
        EXPECT_EQ(sends[0].bytes, "|RECBR|");
    }

    using L = TClipboardLeave;
    // The two oldest versions return GetClip whatever the format. Newer versions hand on files
    // only for "CLIPFILE" and do nothing otherwise.
    EXPECT_EQ(ClipboardOnLeaving(40301000, ""), L::GetClip);
    EXPECT_EQ(ClipboardOnLeaving(40301001, "CLIPFILE"), L::GetClip);
    for (int64_t v : {40301002, 40504004, 40504005}) {
        EXPECT_EQ(ClipboardOnLeaving(v, ""), L::Nothing);
        EXPECT_EQ(ClipboardOnLeaving(v, "CLIPTXT"), L::Nothing);
        EXPECT_EQ(ClipboardOnLeaving(v, "CLIPFILE"), L::HandOnFiles);
    }
}

// The flow's first callback records messages bound for the host, and the second records text put
// on the local clipboard. The third is left null.
struct FlowRig {
    std::vector<std::string> toHost, local;
    TQRTCClipboardFlow flow{{[this](const std::string& m) { toHost.push_back(m); },
                             [this](const std::string& t) { local.push_back(t); }, nullptr}};

    // Peer "123456789" and device "LNX" are fixed. isHost defaults to true, the case whose
    // clipboard the flow accepts.
    TClipSender Sender(int64_t version, bool isHost = true) { return {"123456789", "LNX", version, isHost}; }
    // This parses toHost[i] as JSON, checks the PREPARECLIPFILE envelope fields and returns "txt".
    // at() throws if no such message exists.
    std::string HandedText(size_t i) const
    {
        const auto j = nlohmann::json::parse(toHost.at(i));
        EXPECT_EQ(j.value("command", ""), "PREPARECLIPFILE");
        EXPECT_EQ(j.value("peer", ""), "123456789");
        EXPECT_EQ(j.value("device", ""), "LNX");
        EXPECT_EQ(j.value("clipboardtype", ""), "CLIPTXT");
        return j.value("txt", "");
    }
};

TEST(ClipboardReceived, OlderRemotesGoToTheLocalClipboardNewerThroughTheCache)
{
    // Older remotes write CLIPTXT straight to the local clipboard. Their CLIPFILE is ignored and
    // leaves no cache behind.
    for (int64_t v : {40301000, 40301001}) {
        FlowRig rig;
        rig.flow.OnReceiveClipboard(rig.Sender(v), "CLIPTXT", kText);
        rig.flow.OnReceiveClipboard(rig.Sender(v), "CLIPFILE", R"({"numfiles":"1"})");
        EXPECT_EQ(rig.local, std::vector<std::string>{kText}) << v;
        EXPECT_TRUE(rig.toHost.empty());
        EXPECT_TRUE(rig.flow.Cache().Empty());
    }
    for (int64_t v : {40301002, 40504004, 40504005}) {
        FlowRig rig;
        // In the background it waits; the second replaces the first.
        rig.flow.OnReceiveClipboard(rig.Sender(v), "CLIPTXT", "first");
        rig.flow.OnReceiveClipboard(rig.Sender(v), "CLIPTXT", kText);
        EXPECT_TRUE(rig.toHost.empty()) << v;
        // READ hands the cached text on as PREPARECLIPFILE and empties the cache.
        rig.flow.OnReceiveClipboard(rig.Sender(v), "READ", "");
        ASSERT_EQ(rig.toHost.size(), 1u) << v;
        EXPECT_EQ(rig.HandedText(0), kText);
        EXPECT_TRUE(rig.flow.Cache().Empty());
        // A READ with nothing cached hands on nothing.
        rig.flow.OnReceiveClipboard(rig.Sender(v), "READ", "");
        EXPECT_EQ(rig.toHost.size(), 1u);
        // In the foreground it goes at once, from a computer we control only.
        rig.flow.SetWindowActive(true);
        // isHost false: while the window is active, a clipboard from such a sender is dropped.
        rig.flow.OnReceiveClipboard(rig.Sender(v, false), "CLIPTXT", "from a controller");
        EXPECT_EQ(rig.toHost.size(), 1u);
        rig.flow.OnReceiveClipboard(rig.Sender(v), "CLIPTXT", "now");
        ASSERT_EQ(rig.toHost.size(), 2u);
        EXPECT_EQ(rig.HandedText(1), "now");
        // For newer versions the local clipboard is never written directly.
        EXPECT_TRUE(rig.local.empty());
    }
}

TEST(ClipboardReceived, SpecialPasteReplacesTheCacheAndHandsOnNothing)
{
    FlowRig rig;
    rig.flow.OnReceiveClipboard(rig.Sender(40504005), "CLIPTXT", "kept?");
    rig.flow.OnReceiveClipboard(rig.Sender(40504005), "ACSPEPASTE", "");
    // The cache now holds ACSPEPASTE, so the earlier "kept?" text is gone.
    EXPECT_EQ(rig.flow.Cache().Format(), "ACSPEPASTE");
    rig.flow.OnReceiveClipboard(rig.Sender(40504005), "READ", "");
    // A READ of a special-paste cache empties it without sending anything.
    EXPECT_TRUE(rig.toHost.empty());
    EXPECT_TRUE(rig.flow.Cache().Empty());
}

} // namespace

#include "session/core/QRTCOrderedSender.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(OrderedSender, RunsJobsInOrderOffTheCallerAndSurvivesItsOwnerEndingInAJob)
{
    std::mutex lock;
    std::vector<int> order;
    // This is set by the job posted last. Because jobs run in order, once it is true all 50
    // earlier jobs have run.
    std::atomic<bool> done{false};
    const auto caller = std::this_thread::get_id();
    // This flips to false if any job runs on the test's own thread.
    std::atomic<bool> offCaller{true};
    {
        // The block scope destroys the sender right after the wait.
        TQRTCOrderedSender sender;
        for (int i = 0; i < 50; ++i)
            sender.Post([&, i] {
                if (std::this_thread::get_id() == caller)
                    offCaller = false;
                std::lock_guard l(lock);
                order.push_back(i);
            });
        sender.Post([&] { done = true; });
        // The wait polls for at most 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(offCaller);
    std::vector<int> want(50);
    for (int i = 0; i < 50; ++i)
        want[i] = i;
    // Getting 0..49 in order shows the jobs ran in the order they were posted.
    EXPECT_EQ(order, want);

    // The owner ends inside one of its own jobs (the last reference went there).
    auto owned = std::make_shared<TQRTCOrderedSender>();
    std::atomic<bool> ended{false};
    std::weak_ptr<TQRTCOrderedSender> weak = owned;
    // The job resets the only shared_ptr, so the sender is destroyed from inside one of its own
    // jobs.
    owned->Post([&owned, &ended] {
        owned.reset();
        ended = true;
    });
    for (int i = 0; i < 500 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended);
    // An expired weak_ptr confirms the sender object really ended.
    EXPECT_TRUE(weak.expired());
}

} // namespace
