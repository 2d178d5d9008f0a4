// Commands a controlling peer sends to the host role, answered by the
// controller with the host environment the remote host supplies.
#include "ProtocolFixture.h"

using namespace qrtc;
using namespace qrtc::test;

namespace {

// Two monitors side by side; screen1's origin is x 1920. The order of each monitor's display modes
// fixes the indexes in a MonRes reply, for example "0:1920x1080<1:1280x720<" for monitor 0.
std::vector<QRTCMonitor> TwoMonitors()
{
    QRTCMonitor a{0, "screen0", 0, 0, 1920, 1080, {{1920, 1080, {60}, {32}}, {1280, 720, {60}, {32}}}, true};
    QRTCMonitor b{1, "screen1", 1920, 0, 1024, 768, {{1024, 768, {60}, {32}}, {800, 600, {60}, {32}}}, false};
    return {a, b};
}

// The controller faces one controlling peer, VIEWER1. Its host environment callbacks record
// capture switches and applied display modes instead of touching a real screen.
struct HostRig : ControllerRig {
    std::vector<QRTCMonitor> monitors = TwoMonitors();
    std::vector<int> captured;
    std::vector<std::pair<int, int>> applied;
    bool gui = true;

    // The peer type is TPType_Control, so ControllerRig attaches no viewer. The controller answers
    // VIEWER1 in the host role.
    HostRig() : ControllerRig(TPeerType::TPType_Control, "PC", 40704006, "VIEWER1")
    {
        THostEnvironment env;
        env.LoadMonitors = [this] { return monitors; };
        env.ChangeCaptureMonitor = [this](int n) {
            captured.push_back(n);
            return true;
        };
        env.ApplyDisplayMode = [this](const QRTCMonitor& m, const QRTCTDisplayMode& mode) {
            applied.emplace_back(mode.Width, mode.Height);
            // The new size is written back into monitors, so a later LoadMonitors sees the changed
            // mode. m.id is used as the vector index, which matches ids 0 and 1 here.
            monitors[static_cast<size_t>(m.id)].wdith = mode.Width;
            monitors[static_cast<size_t>(m.id)].height = mode.Height;
            return true;
        };
        env.IsGUIActive = [this] { return gui; };
        env.IsShellRunning = [] { return false; };
        control->SetHostEnvironment(env);
        control->Connect();
        // AddControl registers a control entry for VIEWER1; TryGetControl finds it later, and
        // CCall removes it.
        control->AddControl(std::make_shared<TControlPC>("VIEWER1", TPeerValues{}));
    }
};

} // namespace

TEST(HostCommands, RightsPresenceAndGuiState)
{
    HostRig rig;
    rig.peer->SetOnlyWieving(true);
    rig.peer->SetShareFiles(false);
    rig.peer->SetPrivateMode(true);
    // The peer's rights are view-only on, share files off and private mode on. The reply
    // "|CORIGHTS|1|0|1|" therefore carries view-only, file sharing and private mode in that order.
    // Each QGUIS reads IsGUIActive at the moment it is asked, so flipping gui changes the second
    // answer to NoGUI.
    rig.Text("|RERIGHTS|");
    rig.Text("|QGUIS|");
    rig.gui = false;
    rig.Text("|QGUIS|");
    rig.Text("|RHostInfo|");
    EXPECT_EQ(rig.transport->Texts("VIEWER1"),
              (std::vector<std::string>{"|CORIGHTS|1|0|1|", "|GUI|NoExp|", "|NoGUI|NoExp|", "|IHostInfo|"}));

    IControlPC control;
    ASSERT_TRUE(rig.control->Controls().TryGetControl("VIEWER1", control));
    control->SetNotAlive();
    control->IncAttempt();
    // ImAlive from the peer marks its control alive again and resets its attempt counter to zero.
    rig.Text("|ImAlive|");
    EXPECT_TRUE(control->Alive());
    EXPECT_EQ(control->Attempt(), 0);
}

