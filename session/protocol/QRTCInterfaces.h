// Kinds and states shared by the session controller, the viewer component
// and the main window.
#pragma once

#include "session/engine/QRTCVideQualityParameters.h"

#include <string>
#include <vector>

// The viewer component's status, in this order (values are stable).
enum class ViewerStatus : int {
    Disconnected = 0,
    Connecting,
    Connected,
    Disconnecting,
    Freezed,
    Unknow,
    DisconnectedByHost,
    WinLocked,
    RDPMinimized,
    DisconnectedToUpdate,
    TryToReconnect,
    DisconnectedToRestart,
    AutoConnectionFailed,
    DisconnectedToInstallService,
    ChangingScreen,
    DisconnectedToChangeDisplaySettings,
    DisconnectedToChangeIDUser,
    DisconnectedToRestartSystem,
    ConnectionFailed,
};

using TQRTCVideoQualty = qrtc::TQRTCVideoQualty;

// One resolution the remote monitor offers: id is the mode's index.
struct TQRTCScreenResolution {
    std::string id;
    std::string Name; // "width" + "x" + "height"
};
using TQRTCScreenResolutions = std::vector<TQRTCScreenResolution>;

enum class TPerrEvent : int { TPE_Msg = 0, TPE_Frame, TPE_DropPath, TPE_DeskEvent };

enum class TReasonsToDisconnect : int {
    toUpdate = 0,
    toRestart,
    toDisconnect,
    toIstallService,
    toChangeDisplaySettings,
    toRestartSystem,
};
