// Commands a host sends to the viewer: rights, heartbeat, privacy, screen
// and resolution information, quality, cursor, closing.
#include "ProtocolFixture.h"

using namespace qrtc;
using namespace qrtc::test;

TEST(ViewerCommands, RightsSetViewerAndPeer)
{
    ControllerRig rig;
    std::vector<std::pair<bool, bool>> raised;
    rig.control->OnReceiveRigths = [&](const IPeer&, bool control, bool files) { raised.emplace_back(control, files); };
    // The callback receives control as the opposite of viewing-only. "1|1" gives (false, true),
    // and the later "0|0" gives (true, false).
    rig.Text("|CORIGHTS|1|1|1|");
    EXPECT_TRUE(rig.viewer->onlyViewing);
    EXPECT_TRUE(rig.viewer->fileSharing);
    EXPECT_TRUE(rig.viewer->privateMode);
    EXPECT_TRUE(rig.peer->GetOnlyWieving());
    EXPECT_TRUE(rig.peer->GetPrivateMode());
    rig.Text("|CORIGHTS|0|0|");
    EXPECT_FALSE(rig.viewer->onlyViewing);
    EXPECT_EQ(raised, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));

    // Rights for an id without a viewer component are dropped.
    rig.control->RemoveViewer("HOST1");
    // Once the component is removed, the same message raises nothing, leaves the count at two, and
    // logs the missing id once.
    rig.Text("|CORIGHTS|1|1|1|");
    EXPECT_EQ(raised.size(), 2u);
    EXPECT_EQ(rig.LogCount("[ClientWebRTCReceiveData]:GC_RIGHTS DView not found HOST1"), 1);
}

TEST(ViewerCommands, PrivateModeRightIsReadFromFivePiecesOn)
{
    const struct {
        const char* text;
        bool privateMode; // held before it
        bool expected;
    } cases[] = {
        {"|CORIGHTS|0|1|1|", false, true},
        {"|CORIGHTS|0|1|0|", true, false},
        {"|CORIGHTS|0|1|", true, false}, // five pieces, the fourth empty
        {"|CORIGHTS|0|1", true, true},   // four pieces: not carried
    };
    // Each case uses a fresh rig with privacy preset on both the viewer and the peer. A message
    // that does not carry the right must leave that preset as it was.
    for (const auto& c : cases) {
        ControllerRig rig;
        rig.viewer->privateMode = c.privateMode;
        rig.peer->SetPrivateMode(c.privateMode);
        rig.Text(c.text);
        EXPECT_EQ(rig.viewer->privateMode, c.expected) << c.text;
        EXPECT_EQ(rig.peer->GetPrivateMode(), c.expected) << c.text;
    }
}

TEST(ViewerCommands, HeartBeatIsAnsweredOnceAndStampsContactUnlessWaiting)
{
    ControllerRig rig;
    // One refusal swallows the only attempt. The answer is lost, not retried, and no text is
    // recorded.
    rig.transport->refuseNext = 1; // a lost answer is not repeated
    rig.viewer->rdpGui = true;
    // The first heartbeat binds the peer, clears the GUI flag for NoGUI, and stamps contact with
    // the fake clock's current time.
    rig.Text("|HeartBeat|NoGUI|");
    EXPECT_EQ(rig.transport->attempts, 1);
    EXPECT_TRUE(rig.transport->Texts("HOST1").empty());
    EXPECT_FALSE(rig.viewer->rdpGui);
    EXPECT_EQ(rig.viewer->peer, rig.peer); // bound on the first heartbeat
    EXPECT_EQ(rig.viewer->LastContact(), rig.clock.Now());

    const auto before = rig.viewer->LastContact();
    rig.clock.Sleep(std::chrono::seconds(5));
    // While reconnecting, the heartbeat is still answered and sets the GUI flag. Contact stays at
    // its old time even though five seconds passed.
    rig.viewer->status = ViewerStatus::TryToReconnect;
    rig.Text("|HeartBeat|GUI|");
    EXPECT_EQ(rig.transport->Texts("HOST1"), std::vector<std::string>{"|ImAlive|"});
    EXPECT_EQ(rig.viewer->LastContact(), before);
    EXPECT_TRUE(rig.viewer->rdpGui);
    EXPECT_EQ(rig.Notices(), 0u); // "HeartBeat" ends without a notice
}

