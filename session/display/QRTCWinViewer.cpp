/*
 * Drives one remote viewing session. The engine thread hands frames to DeliverFrame, which resets
 * the watchdog's counters, adopts the peer, resizes the panel to the frame and passes the frame
 * through SetFrame, which switches the status to Connected on the first one. The status itself
 * lives in the panel: SetStatus lets OnStatusChanging veto a change and stops the connection clock
 * when the status screen says so, while SetFrame restarts it. Requests to the remote side go
 * through the weakly held desktop control and return false once it is gone. Strings, peer, host
 * record and clock fields are guarded by m_lock; flags are atomics.
 */
#include "session/display/QRTCWinViewer.h"

#include "session/QRTCTxtFileLog.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/engine/RTCTPeerClass.h"
#include "app/UN_GlobalVars.h"
#include "session/protocol/QRTCDesktopControl.h"

namespace {
// These are the host-initiated disconnections that show their own screen; frames arriving in them
// are dropped so the message stays up.
bool IgnoresFrames(ViewerStatus s)
{
    using S = ViewerStatus;
    return s == S::DisconnectedByHost || s == S::DisconnectedToUpdate || s == S::DisconnectedToRestart ||
           s == S::DisconnectedToInstallService || s == S::DisconnectedToChangeDisplaySettings;
}
} // namespace

TQRTCWinViewer::TQRTCWinViewer(IRenderPanel* panel, Clock clock)
    : m_panel(panel), m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
    if (m_panel) {
        // The lambda holds the raw panel pointer, so the panel must outlive any cursor change.
        m_cursor->OnChanged = [panel] { panel->CursorChanged(); };
        m_panel->SetRemoteCursor(m_cursor);
    }
}

void TQRTCWinViewer::SetCursorPosition(int x, int y)
{
    std::string device;
    {
        std::lock_guard lock(m_lock);
        // Only the device string is copied under the lock, so the cursor calls below run without
        // holding it.
        device = m_host.device;
    }
    if (device.empty())
        device = GV_Device.empty() ? "PC" : GV_Device;
    m_cursor->SetRemoteIsPC(device == "PC");
    m_cursor->SetPosition(x, y);
}

void TQRTCWinViewer::SetStandardCursor(const std::string& name)
{
    m_cursor->SetStandard(name);
}

void TQRTCWinViewer::SetCustomCursor(const std::string& name, int hotX, int hotY, const std::string& png)
{
    // CheckCursorPng runs only when SetCustom fails, and a refusal is logged only when that check
    // also fails.
    if (!m_cursor->SetCustom(png, hotX, hotY) && CheckCursorPng(png) != TCursorImageCheck::Ok)
        Log("[SetCustomCursor] image refused (" + name + ", " + std::to_string(png.size()) + " bytes)", true);
}

void TQRTCWinViewer::SetIntegerScaling(bool on)
{
    m_integerScaling = on;
    if (m_panel) {
        m_panel->ChangeIntegerScaling(on);
        m_panel->RequestRelayout();
    }
}

void TQRTCWinViewer::SetPeer(const qrtc::IPeer& peer)
{
    std::lock_guard lock(m_lock);
    m_peer = peer;
}

qrtc::IPeer TQRTCWinViewer::GetPeer() const
{
    std::lock_guard lock(m_lock);
    return m_peer;
}

std::string TQRTCWinViewer::IdRemoteHost() const
{
    std::lock_guard lock(m_lock);
    return m_id;
}

void TQRTCWinViewer::Connect(const std::string& idRemote, ViewerStatus status)
{
    {
        std::lock_guard lock(m_lock);
        // The id is stored before SetStatus and StartWatchdog, because the logging, the watchdog
        // and the requests all read it.
        m_id = idRemote;
    }
    m_closing = false;
    SetStatus(status);
    StartWatchdog();
}

void TQRTCWinViewer::Disconnect()
{
    // Closing is set before deactivation so the rest of the viewer can tell a deliberate end from
    // a lost connection.
    m_closing = true;
    SetActive(false);
    std::lock_guard lock(m_lock);
    m_clockRunning = false;
    // The banked time is cleared, so a later Connect starts counting from zero.
    m_connectedSeconds = 0;
}

ViewerStatus TQRTCWinViewer::Status() const
{
    return m_panel ? m_panel->CurrentStatus() : ViewerStatus::Unknow;
}

