// The viewer component's connection watchdog: started by Connect, ticked once
// a second by its own thread with what the component knows, its decisions
// carried out on the component and through the session controller.
#include "session/display/QRTCWinViewer.h"

#include "session/engine/RTCTPeerClass.h"
#include "session/protocol/QRTCDesktopControl.h"

// The whole start runs under m_watchdogLock, so two concurrent starts cannot both create a thread.
void TQRTCWinViewer::StartWatchdog()
{
    std::lock_guard lock(m_watchdogLock);
    // A reconnection calls Connect from the watchdog's own thread: it goes on.
    if (m_watchdogThread && m_watchdogThread->Running())
        return;
    // A thread object that has finished is dropped here before a new one is made.
    m_watchdogThread.reset();
    // The watchdog object is created once and kept across thread restarts, so the state it holds
    // (such as ReconnectAttempt) carries over from one thread to the next.
    if (!m_watchdog)
        m_watchdog = std::make_unique<TQRTCConnectionWatchdog>(IdRemoteHost(), WatchdogActions(), m_clock);
    TTHControlConnection::TOptions options;
    options.period = m_watchdogPeriod;
    options.log = [this](const std::string& text, bool error) { Log(text, error); };
    // The thread gets the closing flag and WatchdogCheck as callbacks, and the component's log as
    // its log.
    m_watchdogThread = std::make_unique<TTHControlConnection>(
        IdRemoteHost(), [this] { return m_closing.load(); }, [this] { return WatchdogCheck(); }, options);
}

bool TQRTCWinViewer::WatchdogRunning() const
{
    std::lock_guard lock(m_watchdogLock);
    // A finished thread that is still held reports false here, which is how StartWatchdog knows it
    // may replace it.
    return m_watchdogThread && m_watchdogThread->Running();
}

int TQRTCWinViewer::ReconnectAttempt() const
{
    std::lock_guard lock(m_watchdogLock);
    // Reports 0 until a watchdog exists.
    return m_watchdog ? m_watchdog->ReconnectAttempt() : 0;
}

void TQRTCWinViewer::NoteFrameForWatchdog()
{
    // Frames that arrive before any watchdog exists are not counted.
    std::lock_guard lock(m_watchdogLock);
    if (m_watchdog)
        m_watchdog->FrameDelivered();
}

bool TQRTCWinViewer::WatchdogCheck()
{
    // The watchdog is created here too, with the same arguments as in StartWatchdog, and under the
    // same lock, so there is only ever one instance.
    TQRTCConnectionWatchdog* watchdog = nullptr;
    {
        std::lock_guard lock(m_watchdogLock);
        if (!m_watchdog)
            m_watchdog = std::make_unique<TQRTCConnectionWatchdog>(IdRemoteHost(), WatchdogActions(), m_clock);
        watchdog = m_watchdog.get();
    }
    // The watchdog itself lives as long as the component; only its thread
    // comes and goes, so the check runs without the lock (it may reconnect).
    return watchdog->Tick(WatchdogInputs());
}

// Takes a snapshot for one tick. The host fields are read under m_lock, fps is 0 without a panel,
// and peer fields are filled only when a peer is bound. lastContact stays at its default while no
// contact has been stamped. Example: a contact 12.7 s ago truncates to "12 s ago".
TWatchdogInputs TQRTCWinViewer::WatchdogInputs() const
{
    TWatchdogInputs in;
    in.status = Status();
    {
        std::lock_guard lock(m_lock);
        in.device = m_host.device.empty() ? "PC" : m_host.device;
        in.serviceInstalled = m_host.service_installed;
    }
    in.closing = m_closing;
    in.hasPanel = m_panel != nullptr;
    in.fps = m_panel ? m_fps.load() : 0;
    in.active = m_active;
    in.isRDPGUI = m_isRDPGUI;
    const qrtc::IPeer peer = GetPeer();
    in.peerBound = static_cast<bool>(peer);
    if (peer) {
        in.peerState = peer->GetConnectionStatus();
        in.session0 = peer->GetIsSession0();
    }
    const auto last = LastContact();
    if (last != std::chrono::steady_clock::time_point{})
        in.lastContact = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_clock() - last).count()) +
                         " s ago";
    return in;
}

// Each action captures this, so the callbacks are valid only while the component exists.
TWatchdogActions TQRTCWinViewer::WatchdogActions()
{
    TWatchdogActions a;
    a.SetStatus = [this](ViewerStatus s) { SetStatus(s); };
    // With a session controller the call is reset through it; without one, the peer is only
    // unbound locally.
    a.ResetCall = [this] {
        if (auto c = Control())
            c->ResetCalltoReconnect(IdRemoteHost(), false);
        else
            SetPeer(nullptr);
    };
    a.QueryGUIStatus = [this] {
        if (auto c = Control())
            c->QueryGUIStatus(IdRemoteHost());
    };
    a.StopConnectionClock = [this] { StopConnectionClock(); };
    a.Repaint = [this] {
        if (m_panel)
            m_panel->RequestRelayout();
    };
    a.SetCountDown = [this](const std::string& text) {
        if (m_panel)
            m_panel->ChangeAttemptMessage(text);
    };
    a.SetAttemptText = [this](const std::string& text) {
        if (m_panel)
            m_panel->ChangeAttemptMessage(text);
    };
    a.StampLastContact = [this] { SetLastContact(m_clock()); };
    // OnReconnection is told the attempt number only after Connect has returned.
    a.Reconnect = [this](int attempt) {
        Connect(IdRemoteHost(), ViewerStatus::TryToReconnect);
        if (OnReconnection)
            OnReconnection(attempt);
    };
    a.RequestAnswer = [this](int attempt) {
        if (OnRequestAnswer)
            OnRequestAnswer(attempt);
    };
    a.Log = [this](const std::string& text, bool error) { Log(text, error); };
    return a;
}

// Adds the whole seconds since m_connectedSince to the total. Example: started at 100 s and
// stopped at 130.7 s adds 30. The running flag makes a second stop add nothing.
void TQRTCWinViewer::StopConnectionClock()
{
    std::lock_guard lock(m_lock);
    if (!m_clockRunning)
        return;
    m_connectedSeconds += std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_connectedSince).count();
    m_clockRunning = false;
}

// The exchange both tests and sets the known flag, so the first call records the state even when
// it equals the current value.
void TQRTCWinViewer::SetCapsLockActive(bool on)
{
    // Only a change is followed locally; the first report sets the state.
    if (!m_capsLockKnown.exchange(true) || m_capsLockActive != on) {
        m_capsLockActive = on;
        m_capsLockChanged = true;
    }
}
