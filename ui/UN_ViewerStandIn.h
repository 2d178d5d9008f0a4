// The viewer component's state as far as the main window and the pipe use
// it before the session's own viewer is attached: it keeps what it is told
// and logs each call, so the host-application side can be driven in full.
#pragma once

#include "session/display/QRTCIWinViewer.h"

#include <mutex>

class TViewerStandIn : public IWinViewer {
public:
    std::string IdRemoteHost() const override;
    void SetIdRemoteHost(const std::string& id);
    THostPC& HostPC() override { return m_host; }
    void SetLastContact(std::chrono::steady_clock::time_point when) override;
    std::chrono::steady_clock::time_point LastContact() const override;
    bool SendChatMessage(const std::string& json) override;
    std::string SessionId() const override;
    void SetSessionId(const std::string& id) override;
    void SetOnlyViewing(bool on) override;
    void SetActiveMonitor(int monitor) override;
    void SetAdviceToUpdateHost(bool on) override;
    void SetDesktop(int width, int height) override;
    int64_t EffectiveConnectionTime() const override { return 0; }
    int64_t RemoteFullVersion() const override { return 0; }

    bool OnlyViewing() const { return m_onlyViewing; }
    int ActiveMonitor() const { return m_activeMonitor; }
    int DesktopWidth() const { return m_width; }
    int DesktopHeight() const { return m_height; }

private:
    mutable std::mutex m_mutex;
    std::string m_id;
    std::string m_sessionId;
    THostPC m_host;
    std::chrono::steady_clock::time_point m_lastContact{};
    bool m_onlyViewing = false;
    bool m_advice = false;
    int m_activeMonitor = 0;
    int m_width = 0;
    int m_height = 0;
};