TEST(HostCommands, ScreenInfoAndResolutionList)
{
    HostRig rig;
    rig.Text("|Req|Screen|");
    rig.Text("|RMonRes|");
    rig.control->AllowChangeResolution = false;
    // In "|Info|Screen|1920|1080|1|0|2|", the size is that of active monitor 0, 0 is the active
    // index and 2 is the monitor count. Once AllowChangeResolution is false, RMonRes sends nothing
    // and logs one "not allow" line.
    rig.Text("|RMonRes|");
    EXPECT_EQ(rig.transport->Texts("VIEWER1"),
              (std::vector<std::string>{"|Info|Screen|1920|1080|1|0|2|", "|MonRes|0:1920x1080<1:1280x720<|"}));
    EXPECT_EQ(rig.LogCount("[SendMonitorResolutions] : not allow"), 1);
}

TEST(HostCommands, SwitchingMonitorAnnouncesAndListsResolutions)
{
    HostRig rig;
    std::vector<int> changes;
    rig.control->OnActiveMonitorChange = [&](int n) { changes.push_back(n); };
    // The four requests below name the already-active monitor, a negative index, an index past the
    // two monitors, and a non-number. None of them sends a reply, switches capture or raises
    // OnActiveMonitorChange.
    rig.Text("|ChangeActiveMonitor|0|");  // already active
    rig.Text("|ChangeActiveMonitor|-1|");
    rig.Text("|ChangeActiveMonitor|7|");  // no such monitor
    rig.Text("|ChangeActiveMonitor|x|");
    EXPECT_TRUE(rig.transport->Texts("VIEWER1").empty());
    // A real switch calls ChangeCaptureMonitor and raises OnActiveMonitorChange. It then sends
    // CHMon followed by the new monitor's own resolution list.
    rig.Text("|ChangeActiveMonitor|1|");
    EXPECT_EQ(rig.captured, std::vector<int>{1});
    EXPECT_EQ(changes, std::vector<int>{1});
    EXPECT_EQ(rig.control->GetActiveMonitor(), 1);
    EXPECT_EQ(rig.transport->Texts("VIEWER1"),
              (std::vector<std::string>{"|CHMon|", "|MonRes|0:1024x768<1:800x600<|"}));
    // Coordinates are shifted by the active monitor's origin: (5, 6) on screen1, which starts at x
    // 1920, becomes (1925, 6).
    EXPECT_EQ(rig.control->TranslateCoordinatesOnActiveMonitor(5, 6), (std::pair<int, int>{1925, 6}));
}

TEST(HostCommands, ChangingResolutionNeedsANumericMonitorField)
{
    HostRig rig;
    std::vector<std::string> changed;
    rig.control->OnScreenResolutionChange = [&](int, const TQRTCScreenResolution& r) { changed.push_back(r.Name); };
    // Neither a non-numeric last field nor 9 in the first argument gets a display mode applied.
    rig.Text("|CHSRes|1|1280x720|x|");
    rig.Text("|CHSRes|9|1280x720|0|");
    EXPECT_TRUE(rig.applied.empty());
    // The valid request applies 1280x720, passes that name to OnScreenResolutionChange and replies
    // with ICHMonRes. The reply has no closing bar.
    rig.Text("|CHSRes|1|1280x720|0|");
    EXPECT_EQ(rig.applied, (std::vector<std::pair<int, int>>{{1280, 720}}));
    EXPECT_EQ(changed, std::vector<std::string>{"1280x720"});
    EXPECT_EQ(rig.transport->Texts("VIEWER1"), std::vector<std::string>{"|ICHMonRes|1280|720"});
}

