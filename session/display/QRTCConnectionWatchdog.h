// The viewer's connection watchdog: once a second it looks at the viewer's
// status and decides whether to wait, query the remote, declare a freeze,
// reset the call or attempt a reconnection, and when to give up.
//
// Plain C++: what it reads comes in as TWatchdogInputs, what it does goes out
// through TWatchdogActions, and every stopwatch reads the injected clock
// (fixed waits scaled by QORA_TIME_SCALE). No Qt, no window.
#pragma once

#include "session/engine/RTCTypes.h"
#include "session/protocol/QRTCInterfaces.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the watchdog reads from the viewer each second.
struct TWatchdogInputs {
    ViewerStatus status = ViewerStatus::Connecting;
    std::string device;            // the remote's device: "PC", "MAC", "LNX", "ADR", "IOS", "AND"
    bool serviceInstalled = false; // the remote runs as a service
    bool closing = false;
    bool hasPanel = true;
    int fps = 0;                   // frames in the last second
    bool active = true;            // the viewer shows frames
    bool isRDPGUI = true;          // the remote desktop is usable ("GUI")
    bool peerBound = false;
    qrtc::TPeerConnectionStatus peerState = qrtc::TPeerConnectionStatus::pcNEW;
    bool session0 = false;         // the viewer's peer runs in session 0
    std::string lastContact;       // time of the last frame, as text for the log
};

// What the watchdog does. Each fires only when set; none may wait for the
// main thread (the watchdog's thread is joined from there).
struct TWatchdogActions {
    std::function<void(ViewerStatus)> SetStatus;
    // The session controller's ResetCalltoReconnect(id, false).
    std::function<void()> ResetCall;
    // "|QGUIS|" to the remote.
    std::function<void()> QueryGUIStatus;
    std::function<void()> StopConnectionClock;
    std::function<void()> Repaint;
    // Seconds left before a reconnection, as the panel's counter text.
    std::function<void(const std::string&)> SetCountDown;
    // "First attempt" ... "Attempt in progress".
    std::function<void(const std::string&)> SetAttemptText;
    std::function<void()> StampLastContact;
    // The viewer connects again to its remote id with status TryToReconnect
    // and raises OnReconnection(attempt).
    std::function<void(int attempt)> Reconnect;
    // The window asks the host application to restart the signalling
    // ("Answer" with the current video quality).
    std::function<void(int attempt)> RequestAnswer;
    std::function<void(const std::string& text, bool error)> Log;
};

class TQRTCConnectionWatchdog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using ScaleMs = std::function<int64_t(int64_t)>;

    static constexpr int kMaxAnsweredAttempts = 3;

    // scale: default GF_ScaledMs (QORA_TIME_SCALE).
    TQRTCConnectionWatchdog(std::string idRemote, TWatchdogActions actions, Clock clock = nullptr,
                            ScaleMs scale = nullptr);

    // One check (ControlConnectionStatus); true: the watchdog ends.
    bool Tick(const TWatchdogInputs& in);

    // A remote frame reached the viewer (any thread): attempts and freeze
    // checks count from zero again.
    void FrameDelivered() { m_frameDelivered = true; }

    int ReconnectAttempt() const { return m_reconnectAttempt; }
    int FreezeChecks() const { return m_freezeChecks; }
    int SecStartReconnectAttempt() const { return m_secStartReconnectAttempt; }

    static std::string AttemptText(int attempt);

private:
    class TStopwatch {
    public:
        bool Running() const { return m_running; }
        void Start(std::chrono::steady_clock::time_point now)
        {
            m_running = true;
            m_start = now;
        }
        void Reset() { m_running = false; }
        int64_t ElapsedMs(std::chrono::steady_clock::time_point now) const
        {
            return m_running ? std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count() : 0;
        }

    private:
        bool m_running = false;
        std::chrono::steady_clock::time_point m_start{};
    };

    void ObserveStatus(ViewerStatus status);
    bool Check(const TWatchdogInputs& in);
    void OnDisconnected();
    void OnConnecting();
    void OnConnected(const TWatchdogInputs& in);
    void OnFreezed();
    void OnRDPMinimized(const TWatchdogInputs& in);
    void OnWaitBeforeReconnect(int64_t waitMs, const std::string& logText);
    void OnChangeDisplaySettings();
    void OnTryToReconnect(const TWatchdogInputs& in);
    void Attempt(const TWatchdogInputs& in, int64_t passedMs);
    void GoReconnect();

    static bool PeerLost(const TWatchdogInputs& in);
    int64_t Scaled(int64_t ms) const { return m_scale(ms); }
    void Log(const std::string& text, bool error = false) const;
    void SetStatus(ViewerStatus s) const;
    void ResetCall() const;
    void StopConnectionClock() const;

    std::string m_id;
    TWatchdogActions m_do;
    Clock m_clock;
    ScaleMs m_scale;
    std::chrono::steady_clock::time_point m_now{};

    std::optional<ViewerStatus> m_lastStatus;
    TStopwatch m_timerDownReconnect, m_timeStartConnecting, m_timeStartWithoutFrame,
        m_timerSecPassedFromReconnectAttempt;
    std::atomic<bool> m_frameDelivered{false};
    std::atomic<int> m_reconnectAttempt{0};
    std::atomic<int> m_freezeChecks{0};
    std::atomic<int> m_secStartReconnectAttempt{0};
};