void TQRTCWinViewer::SetStatus(ViewerStatus value)
{
    if (!m_panel) {
        Log("[SetStatus] :_D2DPanel nil ", true);
        return;
    }
    bool reconnected = false;
    switch (value) {
    case ViewerStatus::Connected:
        m_reconnectAttempt = 0;
        // exchange(false) makes the reconnection follow-up run once per
        // TryToReconnect-to-Connected pass, and it runs even if the change is vetoed below.
        if (m_reconnecting.exchange(false))
            reconnected = true;
        break;
    case ViewerStatus::TryToReconnect:
        m_reconnecting = true;
        break;
    default:
        break;
    }
    Log(std::string("[SetStatus] : ") + ViewerStatusName(value));
    bool canChange = true;
    // OnStatusChanging sees the panel's current status and can set canChange to false; the status,
    // the relayout and the clock are then left alone.
    if (OnStatusChanging)
        OnStatusChanging(m_panel->CurrentStatus(), value, canChange);
    if (canChange) {
        m_panel->ChangeStatus(value);
        m_panel->RequestRelayout();
        // The connection time counts only while frames can flow; the next
        // frame starts it again.
        if (StatusScreenFor(value).stopsConnectionClock)
            StopConnectionClock();
    }
    if (reconnected) {
        // After a reconnection the monitor list is requested again and the host application is
        // notified.
        RequestMonitorResolutions();
        Log("[SetStatus]: Connected - Reconnectiong sending info");
        if (OnReconnectedToHost)
            OnReconnectedToHost();
    }
}

bool TQRTCWinViewer::IsPeerConnected() const
{
    const qrtc::IPeer peer = GetPeer();
    if (!peer)
        return false;
    const auto s = peer->GetConnectionStatus();
    // Both connected and completed count as an established peer; any other state, or no peer,
    // gives false.
    return s == qrtc::TPeerConnectionStatus::pcCONNECTED || s == qrtc::TPeerConnectionStatus::pcCOMPLETED;
}

TQRTCWinViewer::~TQRTCWinViewer() = default;

void TQRTCWinViewer::Log(const std::string& text, bool error) const
{
    std::lock_guard lock(m_logLock);
    // Errors are written whenever a log file exists; informational lines are written only with
    // debug on.
    if (m_log && (error || m_debugOn))
        m_log->Log(text);
}

void TQRTCWinViewer::SetLogPath(const std::string& path)
{
    std::lock_guard lock(m_logLock);
    m_logPath = path;
    // The file is opened only once both a path and active logging are set, so SetLogPath and
    // SetLogActive may come in either order.
    if (m_logActive && !m_logPath.empty() && !m_log)
        m_log = std::make_unique<qrtc::TTxtFileLog>(m_logPath + "QRTC_WView", ".log", true);
}

void TQRTCWinViewer::SetLogActive(bool on)
{
    std::lock_guard lock(m_logLock);
    m_logActive = on;
    if (!on)
        m_log.reset();
    else if (!m_logPath.empty() && !m_log)
        m_log = std::make_unique<qrtc::TTxtFileLog>(m_logPath + "QRTC_WView", ".log", true);
}

void TQRTCWinViewer::DeliverFrame(const qrtc::IPeer& peer, const qrtc::FramePtr& frame)
{
    if (!peer || !m_active)
        return;
    const ViewerStatus status = Status();
    const bool screenChangeDone = status == ViewerStatus::ChangingScreen && m_monitorChanged;
    if (IgnoresFrames(status) && !screenChangeDone)
        return;
    // Any delivery counts as contact for the watchdog, even an empty frame, but only a frame with
    // a valid size updates LastContact.
    m_freezeChecks = 0;
    m_reconnectAttempt = 0;
    NoteFrameForWatchdog();
    if (!GetPeer())
        SetPeer(peer);
    if (!frame || frame->Width() <= 0 || frame->Height() <= 0) {
        Log("[RenderFrame]: DIM: " + peer->Id() + " ->0x0");
        return;
    }
    SetLastContact(m_clock());
    // The frame's own size is what counts.
    const int w = frame->Width(), h = frame->Height();
    // The frame's size wins over the panel's. The resolution event fires only when the panel
    // reports that its size really changed.
    if (w != DesktopHostWidth() || h != DesktopHostHeight()) {
        Log("[RenderFrame]: Try SetDesktop " + peer->Id() + " from " + std::to_string(DesktopHostWidth()) + "x" +
            std::to_string(DesktopHostHeight()) + " to " + std::to_string(w) + "x" + std::to_string(h));
        if (ChangeDesktopSize(w, h)) {
            Log("[RenderFrame]: SetDesktop done " + peer->Id() + " " + std::to_string(w) + "x" + std::to_string(h));
            OnChangeMonitorResolution(w, h);
        }
    }
    // With no usable remote size, the screen details are requested and the frame is dropped.
    if (DesktopHostWidth() < 1) {
        RequestInfoMonitor();
        return;
    }
    // The first frame of a session, and the first after a monitor change,
    // ask the remote which screen this is ("|Req|Screen|").
    if (m_screenInfoDue.exchange(false))
        RequestInfoMonitor();
    SetFrame(frame);
    // After a monitor change the first delivered frame restores Connected, and exchange clears the
    // flag so this happens once.
    if (m_monitorChanged.exchange(false)) {
        Log("[RenderFrame]:MonitorChanged and Resolution Changed set Connected ");
        if (Status() != ViewerStatus::Connected)
            SetStatus(ViewerStatus::Connected);
    }
}

