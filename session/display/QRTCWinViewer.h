// The viewer component: binds one remote session to a render panel. It keeps
// the status (stored in the panel), takes the frames the session delivers,
// decides the panel's placement, and carries the operator's requests and
// input to the remote side through the session controller.
//
// Plain C++: the panel is an interface, the controller is held weakly and
// the clock is injected, so the decisions run without a display.
#pragma once

#include "session/protocol/QRTCIWinViewer.h"
#include "session/display/QRTCRenderPanel.h"
#include "session/display/QRTCRemoteCursor.h"
#include "session/display/QRTCViewerLayout.h"
#include "session/engine/RTCInterfaces.h"
#include "session/protocol/QRTCInterfaces.h"
#include "session/display/QRTCConnectionWatchdog.h"
#include "session/display/QRTCControlConnectionThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qrtc {
class TQRTCDesktopControl;
class TTxtFileLog;
}

class TQRTCWinViewer : public IWinViewer, public std::enable_shared_from_this<TQRTCWinViewer> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TQRTCWinViewer(IRenderPanel* panel, Clock clock = nullptr);
    ~TQRTCWinViewer() override;

    // Own log: LogPath + "QRTC_WView" (dated) while active; informational
    // lines only with debug on.
    void SetLogPath(const std::string& path);
    void SetLogActive(bool on);
    void SetDebugOn(bool on) { m_debugOn = on; }

    // ---- events ----
    // Before every status change; set canChange false to keep the old one.
    std::function<void(ViewerStatus previous, ViewerStatus next, bool& canChange)> OnStatusChanging;
    std::function<void()> OnReconnectedToHost;
    std::function<void(int width, int height)> OnChangeMonitorResolutionEvent;
    std::function<void(bool active)> OnPrivateModeEvent;
    std::function<void(const TQRTCScreenResolutions&)> OnReceiveMonitorResolution;
    std::function<void(int count, int active, int width, int height)> OnReceiveMonitorsInfoEvent;
    std::function<void(TQRTCVideoQualty)> OnChangeVideoQualityEvent;
    // An input event text ready for the desktop-event channel.
    std::function<void(const std::string& event)> OnInputEvent;

    // ---- binding ----
    void SetDesktopControl(std::weak_ptr<qrtc::TQRTCDesktopControl> control) { m_control = std::move(control); }
    void SetPeer(const qrtc::IPeer& peer) override;
    qrtc::IPeer Peer() const override { return GetPeer(); }
    qrtc::IPeer GetPeer() const;
    void Connect(const std::string& idRemote, ViewerStatus status);
    void Disconnect();
    bool Closing() const { return m_closing; }

    // ---- status ----
    ViewerStatus Status() const override;
    void SetStatus(ViewerStatus value) override;
    void ConnectionFailed() override { SetStatus(ViewerStatus::ConnectionFailed); }
    void DisconnectedByTheHost(TReasonsToDisconnect reason) override;
    bool IsPeerConnected() const;

    // ---- frames ----
    // The whole delivery of one remote frame (engine thread).
    void DeliverFrame(const qrtc::IPeer& peer, const qrtc::FramePtr& frame);
    void SetFrame(const qrtc::FramePtr& frame);
    bool Active() const { return m_active; }
    void SetActive(bool value);
    bool Lock1To1MAX() const { return m_lock1to1; }
    void SetLock1To1MAX(bool value);
    TViewRect Placement(int clientW, int clientH, double devicePixelRatio) const;
    int DesktopHostWidth() const { return m_panel ? m_panel->RemoteWidth() : 0; }
    int DesktopHostHeight() const { return m_panel ? m_panel->RemoteHeight() : 0; }
    // Frames in the last second (updated by TickSecond).
    int FPS() const { return m_fps; }
    void TickSecond();

    // ---- monitors and quality ----
    bool ChangingScreen() const override { return m_changingScreen; }
    void SetChangingScreen(bool v) override { m_changingScreen = v; }
    bool MonitorChanged() const { return m_monitorChanged; }
    void SetMonitorChanged(bool v) override { m_monitorChanged = v; }
    int ActiveMonitor() const override { return m_activeMonitor; }
    void SetScreenResolutions(const std::vector<TQRTCScreenResolution>& list) override;
    TQRTCScreenResolutions ScreenSettings() const;
    void PrivateModeEvent(bool active) override;
    bool PrivateModeStatus() const { return m_privateModeStatus; }
    bool OnlyViewing() const override { return m_onlyViewing; }
    bool FileSharing() const { return m_fileSharing; }
    void SetFileSharing(bool v) override { m_fileSharing = v; }
    bool PrivateMode() const { return m_privateMode; }
    void SetPrivateMode(bool v) override { m_privateMode = v; }
    bool isRDPGUI() const override { return m_isRDPGUI; }
    void SetisRDPGUI(bool value) override;
    void SetIsRDPSession(bool on) override { m_isRDPSession = on; }
    void ResetDesktop() override;
    int ResolutionWidth() const override { return m_resolutionW; }
    int ResolutionHeight() const override { return m_resolutionH; }
    void SetResolution(int width, int height) override
    {
        m_resolutionW = width;
        m_resolutionH = height;
    }
    void OnReceiveMonitorsInfo(int count, int active, int width, int height) override;
    void OnChangeMonitorResolution(int width, int height) override;
    void OnChangeVideoQuality(TQRTCVideoQualty quality) override;

    // ---- requests to the remote side (through the controller) ----
    bool RequestControlRights();
    bool GetPrivacyModeStatus();
    bool RequestMonitorResolutions();
    bool RequestInfoMonitor();
    bool SendChangeVideoQuality(TQRTCVideoQualty quality);

    // ---- device keys of a mobile host: only when the host record says "ADR" ----
    enum class TDeviceKey { Home, Back, Lock, Power, Recents, Rotate, Settings, VolumeUp, VolumeDown };
    bool SendDeviceKey(TDeviceKey key);
    // "DOSPEPASTE": not while only viewing.
    bool SendDoPaste();
    // Text typed on the remote ("SimulateInput"), e.g. the logon text.
    bool SendSimulateInput(const std::string& value, const std::string& layout);
    // The logon text the remote asked to paste (empty when none).
    std::string ClipboardOnLogon() const;

    // ---- input (remote pixels); nothing while only viewing or not connected ----
    bool CanSendInput() const;
    // True when the event left for the sender.
    bool SendInput(const std::string& event);
    // After a mouse button event was sent (the operator's click reached the remote).
    enum class TActionMouseClick { MC_Down, MC_Up };
    std::function<void(int button, int x, int y, TActionMouseClick action)> OnMouseClick;
    void RaiseMouseClick(int button, int x, int y, TActionMouseClick action)
    {
        if (OnMouseClick)
            OnMouseClick(button, x, y, action);
    }

    // ---- IWinViewer ----
    std::string IdRemoteHost() const override;
    THostPC& HostPC() override { return m_host; }
    void SetLastContact(std::chrono::steady_clock::time_point when) override;
    std::chrono::steady_clock::time_point LastContact() const override;
    bool SendChatMessage(const std::string& json) override;
    std::string SessionId() const override;
    void SetSessionId(const std::string& id) override;
    void SetOnlyViewing(bool on) override;
    void SetActiveMonitor(int monitor) override;
    void SetAdviceToUpdateHost(bool on) override { m_adviceToUpdate = on; }
    void SetDesktop(int width, int height) override;
    int64_t EffectiveConnectionTime() const override;
    int64_t RemoteFullVersion() const override;

    // ---- the connection watchdog (QRTCWinViewerWatchdog.cpp) ----
    // Each reconnection attempt, on the watchdog's thread.
    std::function<void(int attempt)> OnReconnection;
    // Attempts 1..3: the host application is asked to restart the signalling.
    std::function<void(int attempt)> OnRequestAnswer;
    bool WatchdogRunning() const;
    // The watchdog thread's check period (0: one second, QORA_TIME_SCALE
    // applied). Tests give a long one and call WatchdogCheck themselves.
    void SetWatchdogPeriod(std::chrono::milliseconds period) { m_watchdogPeriod = period; }
    int ReconnectAttempt() const;
    // One check now (tests drive the watchdog with a fake clock); true: it ended.
    bool WatchdogCheck();
    // The connected time stops (it goes on with the next frame).
    void StopConnectionClock();

    // ---- the remote pointer ("Mouse" "Position", cursor icons) ----
    std::shared_ptr<TQRTCRemoteCursor> RemoteCursor() const { return m_cursor; }
    void SetCursorPosition(int x, int y) override;
    std::string CursorName() const override { return m_cursor->Name(); }
    void SetStandardCursor(const std::string& name) override;
    void SetAlpahScreenCursor(bool on) override { m_cursor->SetAlphaCursor(on); }
    void SetCustomCursor(const std::string& name, int hotX, int hotY, const std::string& png) override;
    // Integer scaling: the panel takes the whole viewer and draws whole device pixels.
    bool IntegerScaling() const { return m_integerScaling; }
    void SetIntegerScaling(bool on);

    // "IHostInfo" came (the statistics box times it).
    std::function<void()> OnHostInfoAnswered;
    void HostInfoAnswered() override
    {
        if (OnHostInfoAnswered)
            OnHostInfoAnswered();
    }

    // ---- the remote's Caps Lock ("|Mouse|Position|...") ----
    void SetCapsLockActive(bool on) override;
    bool CapsLockActive() const { return m_capsLockActive; }
    bool StatusCapsLockChanged() const { return m_capsLockChanged; }
    void ClearStatusCapsLockChanged() { m_capsLockChanged = false; }

