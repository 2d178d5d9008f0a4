// The default render panel: paints the latest remote frame scaled to the
// panel with QPainter, the privacy sign over it, and the status screens.
//
// Frames come from delivery threads: SetFrame only swaps a reference and asks
// for a repaint when none is pending, so a burst of frames costs one paint
// (the newest wins) and no pixel is copied again.
#pragma once

#include "session/display/QRTCLatencyNotes.h"
#include "session/display/QRTCRenderPanel.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCViewerLayout.h"
#include "session/engine/Frame.h"
#include "session/display/QRTCRemoteCursor.h"
#include "ui/renderers/QRTCCursorImageConverter.h"
#include "ui/renderers/QRTCOverlayPainter.h"
#include "ui/renderers/QRTCPanelInputForwarder.h"

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>



class TRasterRenderPanel : public QWidget, public IRenderPanel, private IPanelInputHost {
    Q_OBJECT
public:
    explicit TRasterRenderPanel(QWidget* parent = nullptr);

    // Any thread.
    void SetFrame(qrtc::FramePtr frame);
    // Remote desktop size; true when it changed (the old picture is dropped).
    bool SetDesktop(int width, int height);
    void SetStatus(ViewerStatus status);
    ViewerStatus Status() const { return m_status.load(); }
    int DesktopWidth() const { return m_desktopW.load(); }
    int DesktopHeight() const { return m_desktopH.load(); }
    qrtc::FramePtr CurrentFrame() const;

    void SetActive(bool active);
    bool Active() const { return m_active.load(); }
    void SetPrivacyMode(bool on);
    bool PrivacyMode() const { return m_privacy.load(); }
    void SetOnlyViewing(bool on) { m_onlyViewing = on; }
    bool OnlyViewing() const { return m_onlyViewing.load(); }
    void SetOptions(const TQRTC2D2Canvas_Options& o);
    void SetAttemptMessage(const std::string& text);
    void SetCounterMessage(const std::string& text);

    // Interpolation: 0 nearest neighbour, anything else smooth. Read from
    // "sConf.ini" ([Rendering] InterpolationMode) in the given folder.
    static int ReadInterpolationMode(const QString& folder);
    void SetInterpolationMode(int mode) { m_interpolation = mode; }
    int InterpolationMode() const { return m_interpolation; }

    // Paints so far (benchmarks).
    int PaintCount() const { return m_paints.load(); }
    // Frames taken since the last call (the statistics read it once a second).
    int TakeFrameCount() { return m_frameCounter.exchange(0); }
    TDrawGeometry Geometry() const;

    // IRenderPanel
    void TakeFrame(qrtc::FramePtr frame) override { SetFrame(std::move(frame)); }
    bool ChangeDesktop(int width, int height) override { return SetDesktop(width, height); }
    void ChangeStatus(ViewerStatus status) override { SetStatus(status); }
    ViewerStatus CurrentStatus() const override { return Status(); }
    int RemoteWidth() const override { return DesktopWidth(); }
    int RemoteHeight() const override { return DesktopHeight(); }
    void ChangeActive(bool active) override { SetActive(active); }
    void ChangePrivacyMode(bool on) override { SetPrivacyMode(on); }
    void ChangeOnlyViewing(bool on) override { SetOnlyViewing(on); }
    void ChangeAttemptMessage(const std::string& text) override { SetAttemptMessage(text); }
    int TakeFrameCounter() override { return TakeFrameCount(); }
    void RequestRelayout() override;
    // Local mouse actions mapped to remote pixels (only over a picture) and
    // keys while the panel has the focus go to the input straight away.
    void SetInput(IPanelInput* input) override { m_forwarder.SetInput(input); }
    void SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor) override;
    void CursorChanged() override { RequestRepaint(); }
    void ChangeIntegerScaling(bool on) override;
    void ChangeStatsOverlay(bool on, const std::string& text) override;
    int TakePaintCounter() override { return m_paintCounter.exchange(0); }
    bool IntegerScaling() const { return m_integerScaling.load(); }
    // The rest rule's clock (tests).
    void SetMouseRestClock(TQRTCMouseRest::Clock clock) { m_rest = TQRTCMouseRest(std::move(clock)); }
    const TQRTCCursorImageConverter& CursorImages() const { return m_cursorImages; }
    // Runs on the main thread when the panel should be placed again.
    std::function<void()> OnRelayout;

    // Translation of the status texts (the window hands in its language).
    std::function<void(std::string&)> OnShowMessage;

    // Any press on the panel, before it is forwarded (the window's menu uses it).
    std::function<void()> OnPress;


protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; } // Tab goes to the remote side

private:
    void RequestRepaint();
    void PaintStatus(class QPainter& p, const TStatusScreen& screen);
    void PaintRemoteCursor(class QPainter& p, const TDrawGeometry& g);
    // IPanelInputHost
    bool ForwardsMouse() const override { return m_active && m_status == ViewerStatus::Connected; }
    TDrawGeometry InputGeometry() const override { return Geometry(); }
    void NoteMouseActivity() override;
    void NotePress() override;
    void NoteMouseMoveSent(int x, int y) override;
    TPanelInputForwarder m_forwarder{*this};
    void ApplyCursor(TStatusCursor cursor);

    mutable std::mutex m_frameLock;
    qrtc::FramePtr m_frame;
    std::atomic<bool> m_repaintPending{false};
    std::atomic<ViewerStatus> m_status{ViewerStatus::Connecting};
    std::atomic<int> m_desktopW{0}, m_desktopH{0};
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_privacy{false};
    std::atomic<bool> m_onlyViewing{false};
    std::atomic<int> m_frameCounter{0};
    std::atomic<int> m_paints{0};
    std::atomic<int> m_paintCounter{0};
    int m_interpolation = 5;
    TQRTC2D2Canvas_Options m_options;
    std::string m_attempt, m_counter;
    std::shared_ptr<TQRTCRemoteCursor> m_cursor;
    TQRTCCursorImageConverter m_cursorImages;
    TQRTCMouseRest m_rest;
    QTimer m_restTimer;
    TLocalPointer m_pointer;
    uint64_t m_pointerSerial = 0;
    bool m_pointerSet = false;
    std::atomic<bool> m_integerScaling{false};
    bool m_statsShown = false;
    QString m_statsText;
    std::unique_ptr<TQRTCLatencyNotes> m_latencyNotes = TQRTCLatencyNotes::FromEnvironment(); // benchmarks only
};
