// Guarded sends: retries on refusal, immediate give-up on a dead peer, one
// file channel per send, clipboard fragments, input only on a live peer.
#include "ProtocolFixture.h"

using namespace qrtc;
using namespace qrtc::test;

namespace {

// Routes the payload the way the controller expects it. For PkT_TXT, the bytes go in the text
// argument and the binary argument is empty. Every other kind gets an empty text and the bytes as
// binary. Every call targets "HOST1", the peer id these tests use.
bool SendPack(ControllerRig& rig, TPackType kind, const TBytes& data, uint64_t& channel, bool create = false,
              int timeout = 3000)
{
    return rig.control->SecureSendPackToPeer("HOST1", kind, kind == TPackType::PkT_TXT ? data : "", channel, create,
                                             kind == TPackType::PkT_TXT ? "" : data, timeout);
}

} // namespace

TEST(SecureSend, RetriesARefusingPeerUntilItAccepts)
{
    ControllerRig rig;
    // The fake transport refuses the first two attempts and accepts the third, so three attempts
    // are made with two pauses between them.
    rig.transport->refuseNext = 2;
    uint64_t channel = 0;
    EXPECT_TRUE(SendPack(rig, TPackType::PkT_ChatMSG, "hi", channel));
    EXPECT_EQ(rig.transport->attempts, 3);
    EXPECT_EQ(rig.clock.sleeps, 2); // a pause before each further attempt
    ASSERT_EQ(rig.transport->sent.size(), 1u);
    EXPECT_EQ(rig.transport->sent[0].kind, TPackType::PkT_ChatMSG);
    EXPECT_EQ(rig.transport->sent[0].body, "hi");
}

TEST(SecureSend, GivesUpAfterTheTimeOut)
{
    ControllerRig rig;
    // This count of refusals never runs out within the timeout, so only the clock can end the
    // loop.
    rig.transport->refuseNext = 1000000;
    uint64_t channel = 0;
    // Sixty pauses of 50 ms reach exactly 3000 ms, which is not more than the timeout. A 61st
    // pause follows (3050 ms) before the send gives up.
    EXPECT_FALSE(SendPack(rig, TPackType::PkT_TXT, "|X|", channel, false, 3000));
    // 50 ms pauses until more than 3000 ms have passed.
    EXPECT_EQ(rig.clock.sleeps, 61);
    // Every attempt was refused, so nothing reached the transport's record of accepted sends.
    EXPECT_TRUE(rig.transport->sent.empty());
}

TEST(SecureSend, GivesUpAtOnceOnAnUnknownOrDeadPeer)
{
    // A fresh rig for each status keeps the counters at zero. The text, clipboard and input paths
    // must all stop before any attempt or pause.
    for (auto status : {TPeerConnectionStatus::pcFAILED, TPeerConnectionStatus::pcCLOSED,
                        TPeerConnectionStatus::pcDISCONNECTED}) {
        ControllerRig rig;
        rig.peer->SetConnectionStatus(status);
        uint64_t channel = 0;
        EXPECT_FALSE(SendPack(rig, TPackType::PkT_TXT, "|X|", channel));
        EXPECT_FALSE(rig.control->SecureSendClipboardToPeer("HOST1", "abc"));
        EXPECT_FALSE(rig.control->SendDesktopEvent("HOST1", "MM|1|1|"));
        EXPECT_EQ(rig.transport->attempts, 0);
        EXPECT_EQ(rig.clock.sleeps, 0);
    }
    ControllerRig rig;
    uint64_t channel = 0;
    // An id with no peer record fails at once even with a zero timeout, so the peer lookup comes
    // before any retry loop.
    EXPECT_FALSE(rig.control->SecureSendPackToPeer("NOBODY", TPackType::PkT_TXT, "|X|", channel, false, {}));
    EXPECT_EQ(rig.clock.sleeps, 0);
    // A peer that fails while being retried stops the retries.
    rig.transport->refuseNext = 1000;
    // The hook runs on every attempt. The peer is marked failed during the third, so the loop must
    // recheck the peer between attempts and stop there instead of running to the timeout.
    rig.transport->onAttempt = [&] {
        if (rig.transport->attempts == 3)
            rig.peer->SetConnectionStatus(TPeerConnectionStatus::pcFAILED);
    };
    EXPECT_FALSE(SendPack(rig, TPackType::PkT_TXT, "|X|", channel));
    EXPECT_EQ(rig.transport->attempts, 3);
}

TEST(SecureSend, EachKindGoesToItsOwnSendWithItsBody)
{
    ControllerRig rig;
    // Walks every kind value from zero up to PkT_FileListOO. Each must be accepted and recorded
    // with its own kind and body, and the record grows by exactly one per kind.
    for (int k = 0; k <= static_cast<int>(TPackType::PkT_FileListOO); ++k) {
        const auto kind = static_cast<TPackType>(k);
        uint64_t channel = 55;
        EXPECT_TRUE(SendPack(rig, kind, "body" + std::to_string(k), channel)) << k;
        ASSERT_EQ(rig.transport->sent.size(), size_t(k) + 1);
        EXPECT_EQ(rig.transport->sent.back().kind, kind);
        EXPECT_EQ(rig.transport->sent.back().body, "body" + std::to_string(k));
    }
    uint64_t channel = 0;
    // Value 10 lies past the kinds the loop above covers, and the send refuses it.
    EXPECT_FALSE(SendPack(rig, static_cast<TPackType>(10), "x", channel));
}

