/*
 * Drives the viewer's connection state machine one tick at a time. Tick samples the injected
 * clock, clears the counters when a frame arrived, notes a status change, then dispatches through
 * Check to one handler per status. The handlers share four stopwatches and the attempt counters,
 * and act mostly through SetStatus; when that status comes back as input, ObserveStatus restarts
 * its waits. Every reconnection goes through GoReconnect, which zeroes the attempt interval so
 * that OnTryToReconnect fires Attempt at once. Later attempts wait the device's interval until the
 * count passes kMaxAnsweredAttempts.
 */
#include "session/display/QRTCConnectionWatchdog.h"

#include "app/UN_GlobalFunctions.h"

#include <stdexcept>

namespace {
// Unscaled milliseconds; every handler passes them through Scaled before comparing them with a
// stopwatch.
constexpr int64_t kConnectingLimitMs = 120000;
constexpr int64_t kConnectingQueryGuiMs = 3000;
constexpr int64_t kNoFrameQueryGuiMs = 1000; // from 1001 ms
constexpr int64_t kFreezeMs = 6000;
constexpr int64_t kDisconnectedWaitMs = 4000;
// DisconnectedToUpdate waits the longer time when the remote runs as a service.
constexpr int64_t kUpdateWithServiceMs = 60000;
constexpr int64_t kUpdateWithoutServiceMs = 30000;
constexpr int64_t kRestartMs = 15000;
constexpr int64_t kInstallServiceMs = 30000;
constexpr int64_t kRestartSystemMs = 60000;
// Seconds between reconnection attempts. Attempt stores one of these in
// m_secStartReconnectAttempt, and OnTryToReconnect multiplies it by 1000 before scaling.
constexpr int kSecondsBetweenAttemptsMac = 30;
constexpr int kSecondsBetweenAttempts = 20;

// Check uses this to skip reconnecting mobile remotes after ConnectionFailed.
bool IsMobile(const std::string& device)
{
    return device == "IOS" || device == "AND";
}
} // namespace

// A null clock or scale falls back to the steady clock and GF_ScaledMs, so the handlers never test
// them for null and tests can inject both.
TQRTCConnectionWatchdog::TQRTCConnectionWatchdog(std::string idRemote, TWatchdogActions actions, Clock clock,
                                                 ScaleMs scale)
    : m_id(std::move(idRemote)), m_do(std::move(actions)),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_scale(scale ? std::move(scale) : [](int64_t ms) { return GF_ScaledMs(ms); })
{
}

// Zero, negative and any attempt above three share the generic text.
std::string TQRTCConnectionWatchdog::AttemptText(int attempt)
{
    switch (attempt) {
    case 1: return "First attempt";
    case 2: return "Second attempt";
    case 3: return "Third attempt";
    default: return "Attempt in progress";
    }
}

// This wrapper and the three after it fire their action only when it is set; other optional
// actions are checked where they are called.
void TQRTCConnectionWatchdog::Log(const std::string& text, bool error) const
{
    if (m_do.Log)
        m_do.Log(text, error);
}

void TQRTCConnectionWatchdog::SetStatus(ViewerStatus s) const
{
    if (m_do.SetStatus)
        m_do.SetStatus(s);
}

void TQRTCConnectionWatchdog::ResetCall() const
{
    if (m_do.ResetCall)
        m_do.ResetCall();
}

void TQRTCConnectionWatchdog::StopConnectionClock() const
{
    if (m_do.StopConnectionClock)
        m_do.StopConnectionClock();
}

// Only a bound peer can be lost, and only when it is disconnected, failed or closed; callers that
// care about an unbound peer test peerBound themselves.
bool TQRTCConnectionWatchdog::PeerLost(const TWatchdogInputs& in)
{
    using P = qrtc::TPeerConnectionStatus;
    return in.peerBound &&
           (in.peerState == P::pcDISCONNECTED || in.peerState == P::pcFAILED || in.peerState == P::pcCLOSED);
}

// A repeated status changes nothing, so stopwatches keep running across ticks. m_lastStatus starts
// empty, so the first tick always counts as a change.
void TQRTCConnectionWatchdog::ObserveStatus(ViewerStatus status)
{
    if (m_lastStatus == status)
        return;
    m_lastStatus = status;
    // Every wait counts from the first second in its status.
    m_timerDownReconnect.Reset();
    m_timeStartWithoutFrame.Reset();
    switch (status) {
    case ViewerStatus::Connected:
        // Reaching Connected forgets earlier attempts, so OnDisconnected may reconnect again and
        // the next attempt text starts at the first one.
        m_reconnectAttempt = 0;
        m_timerSecPassedFromReconnectAttempt.Reset();
        break;
    case ViewerStatus::TryToReconnect:
    case ViewerStatus::DisconnectedToUpdate:
    case ViewerStatus::DisconnectedToRestart:
    case ViewerStatus::AutoConnectionFailed:
    case ViewerStatus::DisconnectedToInstallService:
    case ViewerStatus::DisconnectedToChangeDisplaySettings:
    case ViewerStatus::DisconnectedToRestartSystem:
        // Stopping the interval watch lets OnTryToReconnect start it afresh on its first tick.
        m_timerSecPassedFromReconnectAttempt.Reset();
        break;
    default:
        break;
    }
}

