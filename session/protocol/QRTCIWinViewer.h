// The viewer component as the main window, the pipe handler and the session
// controller see it.
#pragma once

#include "session/protocol/QRTCHostPC.h"
#include "session/engine/RTCInterfaces.h"
#include "session/protocol/QRTCInterfaces.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class IWinViewer {
public:
    virtual ~IWinViewer() = default;

    virtual std::string IdRemoteHost() const = 0;
    virtual THostPC& HostPC() = 0;
    virtual void SetLastContact(std::chrono::steady_clock::time_point when) = 0;
    virtual std::chrono::steady_clock::time_point LastContact() const = 0;
    // Sends a chat message (JSON text) to the remote computer.
    virtual bool SendChatMessage(const std::string& json) = 0;
    virtual std::string SessionId() const = 0;
    virtual void SetSessionId(const std::string& id) = 0;
    virtual void SetOnlyViewing(bool on) = 0;
    virtual void SetActiveMonitor(int monitor) = 0;
    virtual void SetAdviceToUpdateHost(bool on) = 0;
    // Size of the remote desktop; throws std::invalid_argument on sizes it refuses.
    virtual void SetDesktop(int width, int height) = 0;
    virtual int64_t EffectiveConnectionTime() const = 0;
    // The remote program's version as one integer (0 while unknown).
    virtual int64_t RemoteFullVersion() const = 0;

    // ---- What the session controller sets and reads (defaults do nothing,
    // so implementers add only what they use). Called from the engine's or a
    // receive thread: the component moves screen work to the main thread.
    // The peer bound to the component (null while none).
    virtual void SetPeer(const qrtc::IPeer& peer) { (void)peer; }
    virtual qrtc::IPeer Peer() const { return {}; }
    virtual ViewerStatus Status() const { return ViewerStatus::Disconnected; }
    virtual void SetStatus(ViewerStatus status) { (void)status; }
    // Rights from "CORIGHTS".
    virtual bool OnlyViewing() const { return false; }
    virtual void SetFileSharing(bool on) { (void)on; }
    virtual void SetPrivateMode(bool on) { (void)on; }
    // "PRVMode": the host's privacy screen is on (true) or off.
    virtual void PrivateModeEvent(bool active) { (void)active; }
    // Whether the host's desktop shows a usable session ("GUI"/"NoGUI").
    virtual bool isRDPGUI() const { return false; }
    virtual void SetisRDPGUI(bool on) { (void)on; }
    // Screen information ("Info"): session flag 0 = remote-desktop session.
    virtual void SetIsRDPSession(bool on) { (void)on; }
    virtual int ActiveMonitor() const { return 0; }
    virtual bool ChangingScreen() const { return false; }
    virtual void SetChangingScreen(bool on) { (void)on; }
    virtual void SetMonitorChanged(bool on) { (void)on; }
    // "CHMon": the picture is about to change size; forget the current one.
    virtual void ResetDesktop() {}
    virtual int ResolutionWidth() const { return 0; }
    virtual int ResolutionHeight() const { return 0; }
    virtual void SetResolution(int width, int height) { (void)width, (void)height; }
    // "MonRes": the active monitor's display modes.
    virtual void SetScreenResolutions(const std::vector<TQRTCScreenResolution>& list) { (void)list; }
    // Notifications the component passes on as its own events.
    virtual void OnReceiveMonitorsInfo(int monitorCount, int activeMonitor, int width, int height)
    {
        (void)monitorCount, (void)activeMonitor, (void)width, (void)height;
    }
    virtual void OnChangeMonitorResolution(int width, int height) { (void)width, (void)height; }
    virtual void OnChangeVideoQuality(TQRTCVideoQualty quality) { (void)quality; }
    // Remote cursor and keyboard state ("Mouse" "Position").
    virtual void SetCursorPosition(int x, int y) { (void)x, (void)y; }
    virtual std::string CursorName() const { return {}; }
    // Replaces the cursor by the standard cursor of that name.
    virtual void SetStandardCursor(const std::string& name) { (void)name; }
    virtual void SetAltKeyboard(bool on) { (void)on; }
    virtual void SetCapsLockActive(bool on) { (void)on; }
    virtual void SetAlpahScreenCursor(bool on) { (void)on; }
    // "6": a custom cursor image from the host (PNG).
    virtual void SetCustomCursor(const std::string& name, int hotX, int hotY, const std::string& png)
    {
        (void)name, (void)hotX, (void)hotY, (void)png;
    }
    // "IHostInfo": the remote's answer to "|RHostInfo|".
    virtual void HostInfoAnswered() {}
    // The connection failed / the host closed the session for a reason.
    virtual void ConnectionFailed() {}
    virtual void DisconnectedByTheHost(TReasonsToDisconnect reason) { (void)reason; }
};