TEST(ViewerCommands, PresenceGuiAndPrivacy)
{
    ControllerRig rig;
    // "ARUAL" is answered with "|IAMAL|", the only text this test sends. The two privacy commands
    // set the event to true and then false.
    rig.Text("|ARUAL|");
    rig.Text("|NoGUI|NoExp|");
    EXPECT_FALSE(rig.viewer->rdpGui);
    rig.Text("|GUI|Exp|");
    EXPECT_TRUE(rig.viewer->rdpGui);
    rig.Text("|PRVMode|1|");
    EXPECT_EQ(rig.viewer->privateModeEvent, true);
    rig.Text("|PRVMode|0|");
    EXPECT_EQ(rig.viewer->privateModeEvent, false);
    EXPECT_EQ(rig.transport->Texts("HOST1"), std::vector<std::string>{"|IAMAL|"});
    // "ARUAL" and "PRVMode" end with a notice, "GUI"/"NoGUI" do not.
    EXPECT_EQ(rig.Notices(), 3u);
}

TEST(ViewerCommands, ScreenInfoAndMonitorChange)
{
    ControllerRig rig;
    // Changing monitor marks the screen as changing until the next screen info clears that flag
    // and sets monitorChanged.
    rig.Text("|CHMon|");
    EXPECT_TRUE(rig.viewer->changingScreen);
    EXPECT_EQ(rig.viewer->status, ViewerStatus::ChangingScreen);
    EXPECT_EQ(rig.viewer->resetDesktop, 1);
    // This becomes width 1920, height 1080, active monitor 1 and one monitorsInfo entry {2, 1,
    // 1920, 1080}.
    rig.Text("|Info|Screen|1920|1080|0|1|2|");
    EXPECT_TRUE(rig.viewer->rdpSession);
    EXPECT_EQ(rig.viewer->activeMonitor, 1);
    EXPECT_EQ(rig.viewer->monitorsInfo, (std::vector<std::vector<int>>{{2, 1, 1920, 1080}}));
    EXPECT_EQ(rig.viewer->width, 1920);
    EXPECT_EQ(rig.viewer->height, 1080);
    EXPECT_FALSE(rig.viewer->changingScreen);
    EXPECT_TRUE(rig.viewer->monitorChanged);

    // A MAC host's screen size does not become the resolution.
    ControllerRig mac(TPeerType::TPType_Host, "MAC");
    mac.Text("|Info|Screen|2560|1600|1|0|1|");
    EXPECT_EQ(mac.viewer->width, 0);
    EXPECT_FALSE(mac.viewer->rdpSession);
    EXPECT_EQ(mac.viewer->monitorsInfo.size(), 1u);

    // The monitor count becomes 3 and the active monitor 2. An entry with zero size, {3, 2, 0, 0},
    // is appended.
    rig.Text("|MonCHA|3|2|");
    EXPECT_EQ(rig.viewer->host.num_monitor, 3);
    EXPECT_EQ(rig.viewer->activeMonitor, 2);
    EXPECT_EQ(rig.viewer->monitorsInfo.back(), (std::vector<int>{3, 2, 0, 0}));
    // A trailing resolution piece replaces the whole resolution list.
    rig.Text("|MonCHA|2|0|0:800x600<|");
    EXPECT_EQ(rig.viewer->resolutions, (std::vector<TQRTCScreenResolution>{{"0", "800x600"}}));
}

TEST(ViewerCommands, ResolutionListEntries)
{
    ControllerRig rig;
    // Entries are split on "<" and then on ":". The empty piece after the final "<" is logged once
    // and skipped.
    rig.Text("|MonRes|0:800x600<1:1024x768<2:1920x1080<|");
    EXPECT_EQ(rig.viewer->resolutions,
              (std::vector<TQRTCScreenResolution>{{"0", "800x600"}, {"1", "1024x768"}, {"2", "1920x1080"}}));
    EXPECT_EQ(rig.LogCount("[ClientWebRTCReceiveData]: detMonREs l "), 1); // the empty piece after the last "<"
    // "0:" has an empty name, "a:b:c" has three parts and "junk" has none. With no usable entry
    // the old list stays, and the empty result is logged.
    rig.Text("|MonRes|0:<a:b:c<junk<|");
    EXPECT_EQ(rig.viewer->resolutions.size(), 3u); // nothing usable: the list stays
    EXPECT_EQ(rig.LogCount("[ClientWebRTCReceiveData]:LSCRSett void "), 1);
    // Thousands of odd entries from a hostile remote: a few lines, then their count.
    std::string many = "|MonRes|0:800x600<";
    // One good entry followed by 3000 bad ones. The good entry alone becomes the list, and logging
    // is capped at a few lines plus one summary.
    for (int i = 0; i < 3000; ++i)
        many += "x:y:z<";
    rig.Text(many + "|");
    EXPECT_EQ(rig.viewer->resolutions, (std::vector<TQRTCScreenResolution>{{"0", "800x600"}}));
    EXPECT_EQ(rig.LogCount("[ClientWebRTCReceiveData]: detMonREs l "), 1 + 4 + 4);
    EXPECT_EQ(rig.LogCount("more not logged"), 1);
}