// A closing viewer or one without a panel ends the watchdog before the clock is read. m_now is
// sampled once so every handler in this tick sees the same instant. Any std::exception is logged
// and also ends it.
bool TQRTCConnectionWatchdog::Tick(const TWatchdogInputs& in)
{
    try {
        if (in.closing || !in.hasPanel)
            return true;
        m_now = m_clock();
        // exchange consumes the flag that FrameDelivered sets on another thread, so the resets run
        // once per tick however many frames arrived.
        if (m_frameDelivered.exchange(false)) {
            m_reconnectAttempt = 0;
            m_freezeChecks = 0;
            m_timeStartWithoutFrame.Reset();
        }
        ObserveStatus(in.status);
        return Check(in);
    } catch (const std::exception& e) {
        Log(std::string("[ControlConnectionStatus] EX: ") + e.what(), true);
        return true;
    }
}

// Only Disconnecting, DisconnectedByHost and AutoConnectionFailed return true here and end the
// watchdog; statuses outside the switch do nothing.
bool TQRTCConnectionWatchdog::Check(const TWatchdogInputs& in)
{
    using S = ViewerStatus;
    switch (in.status) {
    case S::Disconnected:
        OnDisconnected();
        return false;
    case S::ConnectionFailed:
        // ICE failed. A mobile host was ended by the state change itself;
        // any other host is reconnected like a lost connection.
        if (!IsMobile(in.device))
            OnDisconnected();
        return false;
    case S::Connecting:
        OnConnecting();
        return false;
    case S::Connected:
        OnConnected(in);
        return false;
    case S::Disconnecting:
        Log("[ControlConnectionStatus] Disconnecting ");
        return true;
    case S::Freezed:
        OnFreezed();
        return false;
    // An unknown status only asks for a repaint, on every tick.
    case S::Unknow:
        Log("[TryToReconnetHost] CalculateAndRepaintPanel Unknow");
        if (m_do.Repaint)
            m_do.Repaint();
        return false;
    case S::DisconnectedByHost:
        Log("[ControlConnectionStatus] DisconnectedByHost ");
        StopConnectionClock();
        return true;
    case S::RDPMinimized:
        OnRDPMinimized(in);
        return false;
    // The four timed statuses wait with a countdown before reconnecting; only the update wait
    // depends on serviceInstalled.
    case S::DisconnectedToUpdate:
        OnWaitBeforeReconnect(in.serviceInstalled ? kUpdateWithServiceMs : kUpdateWithoutServiceMs,
                              "[ControlConnectionStatus] DisconnectedToUpdate: Tentativo di ri-connessione per "
                              "update ");
        return false;
    case S::DisconnectedToRestart:
        OnWaitBeforeReconnect(kRestartMs, "[ControlConnectionStatus] DisconnectedToRestart: Tentativo di "
                                          "ri-connessione per riavvio ");
        return false;
    case S::DisconnectedToInstallService:
        OnWaitBeforeReconnect(kInstallServiceMs, "[ControlConnectionStatus] DisconnectedToInstallService: Tentativo "
                                                 "di ri-connessione per disinstallazione servizio ");
        return false;
    case S::DisconnectedToRestartSystem:
        OnWaitBeforeReconnect(kRestartSystemMs, "[ControlConnectionStatus] DisconnectedToRestartSystem: Tentativo "
                                                "di ri-connessione per disinstallazione servizio ");
        return false;
    case S::DisconnectedToChangeDisplaySettings:
        OnChangeDisplaySettings();
        return false;
    case S::AutoConnectionFailed:
        Log("[ControlConnectionStatus] AutoConnectionFailed ");
        StopConnectionClock();
        return true;
    case S::TryToReconnect:
        OnTryToReconnect(in);
        return false;
    default:
        return false;
    }
}

// A zero interval makes the next OnTryToReconnect attempt at once.
void TQRTCConnectionWatchdog::GoReconnect()
{
    // The first attempt after entering TryToReconnect is immediate.
    m_secStartReconnectAttempt = 0;
    SetStatus(ViewerStatus::TryToReconnect);
}