TEST(SecureSend, AFileChunkChannelIsCreatedOnceHoweverManyRetries)
{
    ControllerRig rig;
    rig.transport->refuseNext = 3;
    uint64_t channel = 0;
    // The channel is requested once and the send takes four attempts, three refused and one
    // accepted. Only one channel may be created. Its id, 101, is written back into the caller's
    // variable and used for the accepted send.
    EXPECT_TRUE(SendPack(rig, TPackType::PkT_FileChunk, "chunk", channel, true));
    EXPECT_EQ(rig.transport->channelsCreated, 1);
    EXPECT_EQ(channel, 101u);
    ASSERT_EQ(rig.transport->sent.size(), 1u);
    EXPECT_EQ(rig.transport->sent[0].channel, 101u);
    EXPECT_EQ(rig.LogCount("[SecureSendPackToPeer]: dataChannel created chunks1"), 1);
}

TEST(SecureSend, ClipboardTextTooLongForOneMessageIsRefusedNotCut)
{
    ControllerRig rig;
    uint64_t channel = 0;
    // 63000 bytes fit in one message and 70000 do not. The larger text is refused and logged
    // instead of being cut to fit, so only the first send is recorded.
    EXPECT_TRUE(SendPack(rig, TPackType::PkT_CLipTXT, TBytes(63000, 'a'), channel));
    EXPECT_FALSE(SendPack(rig, TPackType::PkT_CLipTXT, TBytes(70000, 'a'), channel));
    EXPECT_EQ(rig.transport->sent.size(), 1u);
    EXPECT_EQ(rig.LogCount("clipboard text of 70000 bytes refused"), 1);
}

TEST(SecureSendClipboard, FragmentsInOrderRetryingARefusedOne)
{
    ControllerRig rig;
    // A repeating alphabet makes a misplaced fragment boundary show up in the substring checks.
    // 126001 bytes split at 63000 give pieces of 63000, 63000 and 1.
    TBytes text(126001, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    // The second fragment is refused twice and then accepted.
    rig.transport->onAttempt = [&] {
        // The second attempt belongs to the second fragment. Setting two refusals there makes that
        // fragment take three attempts.
        if (rig.transport->attempts == 2)
            rig.transport->refuseNext = 2;
    };
    EXPECT_TRUE(rig.control->SecureSendClipboardToPeer("HOST1", text));
    const auto& frags = rig.transport->clipboard;
    ASSERT_EQ(frags.size(), 3u);
    EXPECT_EQ(frags[0].body, text.substr(0, 63000));
    EXPECT_EQ(frags[1].body, text.substr(63000, 63000));
    EXPECT_EQ(frags[2].body, text.substr(126000));
    EXPECT_FALSE(frags[0].last);
    EXPECT_FALSE(frags[1].last);
    EXPECT_TRUE(frags[2].last);
    // One attempt for the first fragment, three for the second and one for the third gives 1 + 3 +
    // 1 = 5.
    EXPECT_EQ(rig.transport->attempts, 5);

    rig.transport->clipboard.clear();
    // Exactly 126000 bytes fill two fragments with no empty third, so the second fragment carries
    // the last flag.
    EXPECT_TRUE(rig.control->SecureSendClipboardToPeer("HOST1", TBytes(126000, 'x')));
    ASSERT_EQ(rig.transport->clipboard.size(), 2u);
    EXPECT_TRUE(rig.transport->clipboard[1].last);
    // An empty clipboard text sends nothing and reports failure.
    EXPECT_FALSE(rig.control->SecureSendClipboardToPeer("HOST1", ""));

    // A fragment that never goes through stops the rest.
    rig.transport->clipboard.clear();
    rig.transport->onAttempt = nullptr;
    // With every attempt refused, the first of the two fragments for 70000 bytes never goes
    // through, and no fragment is recorded.
    rig.transport->refuseNext = 1000000;
    EXPECT_FALSE(rig.control->SecureSendClipboardToPeer("HOST1", TBytes(70000, 'x')));
    EXPECT_TRUE(rig.transport->clipboard.empty());
}

TEST(SendDesktopEvent, InputGoesOnlyToAConnectedOrCompletedPeer)
{
    // With a live peer the event goes straight out, marked as PkT_DesktopEvent.
    for (auto up : {TPeerConnectionStatus::pcCONNECTED, TPeerConnectionStatus::pcCOMPLETED}) {
        ControllerRig rig;
        rig.peer->SetConnectionStatus(up);
        EXPECT_TRUE(rig.control->SendDesktopEvent("HOST1", "MM|1|2|"));
        ASSERT_EQ(rig.transport->sent.size(), 1u);
        EXPECT_EQ(rig.transport->sent[0].kind, TPackType::PkT_DesktopEvent);
    }
    // Still connecting: the event waits, and goes once the peer is up.
    ControllerRig rig;
    rig.peer->SetConnectionStatus(TPeerConnectionStatus::pcCHECKING);
    int pauses = 0;
    // The rig's controller is released, and a new one is built over the same client and transport
    // with injected time. Its Sleep counts pauses and marks the peer completed on the fourth.
    rig.control.reset();
    TDesktopControlDeps deps;
    deps.Now = [&] { return rig.clock.Now(); };
    deps.Sleep = [&](std::chrono::milliseconds ms) {
        rig.clock.Sleep(ms);
        if (++pauses == 4)
            rig.peer->SetConnectionStatus(TPeerConnectionStatus::pcCOMPLETED);
    };
    deps.Transport = rig.transport;
    auto control = TQRTCDesktopControl::Create(rig.client, deps);
    // While the peer is still checking, the controller waits in pauses rather than through refused
    // attempts. Once the peer is up, a single transport attempt carries the event.
    EXPECT_TRUE(control->SendDesktopEvent("HOST1", "KD|65|"));
    EXPECT_EQ(rig.transport->attempts, 1);
    EXPECT_EQ(pauses, 4);
}
