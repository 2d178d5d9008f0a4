// The one render panel the viewer sees. It hosts the panel of the current
// rendering mode and keeps what a panel must know (status, size, options,
// privacy, pointer, the newest frame...), so switching modes hands all of it
// to the new panel. A mode whose panel cannot be made falls back to raster.
#pragma once

#include "session/display/QRTCRenderPanel.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

enum class TRenderingMode { rmDirect2D = 0, rmOpenGL = 1 };
// "RenderD2D" / "RenderOpenGL"; empty for any other text.
std::optional<TRenderingMode> RenderingModeFromName(const std::string& name);
const char* RenderingModeName(TRenderingMode mode);

class TQRTCRenderPanelProxy : public IRenderPanel {
public:
    // Makes the panel of a mode (null: it cannot be made); Destroy gets rid
    // of a panel that is no longer used. Both on the main thread.
    using Factory = std::function<IRenderPanel*(TRenderingMode)>;
    using Destroy = std::function<void(IRenderPanel*)>;
    TQRTCRenderPanelProxy(Factory factory, Destroy destroy);
    ~TQRTCRenderPanelProxy() override;

    // Main thread. Returns the mode in use afterwards.
    TRenderingMode SwitchRenderMode(TRenderingMode mode);
    TRenderingMode Mode() const;
    IRenderPanel* Active() const;
    std::function<void(const std::string&)> OnLog;

    // IRenderPanel
    void TakeFrame(qrtc::FramePtr frame) override;
    bool ChangeDesktop(int width, int height) override;
    void ChangeStatus(ViewerStatus status) override;
    ViewerStatus CurrentStatus() const override;
    int RemoteWidth() const override;
    int RemoteHeight() const override;
    void ChangeActive(bool active) override;
    void ChangePrivacyMode(bool on) override;
    void ChangeOnlyViewing(bool on) override;
    void ChangeAttemptMessage(const std::string& text) override;
    int TakeFrameCounter() override;
    void RequestRelayout() override;
    void SetInput(IPanelInput* input) override;
    void SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor) override;
    void CursorChanged() override;
    void ChangeIntegerScaling(bool on) override;
    void ChangeStatsOverlay(bool on, const std::string& text) override;
    int TakePaintCounter() override;

private:
    IRenderPanel* Make(TRenderingMode mode);
    void Restore(IRenderPanel* panel);
    void Log(const std::string& text) const;

    Factory m_factory;
    Destroy m_destroy;
    mutable std::recursive_mutex m_switchLock; // panel pointer and the carried state
    IRenderPanel* m_panel = nullptr;
    TRenderingMode m_mode = TRenderingMode::rmDirect2D;

    // Carried to the next panel.
    ViewerStatus m_status = ViewerStatus::Connecting;
    int m_width = 0, m_height = 0;
    bool m_active = true, m_privacy = false, m_onlyViewing = false, m_integer = false, m_stats = false;
    std::string m_attempt, m_statsText;
    IPanelInput* m_input = nullptr;
    std::shared_ptr<TQRTCRemoteCursor> m_cursor;
    qrtc::FramePtr m_frame;
};
