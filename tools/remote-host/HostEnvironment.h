// The glue between our desktop and the session controller's host role: the
// controller answers the viewer's requests (rights, privacy state, screen
// information, monitors and resolutions, GUI state, heartbeat answers) from
// what this environment tells it about the desktop.
#pragma once

#include "DesktopModel.h"

#include "session/protocol/QRTCHostEnvironment.h"

#include <functional>
#include <string>

namespace rhost {

// The desktop's monitors as the controller lists them.
std::vector<qrtc::QRTCMonitor> ControllerMonitors(const DesktopModel& desktop);

// captureSwitch: how an X capture changes monitor (unset: the test desktop
// paints any monitor itself). notify: what happened, for the event lines.
qrtc::THostEnvironment MakeHostEnvironment(DesktopModel& desktop, std::function<bool(int monitor)> captureSwitch,
                                           std::function<void(const std::string& what, const std::string& detail)> notify);

} // namespace rhost