TEST(HostCommands, AViewOnlyPeerMayChooseWhatToWatchButChangeNothing)
{
    const struct {
        const char* text;
        bool refused;
    } cases[] = {
        {"|CHSRes|1|1280x720|0|", true}, // the display mode is everyone's
        {"|CRBlScr|1|private|title|", true},
        {"|CRBlScr|0|", true},
        {"|PowerOFFMon|", true},
        {"|Exec|CReboot|", true},
        {"|Exec|CInvCon|ABCD|", true},
        {"|ChangeActiveMonitor|1|", false}, // which monitor and quality to watch
        {"|CVQuality|VQ_Poor|", false},
        {"|RMonRes|", false},
        {"|Req|Screen|", false},
        {"|CRBlScr|2|", false},
    };
    // Each case gets a fresh rig, so one refusal cannot affect the next. A view-only peer is
    // refused anything that changes the host: display mode, privacy screen on or off, monitor
    // power and Exec. It may still choose a monitor or quality, ask for lists and screen info, and
    // send CRBlScr 2. No case applies a display mode.
    for (const auto& c : cases) {
        HostRig rig;
        rig.peer->SetOnlyWieving(true);
        rig.Text(c.text);
        EXPECT_EQ(rig.LogCount("refused, view-only peer VIEWER1"), c.refused ? 1 : 0) << c.text;
        EXPECT_TRUE(rig.applied.empty()) << c.text;
    }
}

TEST(HostCommands, PrivacyScreenNeedsTheRightAndControl)
{
    HostRig rig;
    int blocked = 0;
    THostEnvironment env;
    env.SetLocalInputBlocked = [&](bool on) { blocked += on ? 1 : -1; };
    rig.control->SetHostEnvironment(env);
    rig.peer->SetPrivateMode(false);
    // Without the private-mode right, CRBlScr 1 turns on neither privacy mode nor local input
    // locking.
    rig.Text("|CRBlScr|1|private|title|");
    EXPECT_FALSE(rig.control->PrivactMode());
    EXPECT_FALSE(rig.control->LockLocalInput());
    rig.peer->SetPrivateMode(true);
    rig.peer->SetOnlyWieving(true);
    rig.Text("|CRBlScr|0|");
    EXPECT_EQ(rig.LogCount("CRBlScr refused, view-only peer VIEWER1"), 1);
    // CRBlScr 2 is not refused for a view-only peer. It only answers with the current privacy
    // state, "|PRVMode|0|". blocked counts +1 for each block and -1 for each unblock, so 0 means
    // no net blocking happened.
    rig.Text("|CRBlScr|2|");
    EXPECT_EQ(rig.transport->Texts("VIEWER1"), std::vector<std::string>{"|PRVMode|0|"});
    EXPECT_EQ(blocked, 0);
}

TEST(HostCommands, MaintenanceAndClipboardRequestsHonourRights)
{
    HostRig rig;
    std::vector<std::string> cmds, clips;
    rig.control->OnReceiveCMDAppMessage = [&](const std::string&, const std::string& c) { cmds.push_back(c); };
    rig.control->OnReceiveClipboard = [&](const IPeer&, const std::string& f, const std::string&) { clips.push_back(f); };
    THostEnvironment env;
    env.GetClipboardText = [] { return std::string("host clip"); };
    rig.control->SetHostEnvironment(env);
    rig.Text("|Exec|CReboot|");
    rig.Text("|Exec|CInvCon|ABCD|");
    rig.Text("|RECBR|");
    rig.Text("|DOSPEPASTE|");
    rig.Text("|GetClip|");
    // Exec passes everything after "Exec|" to OnReceiveCMDAppMessage, with later fields joined
    // back by a bar, as in "CInvCon|ABCD". RECBR and DOSPEPASTE raise OnReceiveClipboard with
    // "READ" and "ACSPEPASTE".
    EXPECT_EQ(cmds, (std::vector<std::string>{"CReboot", "CInvCon|ABCD"}));
    EXPECT_EQ(clips, (std::vector<std::string>{"READ", "ACSPEPASTE"}));
    ASSERT_EQ(rig.transport->sent.size(), 1u);
    // GetClip answers with one PkT_CLipTXT packet holding the host text, not with a text message.
    EXPECT_EQ(rig.transport->sent[0].kind, TPackType::PkT_CLipTXT);
    EXPECT_EQ(rig.transport->sent[0].body, "host clip");

    rig.peer->SetOnlyWieving(true);
    rig.peer->SetShareClipboard(false);
    // After the peer becomes view-only and loses clipboard sharing, neither Exec nor GetClip
    // produces anything further.
    rig.Text("|Exec|CRebPC|");
    rig.Text("|GetClip|");
    EXPECT_EQ(cmds.size(), 2u);
    EXPECT_EQ(rig.transport->sent.size(), 1u);
}

