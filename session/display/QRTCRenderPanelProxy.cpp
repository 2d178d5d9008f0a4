/*
 * Forwards each IRenderPanel call to the panel of the current mode under one recursive lock, and
 * records the settings and the newest frame so that Restore can replay them into a newly made
 * panel. SwitchRenderMode makes the new panel through the factory and falls back to Direct2D when
 * another mode cannot be made. It detaches input from the old panel, restores all state into the
 * new one, and only then destroys the old one. When no panel exists, reads return 0 or Unknow, and
 * most setters only record their value.
 */
#include "session/display/QRTCRenderPanelProxy.h"

std::optional<TRenderingMode> RenderingModeFromName(const std::string& name)
{
    if (name == "RenderD2D")
        return TRenderingMode::rmDirect2D;
    if (name == "RenderOpenGL")
        return TRenderingMode::rmOpenGL;
    return std::nullopt;
}

const char* RenderingModeName(TRenderingMode mode)
{
    return mode == TRenderingMode::rmOpenGL ? "OpenGL" : "Direct2D";
}

TQRTCRenderPanelProxy::TQRTCRenderPanelProxy(Factory factory, Destroy destroy)
    : m_factory(std::move(factory)), m_destroy(std::move(destroy))
{
    // With a null factory, or a factory that fails, m_panel stays null while m_mode is still
    // Direct2D. A later SwitchRenderMode(rmDirect2D) therefore tries to make the panel again
    // instead of reporting "Already in".
    m_panel = Make(TRenderingMode::rmDirect2D);
    if (m_panel)
        Restore(m_panel);
}

TQRTCRenderPanelProxy::~TQRTCRenderPanelProxy()
{
    // The panel is destroyed under the lock, so no forwarding call can reach it while m_destroy
    // runs.
    std::lock_guard lock(m_switchLock);
    if (m_panel && m_destroy)
        m_destroy(m_panel);
    m_panel = nullptr;
}

void TQRTCRenderPanelProxy::Log(const std::string& text) const
{
    if (OnLog)
        OnLog(text);
}

IRenderPanel* TQRTCRenderPanelProxy::Make(TRenderingMode mode)
{
    // An exception from the factory is logged and turned into null, the same result as a factory
    // that returns null. The caller then falls back instead of throwing.
    try {
        return m_factory ? m_factory(mode) : nullptr;
    } catch (const std::exception& ex) {
        Log(std::string("[SwitchRenderMode] ERROR creating ") + RenderingModeName(mode) + " panel: " + ex.what());
        return nullptr;
    }
}

void TQRTCRenderPanelProxy::Restore(IRenderPanel* p)
{
    p->SetRemoteCursor(m_cursor);
    p->ChangeOnlyViewing(m_onlyViewing);
    p->ChangePrivacyMode(m_privacy);
    p->ChangeIntegerScaling(m_integer);
    p->ChangeAttemptMessage(m_attempt);
    p->ChangeStatsOverlay(m_stats, m_statsText);
    // The size is replayed only once it is known. ChangeDesktop records it only when a panel
    // reported a change. The kept frame goes in after it, and the final relayout places a panel
    // that already has everything set.
    if (m_width > 0 && m_height > 0)
        p->ChangeDesktop(m_width, m_height);
    p->ChangeStatus(m_status);
    p->ChangeActive(m_active);
    p->SetInput(m_input);
    if (m_frame)
        p->TakeFrame(m_frame);
    p->RequestRelayout();
}

TRenderingMode TQRTCRenderPanelProxy::SwitchRenderMode(TRenderingMode mode)
{
    std::lock_guard lock(m_switchLock);
    if (mode == m_mode && m_panel) {
        Log(std::string("[SwitchRenderMode] Already in ") + RenderingModeName(mode) + " mode");
        return m_mode;
    }
    Log(std::string("[SwitchRenderMode] Switching from ") + RenderingModeName(m_mode) + " to " +
        RenderingModeName(mode));
    IRenderPanel* next = Make(mode);
    if (!next && mode != TRenderingMode::rmDirect2D) {
        Log("[SwitchRenderMode] Fallback to Direct2D");
        mode = TRenderingMode::rmDirect2D;
        if (m_mode == mode && m_panel)
            return m_mode; // already there: keep the panel we have
        next = Make(mode);
    }
    if (!next) {
        Log("[SwitchRenderMode] CRITICAL: no panel could be made");
        return m_mode;
    }
    IRenderPanel* old = m_panel;
    // The old panel stops receiving mouse and key input before the swap. It is destroyed only
    // after the new panel holds all the carried state.
    if (old)
        old->SetInput(nullptr);
    m_panel = next;
    m_mode = mode;
    Restore(next);
    if (old && m_destroy)
        m_destroy(old);
    Log("[SwitchRenderMode] Switch completed successfully");
    return m_mode;
}