void TQRTCWinViewer::SetFrame(const qrtc::FramePtr& frame)
{
    if (!m_active || !m_panel)
        return;
    const ViewerStatus status = Status();
    // A frame counts as first unless the status is Connected or RDPMinimized or a screen change is
    // in progress.
    const bool first = status != ViewerStatus::Connected && status != ViewerStatus::RDPMinimized && !m_changingScreen;
    if (first)
        Log("[SetFrame] : First frame recived " + std::to_string(DesktopHostWidth()) + "x" +
            std::to_string(DesktopHostHeight()));
    {
        std::lock_guard lock(m_lock);
        // A stopped clock restarts at this frame, which continues the time counted before it.
        if (!m_clockRunning) {
            m_clockRunning = true;
            m_connectedSince = m_clock();
        }
    }
    // Frames reach the panel only when Connected or first, so they are dropped while RDPMinimized
    // or during a screen change with another status.
    if (status == ViewerStatus::Connected || first) {
        m_connectedToHost = true;
        m_panel->ChangeActive(true);
        if (first) {
            Log("[SetFrame] Status = Connected ");
            // The status switches before TakeFrame so the panel draws the frame as Connected. A
            // veto still lets this frame through.
            SetStatus(ViewerStatus::Connected);
        }
        m_panel->TakeFrame(frame);
    }
}

void TQRTCWinViewer::SetActive(bool value)
{
    m_active = value;
    if (m_panel) {
        m_panel->ChangeActive(value);
        // A relayout is requested only on activation.
        if (value)
            m_panel->RequestRelayout();
    }
}

void TQRTCWinViewer::SetLock1To1MAX(bool value)
{
    m_lock1to1 = value;
    if (m_panel)
        m_panel->RequestRelayout();
}

TViewRect TQRTCWinViewer::Placement(int clientW, int clientH, double devicePixelRatio) const
{
    const ViewerStatus status = Status();
    const bool connected = status == ViewerStatus::Connected;
    const int rw = DesktopHostWidth(), rh = DesktopHostHeight();
    // Without a picture the panel takes the whole viewer (status screens).
    if ((!connected && !m_changingScreen) || rw <= 0 || rh <= 0 || m_integerScaling)
        return {0, 0, clientW, clientH};
    return PlaceRenderPanel(clientW, clientH, rw, rh, m_lock1to1, connected, devicePixelRatio);
}

void TQRTCWinViewer::TickSecond()
{
    if (m_panel)
        m_fps = m_panel->TakeFrameCounter();
}

void TQRTCWinViewer::SetScreenResolutions(const std::vector<TQRTCScreenResolution>& list)
{
    {
        std::lock_guard lock(m_lock);
        // The list is stored under the lock, and the handler runs outside it.
        m_screenSettings = list;
    }
    Log("[SetScreenResolutions]");
    if (OnReceiveMonitorResolution) {
        Log("[SetScreenResolutions] _OnReceiveMonitorResolution");
        OnReceiveMonitorResolution(list);
    }
}

TQRTCScreenResolutions TQRTCWinViewer::ScreenSettings() const
{
    std::lock_guard lock(m_lock);
    return m_screenSettings;
}

