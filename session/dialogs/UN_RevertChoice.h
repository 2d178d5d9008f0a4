// The switch-connection dialog's choices turned into the close request that
// ends this session and asks for the reverse one.
#pragma once

#include "hostlink/IRemoterdDesktopView.h"

#include <optional>
#include <string>
#include <vector>

struct TRevertChoice {
    bool AllowRemoteControl = false;
    bool AllowFileSharing = false;
    bool ShareClipboard = false;
    std::vector<std::string> Monitors; // the checked monitors, in order
};

// The monitors offered: "1" to count, all checked.
std::vector<std::string> GF_RevertMonitors(int count);
// Nothing to do without a monitor; otherwise a close without confirmation,
// reversing, with the note forced.
std::optional<TCloseRequest> GF_RevertCloseRequest(const TRevertChoice& choice);