TRenderingMode TQRTCRenderPanelProxy::Mode() const
{
    std::lock_guard lock(m_switchLock);
    return m_mode;
}

IRenderPanel* TQRTCRenderPanelProxy::Active() const
{
    std::lock_guard lock(m_switchLock);
    return m_panel;
}

void TQRTCRenderPanelProxy::TakeFrame(qrtc::FramePtr frame)
{
    std::lock_guard lock(m_switchLock);
    // Frames are dropped while inactive or before a desktop size is known. The kept frame is the
    // one Restore replays after a switch.
    if (!m_active || !frame || m_width <= 0 || m_height <= 0)
        return;
    m_frame = frame;
    if (m_panel)
        m_panel->TakeFrame(std::move(frame));
}

bool TQRTCRenderPanelProxy::ChangeDesktop(int width, int height)
{
    std::lock_guard lock(m_switchLock);
    if (!m_panel)
        return false;
    // The size is stored only when the panel accepts it as a change. The old frame is cleared so
    // that a frame of the previous size is never replayed into a new panel.
    const bool changed = m_panel->ChangeDesktop(width, height);
    if (changed) {
        m_width = width;
        m_height = height;
        m_frame.reset();
    }
    return changed;
}

void TQRTCRenderPanelProxy::ChangeStatus(ViewerStatus status)
{
    std::lock_guard lock(m_switchLock);
    m_status = status;
    if (m_panel)
        m_panel->ChangeStatus(status);
}

ViewerStatus TQRTCRenderPanelProxy::CurrentStatus() const
{
    std::lock_guard lock(m_switchLock);
    // These read the live panel, not the recorded state.
    return m_panel ? m_panel->CurrentStatus() : ViewerStatus::Unknow;
}

int TQRTCRenderPanelProxy::RemoteWidth() const
{
    std::lock_guard lock(m_switchLock);
    return m_panel ? m_panel->RemoteWidth() : 0;
}

int TQRTCRenderPanelProxy::RemoteHeight() const
{
    std::lock_guard lock(m_switchLock);
    return m_panel ? m_panel->RemoteHeight() : 0;
}

void TQRTCRenderPanelProxy::ChangeActive(bool active)
{
    std::lock_guard lock(m_switchLock);
    m_active = active;
    if (m_panel)
        m_panel->ChangeActive(active);
}

void TQRTCRenderPanelProxy::ChangePrivacyMode(bool on)
{
    std::lock_guard lock(m_switchLock);
    m_privacy = on;
    if (m_panel)
        m_panel->ChangePrivacyMode(on);
}

void TQRTCRenderPanelProxy::ChangeOnlyViewing(bool on)
{
    std::lock_guard lock(m_switchLock);
    m_onlyViewing = on;
    if (m_panel)
        m_panel->ChangeOnlyViewing(on);
}

void TQRTCRenderPanelProxy::ChangeAttemptMessage(const std::string& text)
{
    std::lock_guard lock(m_switchLock);
    m_attempt = text;
    if (m_panel)
        m_panel->ChangeAttemptMessage(text);
}

int TQRTCRenderPanelProxy::TakeFrameCounter()
{
    std::lock_guard lock(m_switchLock);
    // Counts come from the live panel, so whatever a replaced panel had counted is lost when it is
    // destroyed.
    return m_panel ? m_panel->TakeFrameCounter() : 0;
}

void TQRTCRenderPanelProxy::RequestRelayout()
{
    std::lock_guard lock(m_switchLock);
    if (m_panel)
        m_panel->RequestRelayout();
}

void TQRTCRenderPanelProxy::SetInput(IPanelInput* input)
{
    std::lock_guard lock(m_switchLock);
    m_input = input;
    if (m_panel)
        m_panel->SetInput(input);
}

void TQRTCRenderPanelProxy::SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor)
{
    std::lock_guard lock(m_switchLock);
    m_cursor = cursor;
    if (m_panel)
        m_panel->SetRemoteCursor(std::move(cursor));
}

void TQRTCRenderPanelProxy::CursorChanged()
{
    std::lock_guard lock(m_switchLock);
    // Not recorded: a new panel receives the shared cursor through SetRemoteCursor in Restore.
    if (m_panel)
        m_panel->CursorChanged();
}

void TQRTCRenderPanelProxy::ChangeIntegerScaling(bool on)
{
    std::lock_guard lock(m_switchLock);
    m_integer = on;
    if (m_panel)
        m_panel->ChangeIntegerScaling(on);
}

void TQRTCRenderPanelProxy::ChangeStatsOverlay(bool on, const std::string& text)
{
    std::lock_guard lock(m_switchLock);
    m_stats = on;
    m_statsText = text;
    if (m_panel)
        m_panel->ChangeStatsOverlay(on, text);
}

int TQRTCRenderPanelProxy::TakePaintCounter()
{
    std::lock_guard lock(m_switchLock);
    return m_panel ? m_panel->TakePaintCounter() : 0;
}
