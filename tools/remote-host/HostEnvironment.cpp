/*
 * Builds the controller's view of the desktop. ControllerMonitors lists the model's monitors, and
 * MakeHostEnvironment fills a THostEnvironment with callbacks that read or change the DesktopModel
 * or report through notify. These callbacks hold a reference to the desktop, so the desktop must
 * outlive any environment built here.
 */
#include "HostEnvironment.h"

namespace rhost {

std::vector<qrtc::QRTCMonitor> ControllerMonitors(const DesktopModel& desktop)
{
    std::vector<qrtc::QRTCMonitor> list;
    // Monitors are laid out left to right in index order, all with top 0: sizes 1280x720 and
    // 1024x768 give left 0 and left 1280.
    int left = 0;
    const auto monitors = desktop.Monitors();
    for (size_t i = 0; i < monitors.size(); ++i) {
        const TMonitor& m = monitors[i];
        qrtc::QRTCMonitor c;
        c.id = static_cast<int>(i);
        c.name = m.name;
        c.left = left; // side by side, as a desktop of several screens
        c.top = 0;
        c.wdith = m.size.width;
        c.height = m.size.height;
        c.Primary = i == 0;
        for (const TDisplayMode& mode : m.modes)
            c.DisplayModes.push_back({mode.width, mode.height, {60}, {32}});
        left += m.size.width;
        list.push_back(std::move(c));
    }
    return list;
}

qrtc::THostEnvironment MakeHostEnvironment(DesktopModel& desktop, std::function<bool(int monitor)> captureSwitch,
                                           std::function<void(const std::string& what, const std::string& detail)> notify)
{
    // With an unset notify, the reports do nothing.
    auto tell = [notify](const std::string& what, const std::string& detail) {
        if (notify)
            notify(what, detail);
    };
    qrtc::THostEnvironment env;
    env.LoadMonitors = [&desktop] { return ControllerMonitors(desktop); };
    env.ApplyDisplayMode = [&desktop](const qrtc::QRTCMonitor& monitor, const qrtc::QRTCTDisplayMode& mode) {
        return desktop.ApplyMode(monitor.id, {mode.Width, mode.Height});
    };
    // The capture switches first, and if it refuses, the model keeps its active monitor. Without
    // captureSwitch, only the model's range check decides.
    env.ChangeCaptureMonitor = [&desktop, captureSwitch](int monitor) {
        if (captureSwitch && !captureSwitch(monitor))
            return false;
        return desktop.SelectMonitor(monitor);
    };
    // The controller is always told the GUI is active, the shell is running and the session is
    // unlocked. Asked for this host's clipboard text, it gets an empty string.
    env.IsGUIActive = [] { return true; };
    env.IsShellRunning = [] { return true; };
    env.IsSessionLockedOrAtLogon = [] { return false; };
    // We never take the local keyboard and mouse, nor switch monitors off: say so.
    env.SetLocalInputBlocked = [tell](bool blocked) { tell("local-input", blocked ? "blocked" : "released"); };
    env.SetMonitorPower = [tell](bool on) { tell("monitor-power", on ? "on" : "off"); };
    env.GetClipboardText = [] { return std::string(); };
    env.RemoteDesktopSession = false;
    return env;
}

} // namespace rhost
