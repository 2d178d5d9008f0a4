// Host role: what the controller needs from the controlled computer. The
// remote host supplies these (its test desktop, or a real X display); every
// callback is optional and has a safe default when unset.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qrtc {

struct QRTCTDisplayMode {
    int Width = 0, Height = 0;
    std::vector<int> Frequences; // refresh rates in Hz
    std::vector<int> BitMode;    // colour depths in bits per pixel
    bool operator==(const QRTCTDisplayMode&) const = default;
};

struct QRTCMonitor {
    int id = 0;
    std::string name;
    int left = 0, top = 0; // position on the virtual desktop
    int wdith = 0, height = 0;
    std::vector<QRTCTDisplayMode> DisplayModes;
    bool Primary = false;
};

struct THostEnvironment {
    // The monitors in system order (LoadMonitorsInfo). Unset: no monitors.
    std::function<std::vector<QRTCMonitor>()> LoadMonitors;
    // Tests and applies a display mode on a monitor; true when it took.
    // Unset: every change is refused.
    std::function<bool(const QRTCMonitor& monitor, const QRTCTDisplayMode& mode)> ApplyDisplayMode;
    // Switches the capture to monitor n; unset: the WebRTC client's ChangeMonitor.
    std::function<bool(int monitor)> ChangeCaptureMonitor;
    // Whether the interactive desktop is usable ("GUI") and its shell runs ("Exp").
    std::function<bool()> IsGUIActive;
    std::function<bool()> IsShellRunning;
    // Whether the session is locked or at the logon screen (JSON "LogonActive").
    std::function<bool()> IsSessionLockedOrAtLogon;
    // Blocks or releases local keyboard and mouse (privacy screen).
    std::function<void(bool blocked)> SetLocalInputBlocked;
    // Turns the monitors off (false) or on (true).
    std::function<void(bool on)> SetMonitorPower;
    // The local clipboard text as UTF-8 (empty: nothing to send).
    std::function<std::string()> GetClipboardText;
    // True when this process runs in a remote-desktop session.
    bool RemoteDesktopSession = false;
};

} // namespace qrtc
