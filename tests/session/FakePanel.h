// A render panel that only keeps what it is told: status, size, frames.
#pragma once

#include "session/display/QRTCRenderPanel.h"

#include <atomic>

class FakePanel : public IRenderPanel {
public:
    void TakeFrame(qrtc::FramePtr) override { ++frames; }
    // A change is reported only when either dimension differs. For example, 1280x720 given twice
    // returns true, then false.
    bool ChangeDesktop(int w, int h) override
    {
        const bool changed = w != m_w || h != m_h;
        m_w = w, m_h = h;
        return changed;
    }
    void ChangeStatus(ViewerStatus status) override { m_status = status; }
    ViewerStatus CurrentStatus() const override { return m_status; }
    int RemoteWidth() const override { return m_w; }
    int RemoteHeight() const override { return m_h; }
    void ChangeActive(bool) override {}
    void ChangePrivacyMode(bool) override {}
    void ChangeOnlyViewing(bool) override {}
    void ChangeAttemptMessage(const std::string&) override {}
    // This always returns 0 and does not read frames, which counts only TakeFrame calls.
    int TakeFrameCounter() override { return 0; }
    void RequestRelayout() override {}
    // The viewer's input sink is kept so a test can reach it.
    void SetInput(IPanelInput* input) override { this->input = input; }
    IPanelInput* input = nullptr;
    std::atomic<int> frames{0};

private:
    // The status starts as Disconnected until ChangeStatus is called.
    ViewerStatus m_status = ViewerStatus::Disconnected;
    int m_w = 0, m_h = 0;
};
