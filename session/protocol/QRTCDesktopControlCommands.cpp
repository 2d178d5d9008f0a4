// Text commands of both roles.
#include "session/protocol/QRTCDesktopControl.h"

#include "support/UNA_Events.h"

#include "session/protocol/QRTCCommandParser.h"
#include "session/engine/QRTCVideQualityParameters.h"

#include <set>

namespace qrtc {

namespace {

using una::Raise;

// Commands that end without the closing notice.
const std::set<std::string>& QuietCommands()
{
    // Matched exactly against the command name, which is the second piece of the text. Each CClose
    // variant has to be listed by itself because no prefix rule applies here.
    static const std::set<std::string> names{"ChangeActiveMonitor", "CHMon", "Req", "Info", "MonRes", "MonCHA",
                                             "HeartBeat", "NoGUI", "GUI", "QGUIS", "UAreFreezed", "CClose",
                                             "CCloseTU", "CCloseTR", "CCloseIS", "CCloseDS", "CCloseRS", "CCloseCI"};
    return names;
}

// Exact-name lookup. Both roles forward a match to OnFileCommand along with the whole raw text, so
// the file-transfer code parses its own pieces.
bool IsFileCommand(const std::string& name)
{
    static const std::set<std::string> names{
        "GListFile", "GListFileOO", "RFile", "FDeleted", "FsDeleted", "DFile", "MkDir", "DCreated", "SendMeFile",
        "SendMeDir", "ReceiveFile", "FileLocked", "InfoFile", "SendMeChunk", "Checkusum10OK", "FileComplete",
        "CheckingFile", "VerFFailed", "StopTransferFile", "IsVerifyEnded", "FileError", "SendFile", "ProgFile",
        "RCPFILE", "DropPath", "STDDFI", "STRECLI", "STCLFI", "CRMFTP", "CSMFTP", "AFTP", "ERFTP"};
    return names.count(name) != 0;
}

// A viewer status in which the host's heartbeat does not count as contact.
bool WaitingStatus(ViewerStatus s)
{
    return s == ViewerStatus::Freezed || s == ViewerStatus::TryToReconnect || s == ViewerStatus::DisconnectedToUpdate ||
           s == ViewerStatus::DisconnectedToRestart || s == ViewerStatus::DisconnectedToInstallService;
}

} // namespace

// Entry point for every text from a peer. A text that is empty or does not start with "|" is
// treated as a plain message. Otherwise it is split into pieces: "|Exec|CCall|" gives an empty
// piece 0, "Exec" as piece 1 (the name) and "CCall" as piece 2.
void TQRTCDesktopControl::HandleTextCommand(const IPeer& sender, const std::string& text)
{
    const std::string id = sender->Id();
    if (text.empty() || text[0] != '|') {
        RaisePeerEvent(id, TPerrEvent::TPE_Msg);
        return;
    }
    const TCommandPieces p(text);
    const std::string name = p.Text(1);
    try {
        // A sender of type TPType_Control is controlling this machine, so its commands go to the
        // host-role handler. Any other sender is a host, and its commands go to the viewer-role
        // handler.
        if (sender->GetPeerType() == TPeerType::TPType_Control)
            HandleHostCommand(sender, p, text);
        else
            HandleViewerCommand(sender, p, text);
    } catch (const std::exception& ex) {
        // Only the first 200 characters of the text are logged, so a huge command cannot flood the
        // log. After an exception, control still reaches the event below.
        LogRefusal("command-exception", "[ClientWebRTCReceiveData]: (" + text.substr(0, 200) + ") EX: " + ex.what());
    }
    // The message event is raised for every name not in QuietCommands. This includes unknown names
    // and commands whose handler threw.
    if (!QuietCommands().count(name))
        RaisePeerEvent(id, TPerrEvent::TPE_Msg);
}

// ---- viewer role: commands from the host -------------------------------------------

void TQRTCDesktopControl::HandleViewerCommand(const IPeer& sender, const TCommandPieces& p, const std::string& text)
{
    // Viewer role: each name is applied to the DView bound to the sender, if there is one. Names
    // not listed here do nothing.
    const std::string id = sender->Id();
    const std::string name = p.Text(1);
    if (name == "CORIGHTS") {
        HandleRights(sender, p);
    } else if (name == "HeartBeat") {
        HandleHeartBeat(sender, p);
    } else if (name == "ARUAL") {
        ResponceContactToHost(id);
    } else if (name == "GUI" || name == "NoGUI") {
        SetGUIState(id, name == "GUI");
    } else if (name == "PRVMode") {
        Log("[ClientWebRTCReceiveData] GC_PrivateMode " + p.Text(2));
        if (auto viewer = getViewer(id)) {
            // Only "0" or "1" change the private mode. Any other value is logged above and then
            // ignored.
            if (p.Text(2) == "0" || p.Text(2) == "1")
                viewer->PrivateModeEvent(p.Text(2) == "1");
        }
    } else if (name == "CHMon") {
        // Sets the changing-screen flag, which HandleMouse checks before touching the GUI state.
        // HandleScreenInfo clears the flag when the next screen info arrives.
        if (auto viewer = getViewer(id)) {
            viewer->SetChangingScreen(true);
            viewer->SetStatus(ViewerStatus::ChangingScreen);
            viewer->ResetDesktop();
            Log("[ClientWebRTCReceiveData ] ChangingScreen Received");
        }
    } else if (name == "Info") {
        if (p.Text(2) == "Screen")
            HandleScreenInfo(sender, p);
    } else if (name == "MonRes") {
        Log("[ClientWebRTCReceiveData]: GC_MonRES");
        HandleResolutionList(sender, p.Text(2));
    } else if (name == "MonCHA") {
        Log("[ClientWebRTCReceiveData]: GC_MonCHA");
        const int count = p.Int(2, 0), active = p.Int(3, 0);
        auto viewer = getViewer(id);
        // Missing numbers read as 0, so a bare "|MonCHA|" is dropped because the count is 0. For
        // example, count 2 with active 1 is accepted, while count 2 with active 2 is out of range
        // and dropped whole.
        if (viewer && count >= 1 && count <= kMaxMonitors && active >= 0 && active < count) {
            viewer->HostPC().num_monitor = count;
            viewer->SetActiveMonitor(active);
            viewer->OnReceiveMonitorsInfo(count, active, 0, 0);
            // The resolution list in piece 4 is read only when there are more than five pieces and
            // that piece is not empty.
            if (p.Count() > 5 && !p.Text(4).empty())
                HandleResolutionList(sender, p.Text(4));
        }
    } else if (name == "ICHMonRes") {
        const int width = p.Int(2, 0), height = p.Int(3, 0);
        // Both sides must lie in 1..kMaxScreenSide. A missing or zero size is ignored.
        if (width >= 1 && height >= 1 && width <= kMaxScreenSide && height <= kMaxScreenSide)
            if (auto viewer = getViewer(id))
                viewer->OnChangeMonitorResolution(width, height);
    } else if (name == "CHQUALITY") {
        // A name that VideoQualityFromName does not know gives an empty result and is ignored.
        if (const auto quality = VideoQualityFromName(p.Text(2)))
            if (auto viewer = getViewer(id))
                viewer->OnChangeVideoQuality(*quality);
    } else if (name == "Mouse") {
        if (p.Text(2) == "Position")
            HandleMouse(sender, p);
    } else if (name == "ACSPEPASTE") {
        Raise(OnReceiveClipboard, sender, "ACSPEPASTE", "");
    } else if (name == "RECBR") {
        // The remote's window was activated: it reads what we cached.
        Raise(OnReceiveClipboard, sender, "READ", "");
    } else if (name.rfind("CClose", 0) == 0) {
        HandleClose(sender, name);
    } else if (name == "IHostInfo") {
        if (auto viewer = getViewer(id))
            viewer->HostInfoAnswered();
    } else if (IsFileCommand(name)) {
        Raise(OnFileCommand, sender, name, text);
    }
    // Anything else: only the closing notice.
}

// Pieces 2 and 3 are the view-only and file-sharing flags. They are stored on both the DView and
// the peer object, so later host-side checks on the peer see the same rights.
void TQRTCDesktopControl::HandleRights(const IPeer& sender, const TCommandPieces& p)
{
    Log("[ClientWebRTCReceiveData]: GC_CORIGHTS RECIVED ");
    auto viewer = getViewer(sender->Id());
    if (!viewer) {
        LogError("[ClientWebRTCReceiveData]:GC_RIGHTS DView not found " + sender->Id());
        return;
    }
    const bool viewOnly = p.Flag(2);
    const bool shareFiles = p.Flag(3);
    viewer->SetOnlyViewing(viewOnly);
    sender->SetOnlyWieving(viewOnly);
    viewer->SetFileSharing(shareFiles);
    sender->SetShareFiles(shareFiles);
    // From five pieces on the private-mode right is read: "|CORIGHTS|1|0|"
    // (five pieces, the fourth empty) takes it away.
    if (p.Count() >= 5) {
        const bool privateMode = p.Flag(4);
        viewer->SetPrivateMode(privateMode);
        sender->SetPrivateMode(privateMode);
    }
    // The event takes the control right, which is the inverse of view-only, together with file
    // sharing.
    Raise(OnReceiveRigths, sender, !viewOnly, shareFiles);
}

void TQRTCDesktopControl::HandleHeartBeat(const IPeer& sender, const TCommandPieces& p)
{
    const std::string state = p.Text(2);
    Log("[ClientWebRTCReceiveData]: GC_CHeartBeat  " + state);
    auto viewer = getViewer(sender->Id());
    if (!viewer)
        return;
    // Binds the sender to a viewer that lost its peer, for example after ResetCalltoReconnect.
    if (!viewer->Peer())
        viewer->SetPeer(sender);
    // Any state other than "GUI" or "NoGUI" leaves the GUI flag as it is.
    if (state == "GUI" || state == "NoGUI") {
        const bool gui = state == "GUI";
        if (viewer->isRDPGUI() != gui)
            viewer->SetisRDPGUI(gui);
    }
    // While the viewer is frozen, reconnecting or waiting on a host restart, the heartbeat does
    // not refresh the last-contact time.
    if (!WaitingStatus(viewer->Status()))
        viewer->SetLastContact(m_deps.Now());
    // One attempt: the host's next heartbeat brings the next answer.
    SendTextOnce(sender->Id(), MakeCommand("ImAlive"));
}

void TQRTCDesktopControl::SetGUIState(const std::string& idPeer, bool isOn)
{
    try {
        if (auto viewer = getViewer(idPeer))
            if (viewer->isRDPGUI() != isOn)
                viewer->SetisRDPGUI(isOn);
    } catch (const std::exception& ex) {
        Log(std::string("[SetGUIState] EX ") + ex.what());
    }
}

// Piece layout: 3 and 4 are x and y (0 if missing), 5 is the cursor name, 6 the desktop state, 7
// the alt-keyboard flag, 8 caps lock and 10 the alpha cursor. Each later piece is read only when
// the count reaches it.
void TQRTCDesktopControl::HandleMouse(const IPeer& sender, const TCommandPieces& p)
{
    auto viewer = getViewer(sender->Id());
    if (!viewer)
        return;
    const int x = p.Int(3, 0), y = p.Int(4, 0);
    if (p.Count() > 5) {
        const std::string cursor = p.Text(5);
        // "CUSTOM", an empty name or the name already in use leaves the cursor unchanged.
        if (cursor != "CUSTOM" && !cursor.empty() && cursor != viewer->CursorName())
            viewer->SetStandardCursor(cursor);
    }
    viewer->SetCursorPosition(x, y);
    // During a monitor switch the desktop state in mouse packets is skipped, so the GUI flag is
    // not toggled mid-change.
    if (p.Count() > 6 && !viewer->ChangingScreen()) {
        const std::string desktop = p.Text(6);
        if (desktop == "NoGUI") {
            Log("[ClientWebRTCReceiveData]:GC_CMouse GC_CNoGUI");
            viewer->SetisRDPGUI(false);
        } else if (desktop == "GUI") {
            viewer->SetisRDPGUI(true);
        }
    }
    if (p.Count() >= 8)
        viewer->SetAltKeyboard(p.Flag(7));
    if (p.Count() >= 9)
        viewer->SetCapsLockActive(p.Flag(8));
    // This only ever sets the alpha cursor on. A false flag does not clear it.
    if (p.Count() >= 11 && p.Flag(10))
        viewer->SetAlpahScreenCursor(true);
}

// Scans the table for the first exact name match. A name beginning with CClose but absent from the
// table does nothing and is not logged.
void TQRTCDesktopControl::HandleClose(const IPeer& sender, const std::string& name)
{
    const std::string id = sender->Id();
    struct Close {
        const char* name;
        TReasonsToDisconnect reason;
        const char* received;
        const char* set;
    };
    // Each row holds a name, the reason passed to DisconnectedByTheHost, and its two log lines.
    // CCloseCI has no second line, which is checked before logging.
    static const Close kCloses[] = {
        {"CClose", TReasonsToDisconnect::toDisconnect, "[ClientWebRTCReceiveData]: ConnClose received",
         "[ClientWebRTCReceiveData]: DView control DisconnectedByTheHost"},
        {"CCloseTU", TReasonsToDisconnect::toUpdate, "[ClientWebRTCReceiveData]: ConnCloseTU received",
         "[ClientWebRTCReceiveData]: DView set DisconnectedToUpdate"},
        {"CCloseTR", TReasonsToDisconnect::toRestart, "[ClientWebRTCReceiveData]: ConnCloseTR received",
         "[ClientWebRTCReceiveData]: DView set Disconnected To Restart"},
        {"CCloseIS", TReasonsToDisconnect::toIstallService, "[ClientWebRTCReceiveData]: ConnCloseTR received",
         "[ClientWebRTCReceiveData]: DView set DisconnectedToInstallService"},
        {"CCloseDS", TReasonsToDisconnect::toChangeDisplaySettings,
         "[ClientWebRTCReceiveData]: GC_ConnCloseDS received",
         "[ClientWebRTCReceiveData]: DView set Disconnected To change display settings"},
        {"CCloseRS", TReasonsToDisconnect::toRestartSystem, "[ClientWebRTCReceiveData]: GC_ConnCloseDS received",
         "[ClientWebRTCReceiveData]: DView set Disconnected to restart system"},
        {"CCloseCI", TReasonsToDisconnect::toDisconnect, "[ClientWebRTCReceiveData]: GC_ConnCloseDS received",
         nullptr},
    };
    for (const auto& c : kCloses) {
        if (name != c.name)
            continue;
        Log(c.received);
        auto viewer = getViewer(id);
        if (!viewer) {
            Log("[ClientWebRTCReceiveData]: DView not found " + id);
            return;
        }
        const bool plainClose = name == "CClose";
        if (plainClose)
            Log("[ClientWebRTCReceiveData]: DView setting DisconnectedByTheHost");
        viewer->DisconnectedByTheHost(c.reason);
        if (c.set)
            Log(c.set);
        // Extra confirmation, logged only for a plain CClose that actually left the viewer in
        // DisconnectedByHost.
        if (plainClose && viewer->Status() == ViewerStatus::DisconnectedByHost)
            Log("[ClientWebRTCReceiveData]: DView set DisconnectedByTheHost");
        if (name == "CCloseTR")
            Log("[ClientWebRTCReceiveData]: DView setted");
        return;
    }
}

// ---- host role: commands from a controlling peer ----------------------------------------

void TQRTCDesktopControl::HandleHostCommand(const IPeer& sender, const TCommandPieces& p, const std::string& text)
{
    // Host role: the sender is a peer controlling this machine. The privileged actions are power,
    // reboot, update, privacy screen and display mode; they pass AllowedToControl before acting.
    const std::string id = sender->Id();
    const std::string name = p.Text(1);
    if (name == "ImAlive") {
        SetControlAlive(id);
    } else if (name == "IAMAL") {
        // The closing notice is the answer's event.
    } else if (name == "RERIGHTS") {
        if (!SendRigthsToControl(id, sender->GetOnlyWieving(), sender->GetShareFiles(), sender->GetPrivateMode()))
            Log("[ClientWebRTCOnStatusChanged] SENDING FAILS ");
    } else if (name == "Req") {
        if (p.Text(2) == "Screen") {
            const auto monitors = MonitorsSnapshot();
            const int active = GetActiveMonitor();
            int width = 0, height = 0;
            // If the active index falls outside the monitor list, the reply reports a size of 0x0.
            if (active >= 0 && active < static_cast<int>(monitors.size()))
                width = monitors[static_cast<size_t>(active)].wdith,
                height = monitors[static_cast<size_t>(active)].height;
            bool rdp = false;
            {
                std::lock_guard lock(m_settingsLock);
                rdp = m_env.RemoteDesktopSession;
            }
            // For example, "|Info|Screen|1920|1080|1|0|2|" is a 1920x1080 active monitor 0 out of
            // 2, not an RDP session. HandleScreenInfo on the viewer reads piece 5 as the session,
            // and 0 means RDP.
            SendText(id, MakeCommand("Info", {"Screen", std::to_string(width), std::to_string(height),
                                              rdp ? "0" : "1", std::to_string(active),
                                              std::to_string(monitors.size())}));
        }
    } else if (name == "RMonRes") {
        SendMonitorResolutions(id);
    } else if (name == "ChangeActiveMonitor") {
        // A negative or non-numeric index is ignored. Because force is false, asking for the
        // monitor already active does nothing.
        if (const auto n = ParseDecimal(p.Text(2)); n && *n >= 0)
            ChangeActiveMonitor(*n, false);
    } else if (name == "CHSRes") {
        HandleChangeResolution(sender, p);
    } else if (name == "CVQuality") {
        HandleChangeVideoQuality(sender, p.Text(2));
    } else if (name == "QGUIS") {
        SendGUIStatus(id);
    } else if (name == "UAreFreezed") {
        RestartStreaming();
    } else if (name == "RHostInfo") {
        SendHostInfo(id);
    } else if (name == "CRBlScr") {
        HandlePrivacyRequest(sender, p);
    } else if (name == "Exec") {
        const std::string sub = p.Text(2);
        if (sub == "CCall") {
            // This is the notice sent by CloseViewerCall and ResetCalltoReconnect on the other
            // side.
            ReqCloseCall(id);
        } else if (sub == "CAutoUpdate" || sub == "CReboot" || sub == "CRebPC") {
            if (AllowedToControl(sender, sub.c_str()))
                Raise(OnReceiveCMDAppMessage, id, sub);
        } else if (sub == "CInvCon") {
            if (AllowedToControl(sender, "CInvCon"))
                Raise(OnReceiveCMDAppMessage, id, "CInvCon|" + p.Text(3));
        }
    } else if (name == "PowerOFFMon" || name == "PowerONMon") {
        if (AllowedToControl(sender, name.c_str())) {
            // The callback is copied under m_settingsLock and called after the lock is released,
            // so the lock is not held during the outside call.
            std::function<void(bool)> power;
            {
                std::lock_guard lock(m_settingsLock);
                power = m_env.SetMonitorPower;
            }
            if (power)
                power(name == "PowerONMon");
        }
    } else if (name == "GetClip") {
        // The host's clipboard goes only to a peer allowed to share it.
        if (sender->GetShareClipboard()) {
            std::function<std::string()> read;
            {
                std::lock_guard lock(m_settingsLock);
                read = m_env.GetClipboardText;
            }
            // If there is no reader or the clipboard is empty, nothing is sent.
            const std::string clip = read ? read() : std::string();
            if (!clip.empty()) {
                uint64_t channel = 0;
                SecureSendPackToPeer(id, TPackType::PkT_CLipTXT, {}, channel, false, clip);
            }
        }
    } else if (name == "GetClipHDROP") {
        Log("[ClientWebRTCReceiveData]: idPeer: " + id);
    } else if (name == "RECBR") {
        Raise(OnReceiveClipboard, sender, "READ", "");
    } else if (name == "DOSPEPASTE") {
        Raise(OnReceiveClipboard, sender, "ACSPEPASTE", "");
    } else if (IsFileCommand(name)) {
        Raise(OnFileCommand, sender, name, text);
    }
}

// On the main thread the work moves to a receive thread. The task holds only a weak pointer, so it
// does nothing if this object is gone by then. The last flag is true when at most one control
// remains.
void TQRTCDesktopControl::ReqCloseCall(const std::string& idPeer)
{
    if (m_deps.IsMainThread()) {
        std::weak_ptr<TQRTCDesktopControl> weak = weak_from_this();
        SpawnReceiveThread([weak, idPeer] {
            if (auto self = weak.lock())
                self->ReqCloseCall(idPeer);
        });
        return;
    }
    auto client = m_client.lock();
    const bool last = m_controls.Count() <= 1;
    // If CloseCall succeeds, the control stays listed and is only marked disconnected. Otherwise
    // it is removed here and the removal handling runs.
    if (client && client->CloseCall(idPeer, last)) {
        m_controls.WithControl(idPeer, [](TControlPC& c) { c.SetDisconnected(true); });
        return;
    }
    Log("[ReqCloseCall] peer not found " + idPeer);
    if (IControlPC removed = m_controls.RemoveById(idPeer)) {
        removed->SetDisconnected(true);
        Log("[ReqCloseCall] DoOnRemoveControl");
        DoOnRemoveControl(removed);
    }
}

void TQRTCDesktopControl::DoOnRemoveControl(const IControlPC& removed)
{
    // Streaming stops only when no control is left. The delete event is raised in either case.
    if (m_controls.Count() == 0) {
        Log("[DoOnRemoveControl]: StopStreaming ");
        StopStreaming();
    }
    Raise(OnDeleteControl, removed);
}

void TQRTCDesktopControl::CheckPrivacyScreenStatus()
{
    auto client = m_client.lock();
    if (!client)
        return;
    const bool shown = client->GetBlackScreenStatus();
    // exchange returns the previous status, so the controllers are told only when it changes. For
    // example, previous false and now true differ, so the status is sent.
    if (shown == m_privactMode.exchange(shown))
        return;
    Log(std::string("[ClientWebRTCRenderFrame] _PrivactMode Status changed to ") + (shown ? "1" : "0"));
    SendPrivateModeStatusToControls();
}

// Mode "2" only reports the current privacy status and needs no control right. "0" and "1" turn
// the screen off or on. Pieces 3 and 4 are passed to ActivateBlackScreen.
void TQRTCDesktopControl::HandlePrivacyRequest(const IPeer& sender, const TCommandPieces& p)
{
    const std::string mode = p.Text(2);
    auto client = m_client.lock();
    if (mode == "2") {
        Log("[ClientWebRTCReceiveData] SendPrivateModeStatus ");
        SendText(sender->Id(), MakeCommand("PRVMode", {m_privactMode ? "1" : "0"}));
        return;
    }
    if (mode != "0" && mode != "1")
        return;
    // Turning the privacy screen on or off is a control action.
    if (!AllowedToControl(sender, "CRBlScr"))
        return;
    if (mode == "0") {
        Log("[ClientWebRTCReceiveData] DeActivateBlackScreen ");
        if (client)
            client->DeActivateBlackScreen();
        Log("[ClientWebRTCReceiveData] UnSetLockLocalInput ");
        // Local input is unlocked even when there is no client to deactivate the screen.
        SetLockLocalInput(false);
        return;
    }
    if (!sender->GetPrivateMode()) {
        Log("[ClientWebRTCReceiveData] ActivateBlackScreen refused, no private-mode right " + sender->Id());
        return;
    }
    Log("[ClientWebRTCReceiveData] ActivateBlackScreen ");
    // The status reported is the screen's, not the request's: the check on
    // the next captured frame notices the change and tells every controller.
    if (!client || !client->ActivateBlackScreen(p.Text(3), p.Text(4))) {
        LogError("[ClientWebRTCReceiveData] ActivateBlackScreen failed");
        return;
    }
    Log("[ClientWebRTCReceiveData] SetLockLocalInput ");
    SetLockLocalInput(true);
}

} // namespace qrtc