// The first tick in Disconnected resets the call and starts the down stopwatch. The status moves
// to TryToReconnect after more than 4 s scaled, but only while no more than kMaxAnsweredAttempts
// attempts were made; past that it stays Disconnected. Example, unscaled with ticks exactly one
// second apart: 4000 > 4000 is false, so the move happens on the 5 s tick.
void TQRTCConnectionWatchdog::OnDisconnected()
{
    StopConnectionClock();
    if (!m_timerDownReconnect.Running()) {
        ResetCall();
        m_timerDownReconnect.Start(m_now);
    }
    if (m_reconnectAttempt <= kMaxAnsweredAttempts &&
        m_timerDownReconnect.ElapsedMs(m_now) > Scaled(kDisconnectedWaitMs)) {
        Log("[ControlConnectionStatus] Disconnected : ResetCalltoReconnect ");
        GoReconnect();
    }
}

// The connecting stopwatch is not reset by ObserveStatus; Connected, TryToReconnect and the
// timeout clear it. Past 3 s it queries the remote's GUI state on every tick; past 120 s it
// switches to Disconnected, which OnDisconnected then handles.
void TQRTCConnectionWatchdog::OnConnecting()
{
    if (!m_timeStartConnecting.Running())
        m_timeStartConnecting.Start(m_now);
    const int64_t elapsed = m_timeStartConnecting.ElapsedMs(m_now);
    if (elapsed > Scaled(kConnectingLimitMs)) {
        m_timeStartConnecting.Reset();
        SetStatus(ViewerStatus::Disconnected);
    } else if (elapsed > Scaled(kConnectingQueryGuiMs) && m_do.QueryGUIStatus) {
        m_do.QueryGUIStatus();
    }
}

// An unusable remote desktop switches the panel to RDPMinimized. Frames flowing, or an inactive
// viewer, clear the no-frame wait on every tick. Otherwise a PC remote or a session-0 peer gets a
// GUI query on every tick past 1 s and a freeze past 6 s. MAC and LNX remotes freeze only when the
// peer is also lost; other devices only log.
void TQRTCConnectionWatchdog::OnConnected(const TWatchdogInputs& in)
{
    m_timeStartConnecting.Reset();
    m_timerSecPassedFromReconnectAttempt.Reset();
    if (!in.isRDPGUI) {
        Log("[TryToReconnetHost] CalculateAndRepaintPanel RDPMinimized");
        SetStatus(ViewerStatus::RDPMinimized);
        if (m_do.Repaint)
            m_do.Repaint();
        m_timeStartWithoutFrame.Reset();
        return;
    }
    if (in.fps > 0 || !in.active) {
        m_timeStartWithoutFrame.Reset();
        return;
    }
    if (!m_timeStartWithoutFrame.Running()) {
        m_timeStartWithoutFrame.Start(m_now);
        Log("[ControlConnectionStatus]: " + m_id + "  Set TimeStartWithoutFrame to :0");
    }
    const int64_t elapsed = m_timeStartWithoutFrame.ElapsedMs(m_now);
    // Whole seconds, for the log only; 6500 ms logs 6.
    const std::string seconds = std::to_string(elapsed / 1000);
    if (in.device == "PC" || in.session0) {
        Log("  Sec passed without frame :" + seconds);
        if (elapsed > Scaled(kNoFrameQueryGuiMs) && m_do.QueryGUIStatus) {
            Log(" QueryGUIStatus");
            m_do.QueryGUIStatus();
        }
        if (elapsed > Scaled(kFreezeMs)) {
            m_timeStartWithoutFrame.Reset();
            SetStatus(ViewerStatus::Freezed);
        }
        return;
    }
    Log("[ControlConnectionStatus]: " + in.device + " [" + m_id + "] sec without frame : " + seconds);
    // A still screen sends no frames; a still screen over a dead connection
    // is a freeze.
    if ((in.device == "MAC" || in.device == "LNX") && PeerLost(in) && elapsed > Scaled(kFreezeMs)) {
        m_timeStartWithoutFrame.Reset();
        SetStatus(ViewerStatus::Freezed);
    }
}

// Counts every tick spent in Freezed, and only the first resets the call and reconnects. The count
// returns to zero only when a frame arrives (Tick).
void TQRTCConnectionWatchdog::OnFreezed()
{
    const int checks = ++m_freezeChecks;
    Log("[ControlConnectionStatus] Feeze check " + std::to_string(checks));
    if (checks == 1) {
        Log("[ControlConnectionStatus] Freezed: ResetCalltoReconnect ");
        ResetCall();
        GoReconnect();
    }
}

// A usable desktop again goes back to Connected. A still unusable one reconnects only when the
// peer is lost; otherwise it keeps waiting.
void TQRTCConnectionWatchdog::OnRDPMinimized(const TWatchdogInputs& in)
{
    if (in.isRDPGUI) {
        Log("[TryToReconnetHost] CalculateAndRepaintPanel Connected");
        SetStatus(ViewerStatus::Connected);
        if (m_do.Repaint)
            m_do.Repaint();
    } else if (PeerLost(in)) {
        Log("[ControlConnectionStatus] ResetCalltoReconnect ");
        ResetCall();
        GoReconnect();
    }
}