TEST(ViewerCommands, NewSizeAndQuality)
{
    ControllerRig rig;
    // Only a width and height that are both present and positive are taken. A missing final "|" is
    // accepted, but a zero width or an absent height is not.
    rig.Text("|ICHMonRes|1280|720");
    rig.Text("|ICHMonRes|0|720");
    rig.Text("|ICHMonRes|1280|");
    EXPECT_EQ(rig.viewer->resolutionChanges, (std::vector<std::pair<int, int>>{{1280, 720}}));
    rig.Text("|CHQUALITY|VQ_Lower|");
    rig.Text("|CHQUALITY|VQ_Best|");
    // Of the three, only the exact name VQ_Lower is recorded. VQ_Best and the lower-case command
    // leave the list unchanged.
    rig.Text("|chquality|VQ_Ultra|"); // names are case-sensitive
    EXPECT_EQ(rig.viewer->qualities, std::vector<::TQRTCVideoQualty>{::TQRTCVideoQualty::VQ_Lower});
}

TEST(ViewerCommands, CursorPositionAndKeyboardState)
{
    ControllerRig rig;
    // The pieces give x, y, the cursor name and the GUI flag.
    rig.Text("|Mouse|Position|10|20|IBEAM|GUI|");
    EXPECT_EQ(rig.viewer->cursorX, 10);
    EXPECT_EQ(rig.viewer->cursorName, "IBEAM");
    rig.viewer->altKeyboard = rig.viewer->capsLock = true;
    // With seven pieces, CUSTOM does not replace the cursor name. NoGUI clears the GUI flag, and
    // the absent keyboard pieces leave both keyboard flags set.
    rig.Text("|Mouse|Position|30|40|CUSTOM|NoGUI"); // seven pieces
    EXPECT_EQ(rig.viewer->cursorY, 40);
    EXPECT_EQ(rig.viewer->cursorName, "IBEAM");
    EXPECT_FALSE(rig.viewer->rdpGui);
    EXPECT_TRUE(rig.viewer->altKeyboard);
    EXPECT_TRUE(rig.viewer->capsLock);
    // The two trailing zeros clear the alternate-keyboard and caps-lock flags.
    rig.Text("|Mouse|Position|1|2|ARROW|GUI|0|0|");
    EXPECT_FALSE(rig.viewer->altKeyboard);
    EXPECT_FALSE(rig.viewer->capsLock);
    // A Move command does not change the viewer's cursor position, so x stays 1.
    rig.Text("|Mouse|Move|5|5|");
    EXPECT_EQ(rig.viewer->cursorX, 1);
}

TEST(ViewerCommands, ClosingCommandsPassTheirReason)
{
    ControllerRig rig;
    // Each closing command hands its reason to the component. CCloseCI yields toDisconnect, the
    // same as CClose.
    for (const char* c : {"CClose", "CCloseTU", "CCloseTR", "CCloseIS", "CCloseDS", "CCloseRS", "CCloseCI"})
        rig.Text(std::string("|") + c + "|");
    using R = TReasonsToDisconnect;
    EXPECT_EQ(rig.viewer->closes, (std::vector<R>{R::toDisconnect, R::toUpdate, R::toRestart, R::toIstallService,
                                                  R::toChangeDisplaySettings, R::toRestartSystem, R::toDisconnect}));
    EXPECT_EQ(rig.Notices(), 0u);
}

TEST(ViewerCommands, NoticesAndHostOnlyCommandsDoNothingOnTheViewer)
{
    ControllerRig rig;
    std::vector<std::string> cmds, clips;
    // Plain text and malformed JSON both count as notices.
    rig.control->OnReceiveCMDAppMessage = [&](const std::string&, const std::string& c) { cmds.push_back(c); };
    rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string&) { clips.push_back(f); };
    rig.Text("just a notice");
    rig.Text("{not json");
    EXPECT_EQ(rig.Notices(), 2u);
    // A host cannot make the viewer act as a controlled computer.
    for (const char* hostOnly : {"|GetClip|", "|Exec|CReboot|", "|CRBlScr|1|m|t|", "|RERIGHTS|", "|Req|Screen|",
                                 "|RMonRes|", "|QGUIS|", "|DOSPEPASTE|"})
        rig.Text(hostOnly);
    EXPECT_TRUE(cmds.empty());
    EXPECT_TRUE(clips.empty());
    EXPECT_TRUE(rig.transport->sent.empty());
    // The remote reads our cached clipboard when its window is activated.
    rig.Text("|ACSPEPASTE|");
    rig.Text("|RECBR|");
    EXPECT_EQ(clips, (std::vector<std::string>{"ACSPEPASTE", "READ"}));
    EXPECT_TRUE(rig.transport->sent.empty());
}

