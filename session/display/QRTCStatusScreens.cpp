/*
 * Maps each viewer status to what the panel shows: whether the remote picture is drawn, the
 * English message, the mouse cursor, whether a countdown or reconnection attempt goes below it,
 * and whether the connection clock stops. StatusScreenFor starts from the struct defaults, which
 * are no picture, empty text, unchanged cursor and a stopping clock, and each case changes only
 * what differs. StatusBarText reuses that text for the status bar, and ViewerStatusName gives the
 * enum's own name for log lines.
 */
#include "session/display/QRTCStatusScreens.h"

TStatusScreen StatusScreenFor(ViewerStatus status)
{
    using S = ViewerStatus;
    using C = TStatusCursor;
    // A status with no case below returns these defaults: no picture, no text, the cursor left as
    // it is, and the clock stopped.
    TStatusScreen s;
    auto set = [&](const char* text, C cursor) {
        s.text = text;
        s.cursor = cursor;
    };
    switch (status) {
    // Only Connected draws the picture, and its text stays empty because the status bar has its
    // own wording for it.
    case S::Connected:
        s.showsPicture = true;
        s.stopsConnectionClock = false;
        break;
    // Leaves the text empty, so the panel shows only the background and StatusBarText falls back
    // to "Waiting...".
    case S::DisconnectedToRestartSystem:
        s.backgroundOnly = true;
        break;
    case S::Disconnected: set("Remote client disconnected. Trying to reconnect...", C::Default); break;
    case S::Connecting: set("Connection in progress...", C::Hourglass); break;
    // The clock keeps running here, as it does for Connected, WinLocked and RDPMinimized, so these
    // states still count as connected time.
    case S::Disconnecting:
        set("Disconnection in progress...", C::Unchanged);
        s.stopsConnectionClock = false;
        break;
    case S::Freezed: set("Screencast problem. Trying to reconnect...", C::Hourglass); break;
    case S::Unknow: set("Waiting...", C::Hourglass); break;
    case S::DisconnectedByHost: set("Disconnected by the remote client", C::Default); break;
    case S::WinLocked:
        set("Windows is locked", C::Unchanged);
        s.stopsConnectionClock = false;
        break;
    case S::RDPMinimized:
        set("Remote screen cannot be shown because a contemporary Remote Desktop session has been minimized or "
            "closed",
            C::Default);
        s.stopsConnectionClock = false;
        break;
    case S::DisconnectedToUpdate:
        set("Disconnected by the remote client because the program is updating. Waiting for reconnection...",
            C::Hourglass);
        // The countdown appears in the lower half, as it does for the other planned host
        // disconnections (restart, display settings change and service install).
        s.showsCounter = true;
        break;
    case S::TryToReconnect:
        set("Reconnection in progress...", C::Hourglass);
        s.showsAttempt = true;
        break;
    // Both statuses share one message, so a display settings change is reported to the operator as
    // a restart.
    case S::DisconnectedToRestart:
    case S::DisconnectedToChangeDisplaySettings:
        set("Disconnected by the remote client because the program is restarting. Waiting for reconnection...",
            C::Hourglass);
        s.showsCounter = true;
        break;
    case S::AutoConnectionFailed: set("Unable to reconnect. Please try again manually", C::Default); break;
    case S::DisconnectedToInstallService:
        set("Disconnected by the remote client because the program is installing as service. Waiting for "
            "reconnection...",
            C::Hourglass);
        s.showsCounter = true;
        break;
    case S::ChangingScreen: set("Monitor change in progress...", C::Hourglass); break;
    case S::DisconnectedToChangeIDUser:
        set("Disconnected by the remote client due to user change.  You will be reconnected in another tab.. ",
            C::Default);
        break;
    case S::ConnectionFailed: set("An error occurred during connection. Try again later.", C::Default); break;
    }
    return s;
}

const char* ViewerStatusName(ViewerStatus status)
{
    // Indexed by the enum's integer value, so the order of these names must follow the values of
    // ViewerStatus.
    static const char* names[] = {"Disconnected",
                                  "Connecting",
                                  "Connected",
                                  "Disconnecting",
                                  "Freezed",
                                  "Unknow",
                                  "DisconnectedByHost",
                                  "WinLocked",
                                  "RDPMinimized",
                                  "DisconnectedToUpdate",
                                  "TryToReconnect",
                                  "DisconnectedToRestart",
                                  "AutoConnectionFailed",
                                  "DisconnectedToInstallService",
                                  "ChangingScreen",
                                  "DisconnectedToChangeDisplaySettings",
                                  "DisconnectedToChangeIDUser",
                                  "DisconnectedToRestartSystem",
                                  "ConnectionFailed"};
    const int i = static_cast<int>(status);
    // A value outside the table, negative or past the last of the 19 names, gives "?" instead of
    // reading out of bounds.
    return (i >= 0 && i < static_cast<int>(sizeof names / sizeof names[0])) ? names[i] : "?";
}

std::string StatusBarText(ViewerStatus status)
{
    // Connected has no screen text of its own, so its status bar wording is fixed here.
    if (status == ViewerStatus::Connected)
        return "Connected (secure connection)";
    const TStatusScreen screen = StatusScreenFor(status);
    // An empty screen text, as with DisconnectedToRestartSystem or a status with no case, becomes
    // "Waiting..." so the status bar is never blank.
    return screen.text.empty() ? "Waiting..." : screen.text;
}