// Shared by the four timed waits. The first tick resets the call and starts the down stopwatch.
// Every tick publishes the whole seconds left, rounded up, and the wait reconnects once elapsed
// reaches it (>=, unlike the strict waits elsewhere). Example: with a 15000 ms wait and 2300 ms
// elapsed, (12700 + 999) / 1000 = 13.
void TQRTCConnectionWatchdog::OnWaitBeforeReconnect(int64_t waitMs, const std::string& logText)
{
    StopConnectionClock();
    if (!m_timerDownReconnect.Running()) {
        ResetCall();
        m_timerDownReconnect.Start(m_now);
    }
    const int64_t wait = Scaled(waitMs);
    const int64_t elapsed = m_timerDownReconnect.ElapsedMs(m_now);
    const int64_t left = wait > elapsed ? (wait - elapsed + 999) / 1000 : 0;
    if (m_do.SetCountDown)
        m_do.SetCountDown(std::to_string(left));
    if (elapsed >= wait) {
        Log(logText + std::to_string(elapsed));
        GoReconnect();
    }
}

// Resets and reconnects on every tick that sees this status, with no wait or countdown.
void TQRTCConnectionWatchdog::OnChangeDisplaySettings()
{
    StopConnectionClock();
    ResetCall();
    Log("[ControlConnectionStatus] DisconnectedToChangeDisplaySettings: Tentativo di ri-connessione per cambio "
        "display ");
    GoReconnect();
}

// Clears the down and connecting stopwatches so that a later Disconnected or Connecting counts
// afresh. An attempt fires at once when the interval is zero, or when the running watch has passed
// the interval (seconds × 1000, scaled); for a MAC remote that means more than 30 s unscaled.
void TQRTCConnectionWatchdog::OnTryToReconnect(const TWatchdogInputs& in)
{
    m_timerDownReconnect.Reset();
    StopConnectionClock();
    m_timeStartConnecting.Reset();
    bool attemptNow = false;
    // passed is computed only when the watch runs, so an immediate attempt logs 0.
    int64_t passed = 0;
    auto& attemptWatch = m_timerSecPassedFromReconnectAttempt;
    if (m_secStartReconnectAttempt == 0) {
        Log("[ControlConnectionStatus] SecStartReconnectAttempt:0");
        attemptNow = true;
    } else if (attemptWatch.Running() &&
               (passed = attemptWatch.ElapsedMs(m_now)) > Scaled(int64_t{m_secStartReconnectAttempt} * 1000)) {
        Log("[ControlConnectionStatus] passed " + std::to_string(passed) + " ms  and restart connection  ");
        attemptWatch.Reset();
        attemptNow = true;
    }
    if (!attemptWatch.Running()) {
        attemptWatch.Start(m_now);
        Log("[ControlConnectionStatus] start timer ");
    }
    if (attemptNow)
        Attempt(in, passed);
}

// Sets the next interval from the device, restarts the interval watch and counts the attempt.
// Without a bound peer, the last contact is stamped and the call reset before reconnecting.
// Attempts 1 to 3 also request a new answer. The fourth still reconnects, then resets a bound call
// and sets AutoConnectionFailed, for which Check returns true.
void TQRTCConnectionWatchdog::Attempt(const TWatchdogInputs& in, int64_t passedMs)
{
    m_secStartReconnectAttempt = in.device == "MAC" ? kSecondsBetweenAttemptsMac : kSecondsBetweenAttempts;
    m_timerSecPassedFromReconnectAttempt.Start(m_now);
    Log("[ControlConnectionStatus] SecStartReconnectAttempt:" + std::to_string(m_secStartReconnectAttempt));
    if (!in.peerBound) {
        if (m_do.StampLastContact)
            m_do.StampLastContact();
        ResetCall();
    }
    const int attempt = ++m_reconnectAttempt;
    if (m_do.SetAttemptText)
        m_do.SetAttemptText(AttemptText(attempt));
    Log("[TryToReconnetHost] Tentativo " + std::to_string(attempt) + " di riconnessione con " + m_id + " Sec." +
        std::to_string(passedMs) + " <" + in.lastContact + ">");
    if (m_do.Reconnect)
        m_do.Reconnect(attempt);
    if (attempt <= kMaxAnsweredAttempts) {
        if (m_do.RequestAnswer)
            m_do.RequestAnswer(attempt);
        return;
    }
    // Out of attempts: the remote stops calling back and the operator decides.
    if (in.peerBound)
        ResetCall();
    SetStatus(ViewerStatus::AutoConnectionFailed);
}