TEST(ViewerCommands, LogonTextKeptOnlyFromTheAnswerToTheTextSentLast)
{
    ControllerRig rig;
    // Nothing sent: an answer is not taken.
    rig.Text(R"({"Command":"LogonActive","Text":"secret","Status":"1"})");
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "");
    rig.control->SendLogonInfoStatusMessage(rig.peer->Id(), "old");
    rig.control->SendLogonInfoStatusMessage(rig.peer->Id(), "secret");
    // "secret" was sent last, but Status "0" rejects it.
    rig.Text(R"({"Command":"LogonActive","Text":"secret","Status":"0"})");
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "");
    // Status is "1" but "old" was not the text sent last, so the answer is rejected.
    rig.Text(R"({"Command":"LogonActive","Text":"old","Status":"1"})");
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "");
    rig.Text(R"({"Command":"LogonActive","Text":"secret","Status":"1"})");
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "secret");
    // A new clipboard from the operator makes it stale at once.
    rig.control->ForgetClipboardOnLogon();
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "");
    rig.Text(R"({"Command":"LogonActive","Text":"secret","Status":"1"})");
    EXPECT_EQ(rig.control->ClipboardOnLogon(), "");
    // The logon text never reaches the log.
    EXPECT_EQ(rig.LogCount("secret"), 0);
}

TEST(ViewerRequests, ConnectedRequestsInTheDefinedOrder)
{
    struct Case {
        const char* device;
        const char* own;
        std::vector<std::string> texts;
    } cases[] = {
        {"PC", "WIN", {"|RERIGHTS|", "|CRBlScr|2|", "|RMonRes|"}},
        {"MAC", "WIN", {"|RERIGHTS|", "|RMonRes|", "|CVQuality|VQ_Medium|"}},
        {"AND", "WIN", {"|RMonRes|", "|CVQuality|VQ_Medium|"}},
        {"AND", "LNX", {"|RERIGHTS|", "|RMonRes|", "|CVQuality|VQ_Medium|"}},
    };
    // PC gets rights, the blank-screen request and resolutions. MAC drops the blank-screen request
    // and adds quality. An Android host with a "WIN" viewer gets no rights request, but with "LNX"
    // it does.
    for (const auto& c : cases) {
        ControllerRig rig(TPeerType::TPType_Host, c.device);
        rig.control->SendConnectedRequests("HOST1", c.own, ::TQRTCVideoQualty::VQ_Medium);
        EXPECT_EQ(rig.transport->Texts("HOST1"), c.texts) << c.device << " " << c.own;
    }
    ControllerRig rig;
    rig.viewer->activeMonitor = 1;
    // Asking for the monitor already active, or for quality VQ_NONE, returns false and sends
    // nothing. Only the three expected texts go out.
    EXPECT_FALSE(rig.control->RequestChangetActiveMonitor("HOST1", 1));
    EXPECT_TRUE(rig.control->RequestChangetActiveMonitor("HOST1", 0));
    EXPECT_TRUE(rig.control->ChangeScreenResolution("HOST1", {"2", "1920x1080"}));
    EXPECT_FALSE(rig.control->SendChangeVideoQuality("HOST1", ::TQRTCVideoQualty::VQ_NONE));
    EXPECT_TRUE(rig.control->RequestInfoMonitor("HOST1"));
    EXPECT_EQ(rig.transport->Texts("HOST1"),
              (std::vector<std::string>{"|ChangeActiveMonitor|0|", "|CHSRes|2|1920x1080|1|", "|Req|Screen|"}));
    rig.control->SetPassword("pw-not-logged");
    rig.control->SendLoginCMD("HOST1", "user", "pw-not-logged");
    // The password passed to both calls never appears in the log.
    EXPECT_EQ(rig.LogCount("pw-not-logged"), 0);
}

