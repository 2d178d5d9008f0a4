/*
 * Turns the switch-connection dialog's choices into a close request; the offered monitors are "1"
 * to count (none when count is zero or less), and an empty checked list gives no request.
 */
#include "session/dialogs/UN_RevertChoice.h"

std::vector<std::string> GF_RevertMonitors(int count)
{
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i)
        list.push_back(std::to_string(i));
    return list;
}

std::optional<TCloseRequest> GF_RevertCloseRequest(const TRevertChoice& choice)
{
    if (choice.Monitors.empty())
        return std::nullopt;
    TCloseRequest r;
    r.notify = false;
    r.toRevertConnection = true;
    r.ForceNotes = true;
    r.AllowRemoteControl = choice.AllowRemoteControl;
    r.AllowFileSharing = choice.AllowFileSharing;
    r.ShareClipboard = choice.ShareClipboard;
    r.MonitorList = choice.Monitors;
    return r;
}