void TQRTCWinViewer::PrivateModeEvent(bool active)
{
    m_privateModeStatus = active;
    if (m_panel)
        m_panel->ChangePrivacyMode(active);
    if (OnPrivateModeEvent)
        OnPrivateModeEvent(active);
}

void TQRTCWinViewer::SetisRDPGUI(bool value)
{
    m_isRDPGUI = value;
    // A visible RDP interface restores Connected; a hidden one shows the RDPMinimized screen. Each
    // sets the status only if it differs.
    if (value && Status() != ViewerStatus::Connected) {
        Log("[SetRDPGUI] Status = Connected ");
        SetStatus(ViewerStatus::Connected);
    } else if (!value && Status() != ViewerStatus::RDPMinimized) {
        SetStatus(ViewerStatus::RDPMinimized);
    }
}

bool TQRTCWinViewer::RequestControlRights()
{
    // The weak control is locked for the duration of the call; once it is gone this returns false.
    auto c = Control();
    return c && c->RequestControlRights(IdRemoteHost());
}

bool TQRTCWinViewer::GetPrivacyModeStatus()
{
    auto c = Control();
    return c && c->SendText(IdRemoteHost(), "|CRBlScr|2|");
}

bool TQRTCWinViewer::RequestMonitorResolutions()
{
    auto c = Control();
    if (!c)
        return false;
    const bool ok = c->RequestMonitorResolutions(IdRemoteHost());
    if (!ok)
        Log("[TQRTCWinViewer.RequestMonitorResolutions] fails ", true);
    return ok;
}

bool TQRTCWinViewer::RequestInfoMonitor()
{
    auto c = Control();
    return c && c->RequestInfoMonitor(IdRemoteHost());
}

bool TQRTCWinViewer::SendDeviceKey(TDeviceKey key)
{
    auto c = Control();
    // Device keys go only to a host whose record says "ADR"; a key with no case returns false.
    if (!c || HostPC().device != "ADR")
        return false;
    const std::string id = IdRemoteHost();
    switch (key) {
    case TDeviceKey::Home: return c->SendHomeToDevice(id);
    case TDeviceKey::Back: return c->SendBackToDevice(id);
    case TDeviceKey::Lock: return c->SendLockToDevice(id);
    case TDeviceKey::Power: return c->SendPowerToDevice(id);
    case TDeviceKey::Recents: return c->SendRecentsToDevice(id);
    case TDeviceKey::Rotate: return c->SendRotateScreen(id);
    case TDeviceKey::Settings: return c->SendSettingsToDevice(id);
    case TDeviceKey::VolumeUp: return c->SendVolumeUpToDevice(id);
    case TDeviceKey::VolumeDown: return c->SendVolumeDownToDevice(id);
    }
    return false;
}

bool TQRTCWinViewer::SendDoPaste()
{
    auto c = Control();
    // Paste checks only the viewing mode and the peer, not CanSendInput, so it works while the
    // viewer is inactive.
    return c && !m_onlyViewing && GetPeer() && c->SendDoPaste(IdRemoteHost());
}

bool TQRTCWinViewer::SendSimulateInput(const std::string& value, const std::string& layout)
{
    auto c = Control();
    return c && CanSendInput() && c->SendSimulateInput(IdRemoteHost(), value, layout);
}

std::string TQRTCWinViewer::ClipboardOnLogon() const
{
    auto c = Control();
    return c ? c->ClipboardOnLogon() : std::string();
}

bool TQRTCWinViewer::SendChangeVideoQuality(TQRTCVideoQualty quality)
{
    // VQ_NONE is never sent.
    if (quality == TQRTCVideoQualty::VQ_NONE)
        return false;
    if (!GetPeer()) {
        Log("[SendChangeVideoQuality] Peer not found");
        return false;
    }
    auto c = Control();
    return c && c->SendChangeVideoQuality(IdRemoteHost(), quality);
}

bool TQRTCWinViewer::CanSendInput() const
{
    return !m_onlyViewing && m_active && IsPeerConnected();
}

bool TQRTCWinViewer::SendInput(const std::string& event)
{
    // False both when input is blocked and when no sender handler is attached.
    if (!CanSendInput() || !OnInputEvent)
        return false;
    OnInputEvent(event);
    return true;
}

void TQRTCWinViewer::SetLastContact(std::chrono::steady_clock::time_point when)
{
    std::lock_guard lock(m_lock);
    m_lastContact = when;
}