TEST(ConnectionState, EngineStatesMapToThePeerAndMobileHostsEndTheSession)
{
    struct Case {
        TWebrtcState state;
        TPeerConnectionStatus status;
    } cases[] = {
        {TWebrtcState::CHECKING, TPeerConnectionStatus::pcCHECKING},
        {TWebrtcState::CLOSED, TPeerConnectionStatus::pcCLOSED},
        {TWebrtcState::COMPLETED, TPeerConnectionStatus::pcCOMPLETED},
        {TWebrtcState::CONNECTING, TPeerConnectionStatus::pcCONNECTING},
        {TWebrtcState::CONNECTED, TPeerConnectionStatus::pcCONNECTED},
        {TWebrtcState::DISCONNECTED, TPeerConnectionStatus::pcDISCONNECTED},
        {TWebrtcState::FAILED, TPeerConnectionStatus::pcFAILED},
        {TWebrtcState::RNEW, TPeerConnectionStatus::pcNEW},
    };
    ControllerRig rig;
    std::vector<TPeerConnectionStatus> raised;
    rig.control->OnPeerConnectionStatusChange = [&](const std::string& id, TPeerConnectionStatus s) {
        EXPECT_EQ(id, "HOST1");
        raised.push_back(s);
    };
    // Each engine state must reach the peer record and the callback with the peer's id. After all
    // eight, the viewer is bound and connectionFailed stands at 1.
    for (const auto& c : cases) {
        rig.client->DoStatusChanged(rig.peer, c.state);
        EXPECT_EQ(rig.peer->GetConnectionStatus(), c.status);
        EXPECT_EQ(raised.back(), c.status);
    }
    EXPECT_EQ(rig.viewer->peer, rig.peer);
    EXPECT_TRUE(rig.viewer->closes.empty()); // a desktop host is left to the watchdog
    EXPECT_EQ(rig.viewer->connectionFailed, 1);

    // For a mobile host, both DISCONNECTED and CLOSED close the viewer, giving two closes.
    for (const char* mobile : {"IOS", "AND"}) {
        ControllerRig m(TPeerType::TPType_Host, mobile);
        m.client->DoStatusChanged(m.peer, TWebrtcState::DISCONNECTED);
        m.client->DoStatusChanged(m.peer, TWebrtcState::CLOSED);
        EXPECT_EQ(m.viewer->closes.size(), 2u) << mobile;
    }
}

namespace qrtc::test {

// The viewer's call operations: a close from the host passes its reason; a
// reset sends "|Exec|CCall|" at most once (no retry), unbinds the peer and
// is never reported as done; a close sends it with retries and removes the
// viewer component even when the client has no call to close.
TEST(ViewerCalls, HostCloseResetAndCloseCall)
{
    ControllerRig rig;
    rig.viewer->SetPeer(rig.peer);
    rig.control->HostCloseConnection("HOST1", TReasonsToDisconnect::toRestart);
    // An unknown id closes nothing and logs the missing viewer once.
    rig.control->HostCloseConnection("NOPE", TReasonsToDisconnect::toRestart);
    EXPECT_EQ(rig.viewer->closes, std::vector<TReasonsToDisconnect>{TReasonsToDisconnect::toRestart});
    EXPECT_EQ(rig.LogCount("DView not found NOPE"), 1);

    // The single "|Exec|CCall|" attempt is refused, so the reset returns false, records no text
    // and still unbinds the peer.
    rig.transport->refuseNext = 1;
    EXPECT_FALSE(rig.control->ResetCalltoReconnect("HOST1", true));
    EXPECT_EQ(rig.transport->attempts, 1);
    EXPECT_TRUE(rig.transport->Texts("HOST1").empty());
    EXPECT_FALSE(rig.viewer->Peer());
    EXPECT_FALSE(rig.control->ResetCalltoReconnect("NOPE", true));
    EXPECT_EQ(rig.LogCount("[ResetCalltoReconnect]: Perr NOPE not found"), 1);

    // Two refusals precede acceptance, so the close text is sent once. The removed viewer is
    // returned, and "not done" is logged.
    rig.transport->refuseNext = 2;
    EXPECT_EQ(rig.control->CloseViewerCall("HOST1", true), rig.viewer);
    EXPECT_EQ(rig.transport->Texts("HOST1"), std::vector<std::string>{"|Exec|CCall|"});
    EXPECT_EQ(rig.LogCount("[CloseCall]: not done HOST1"), 1);
    EXPECT_FALSE(rig.control->getViewer("HOST1"));
    // The viewer is already removed, so a second close returns a null viewer.
    EXPECT_FALSE(rig.control->CloseViewerCall("HOST1", true));
}

} // namespace qrtc::test