private:
    bool ChangeDesktopSize(int width, int height);
    void Log(const std::string& text, bool error = false) const;
    std::shared_ptr<qrtc::TQRTCDesktopControl> Control() const { return m_control.lock(); }

    IRenderPanel* m_panel;
    Clock m_clock;
    std::shared_ptr<TQRTCRemoteCursor> m_cursor = std::make_shared<TQRTCRemoteCursor>();
    std::atomic<bool> m_integerScaling{false};
    mutable std::mutex m_logLock;
    std::unique_ptr<qrtc::TTxtFileLog> m_log;
    std::string m_logPath;
    bool m_logActive = false;
    std::atomic<bool> m_debugOn{false};
    std::weak_ptr<qrtc::TQRTCDesktopControl> m_control;

    mutable std::mutex m_lock;
    std::string m_id;
    std::string m_sessionId;
    qrtc::IPeer m_peer;
    THostPC m_host;
    TQRTCScreenResolutions m_screenSettings;
    std::chrono::steady_clock::time_point m_lastContact{};
    std::chrono::steady_clock::time_point m_connectedSince{};
    int64_t m_connectedSeconds = 0; // banked while the clock was stopped
    bool m_clockRunning = false;

    std::atomic<bool> m_active{true};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<bool> m_lock1to1{false};
    std::atomic<bool> m_changingScreen{false};
    std::atomic<bool> m_monitorChanged{false};
    std::atomic<bool> m_onlyViewing{false};
    std::atomic<bool> m_fileSharing{true};
    std::atomic<bool> m_privateModeStatus{false};
    std::atomic<bool> m_privateMode{false};
    std::atomic<bool> m_isRDPSession{false};
    std::atomic<int> m_resolutionW{0}, m_resolutionH{0};
    std::atomic<bool> m_isRDPGUI{true};
    std::atomic<bool> m_adviceToUpdate{false};
    std::atomic<bool> m_connectedToHost{false};
    std::atomic<int> m_activeMonitor{0};
    std::atomic<int> m_reconnectAttempt{0};
    std::atomic<int> m_freezeChecks{0};
    std::atomic<int> m_fps{0};
    std::atomic<bool> m_screenInfoDue{true};
    std::atomic<bool> m_capsLockActive{false};
    std::atomic<bool> m_capsLockChanged{false};
    std::atomic<bool> m_capsLockKnown{false};

    void StartWatchdog();
    void NoteFrameForWatchdog();
    TWatchdogInputs WatchdogInputs() const;
    TWatchdogActions WatchdogActions();
    mutable std::mutex m_watchdogLock;
    std::chrono::milliseconds m_watchdogPeriod{0};
    std::unique_ptr<TQRTCConnectionWatchdog> m_watchdog;
    // Last member: stopped and joined before anything it reads goes away.
    std::unique_ptr<TTHControlConnection> m_watchdogThread;
};