std::chrono::steady_clock::time_point TQRTCWinViewer::LastContact() const
{
    std::lock_guard lock(m_lock);
    return m_lastContact;
}

bool TQRTCWinViewer::SendChatMessage(const std::string& json)
{
    const qrtc::IPeer peer = GetPeer();
    if (!peer)
        return false;
    return peer->SendChatMessage(qrtc::TBytes(json.begin(), json.end()));
}

std::string TQRTCWinViewer::SessionId() const
{
    std::lock_guard lock(m_lock);
    return m_sessionId;
}

void TQRTCWinViewer::SetSessionId(const std::string& id)
{
    std::lock_guard lock(m_lock);
    m_sessionId = id;
}

void TQRTCWinViewer::SetOnlyViewing(bool on)
{
    m_onlyViewing = on;
    if (m_panel)
        m_panel->ChangeOnlyViewing(on);
}

void TQRTCWinViewer::SetActiveMonitor(int monitor)
{
    m_activeMonitor = monitor;
    // The monitor is stored even without a peer, and the peer is told only when there is one.
    if (const qrtc::IPeer peer = GetPeer())
        peer->SetActiveMonitor(monitor);
}

void TQRTCWinViewer::SetDesktop(int width, int height)
{
    // 0x0 means no size and is ignored; any other size must pass Frame::ValidSize or the call
    // throws.
    if (width == 0 && height == 0)
        return;
    if (!qrtc::Frame::ValidSize(width, height))
        throw std::invalid_argument("desktop size out of range");
    ChangeDesktopSize(width, height);
}

bool TQRTCWinViewer::ChangeDesktopSize(int width, int height)
{
    if (!m_panel)
        return false;
    Log("[SetDesktop] CalculateAndRepaintPanel SetDesktop" + std::to_string(width) + "x" + std::to_string(height));
    const bool changed = m_panel->ChangeDesktop(width, height);
    // The panel's answer decides the relayout and the return value; an unchanged size triggers
    // neither.
    if (changed)
        m_panel->RequestRelayout();
    return changed;
}

int64_t TQRTCWinViewer::EffectiveConnectionTime() const
{
    std::lock_guard lock(m_lock);
    int64_t s = m_connectedSeconds;
    // Banked seconds plus the whole seconds of the running stretch. Example: 30 banked and a
    // stretch started 12.7 s ago give 42.
    if (m_clockRunning)
        s += std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_connectedSince).count();
    return s;
}

int64_t TQRTCWinViewer::RemoteFullVersion() const
{
    const qrtc::IPeer peer = GetPeer();
    return peer ? peer->GetFullversionRemote() : 0;
}

void TQRTCWinViewer::DisconnectedByTheHost(TReasonsToDisconnect reason)
{
    using R = TReasonsToDisconnect;
    // A reason with no case leaves DisconnectedByHost.
    ViewerStatus next = ViewerStatus::DisconnectedByHost;
    switch (reason) {
    case R::toUpdate: next = ViewerStatus::DisconnectedToUpdate; break;
    case R::toRestart: next = ViewerStatus::DisconnectedToRestart; break;
    case R::toDisconnect: next = ViewerStatus::DisconnectedByHost; break;
    case R::toIstallService: next = ViewerStatus::DisconnectedToInstallService; break;
    case R::toChangeDisplaySettings: next = ViewerStatus::DisconnectedToChangeDisplaySettings; break;
    case R::toRestartSystem: next = ViewerStatus::DisconnectedToRestartSystem; break;
    }
    SetStatus(next);
}

void TQRTCWinViewer::ResetDesktop()
{
    // The next frame decides the new size and asks for the screen's details.
    m_screenInfoDue = true;
    if (m_panel)
        m_panel->RequestRelayout();
}

void TQRTCWinViewer::OnReceiveMonitorsInfo(int count, int active, int width, int height)
{
    // These forwarders do nothing when no handler is attached.
    if (OnReceiveMonitorsInfoEvent)
        OnReceiveMonitorsInfoEvent(count, active, width, height);
}

void TQRTCWinViewer::OnChangeMonitorResolution(int width, int height)
{
    if (OnChangeMonitorResolutionEvent)
        OnChangeMonitorResolutionEvent(width, height);
}

void TQRTCWinViewer::OnChangeVideoQuality(TQRTCVideoQualty quality)
{
    if (OnChangeVideoQualityEvent)
        OnChangeVideoQualityEvent(quality);
}
