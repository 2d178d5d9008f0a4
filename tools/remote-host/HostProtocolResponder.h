// The host's answers to the viewer's text commands (rights, privacy state,
// monitors and resolutions, screen information, GUI state, heartbeat), and
// the texts the host sends on its own. This is the one place that speaks
// the command vocabulary; the session only routes messages here.
#pragma once

#include "DesktopModel.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace rhost {

struct TRights {
    bool viewOnly = false;
    bool shareFiles = true;
    bool privateMode = true;
};

// What the responder asks of the session around it. Unset hooks succeed
// and do nothing.
struct THostHooks {
    std::function<bool(int monitor)> switchCapture;
    std::function<bool(const std::string& quality)> applyQuality;
    std::function<void()> restartStreaming;
    std::function<void()> closeCall;
    std::function<void(bool on, const std::string& message, const std::string& title)> privacyChanged;
    std::function<void(const std::string& what, const std::string& detail)> notify; // for the event lines
};

class HostProtocolResponder {
public:
    // send: one text command to the viewer; true when it went out.
    using TSend = std::function<bool(const std::string& text)>;
    HostProtocolResponder(DesktopModel& desktop, TRights rights, TSend send, THostHooks hooks = {});

    // One text message of the viewer (the body after the kind byte).
    void OnText(const std::string& text);

    // Texts the host sends on its own.
    static std::string HeartBeatText(bool gui = true);
    static bool IsCloseReason(const std::string& reason);
    static std::string CloseText(const std::string& reason); // "|CCloseTU|"
    std::string ScreenInfoText() const;
    std::string MonitorResolutionsText() const;
    std::string PrivacyText() const;
    std::string RightsText() const;

    // Scripted actions: the same paths the viewer's requests take.
    bool SwitchMonitor(int index);                  // CHMon, then MonRes
    bool ChangeResolution(int width, int height);   // ICHMonRes
    bool SetPrivacy(bool on, const std::string& message, const std::string& title); // PRVMode

    // How many "ImAlive" answers came (the viewer is alive).
    int AliveAnswers() const { return m_alive.load(); }

    // Splits on "|" keeping empty pieces, as the protocol counts them.
    static std::vector<std::string> Split(const std::string& text);

private:
    void Notify(const std::string& what, const std::string& detail);
    bool ChangeMode(const std::vector<std::string>& p);
    bool AnnounceSize();

    DesktopModel& m_desktop;
    const TRights m_rights;
    TSend m_send;
    THostHooks m_hooks;
    std::atomic<int> m_alive{0};
};

} // namespace rhost