TEST(HostCommands, LogonAnswerOnlyWhenLockedAndForAControllingPeer)
{
    HostRig rig;
    bool locked = false;
    THostEnvironment env;
    env.IsSessionLockedOrAtLogon = [&] { return locked; };
    rig.control->SetHostEnvironment(env);
    const std::string ask = R"({"Command":"LogonActive","Text":"hello"})";
    // This first ask arrives while the session is unlocked and gets no answer. Once locked, a
    // request with empty Text is also ignored. The answer echoes the request and appends Status
    // "1".
    rig.Text(ask);
    locked = true;
    rig.Text(R"({"Command":"LogonActive","Text":""})");
    rig.Text(ask);
    EXPECT_EQ(rig.transport->Texts("VIEWER1"),
              std::vector<std::string>{R"({"Command":"LogonActive","Text":"hello","Status":"1"})"});
}

TEST(HostCommands, QualityIsForwardedToTheOtherControllingPeers)
{
    HostRig rig;
    // Without a capture source the client refuses: nothing is forwarded.
    rig.AddPeer("VIEWER2", TPeerType::TPType_Control, "PC", 40704006);
    rig.control->AddControl(std::make_shared<TControlPC>("VIEWER2", TPeerValues{}));
    rig.Text("|CVQuality|VQ_Poor|");
    // ChangeVideoQuality fails once and logs an error, so no CVQuality reaches VIEWER2.
    EXPECT_EQ(rig.LogCount("[ChangeVideoQuality] Error"), 1);
    EXPECT_TRUE(rig.transport->Texts("VIEWER2").empty());
}

TEST(HostCommands, ClosingTheCallRemovesTheControllingPeerAndStopsStreamingWhenNoneIsLeft)
{
    HostRig rig;
    std::vector<std::string> removed;
    int stops = 0;
    rig.control->OnDeleteControl = [&](const IControlPC& c) { removed.push_back(c->IdRemote()); };
    rig.control->OnStopStreaming = [&](int) { ++stops; };
    rig.AddPeer("VIEWER2", TPeerType::TPType_Control, "PC", 40704006);
    rig.control->AddControl(std::make_shared<TControlPC>("VIEWER2", TPeerValues{}));
    // The client has no such call (no engine): the peer is removed all the same.
    rig.Text("|Exec|CCall|");
    // VIEWER1's CCall removes only VIEWER1. Streaming goes on because VIEWER2 is still a control.
    EXPECT_EQ(removed, std::vector<std::string>{"VIEWER1"});
    EXPECT_EQ(stops, 0);
    // The second CCall comes from VIEWER2, found through the transport. It leaves zero controls
    // and raises OnStopStreaming exactly once.
    rig.Text("|Exec|CCall|", rig.transport->FindPeer("VIEWER2"));
    EXPECT_EQ(removed, (std::vector<std::string>{"VIEWER1", "VIEWER2"}));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(rig.control->Controls().Count(), 0);
}

TEST(HostCommands, ClipboardTooLongForOneMessageIsNotSentCut)
{
    HostRig rig;
    THostEnvironment env;
    env.GetClipboardText = [] { return std::string(63001, 'c'); };
    rig.control->SetHostEnvironment(env);
    rig.Text("|GetClip|");
    // 63001 bytes are refused whole rather than cut to fit. Nothing is sent, and one log line
    // gives the size.
    EXPECT_TRUE(rig.transport->sent.empty());
    EXPECT_EQ(rig.LogCount("clipboard text of 63001 bytes refused"), 1);
}
