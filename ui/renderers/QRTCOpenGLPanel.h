// The OpenGL render panel: keeps the newest frame, uploads it into a
// texture once per new frame (allocated per size, sub-image uploads) and
// draws it as one opaque quad in the same letterbox as the raster panel.
// Sign, pointer, statistics and status screens come from the shared overlay
// painter, so both panels look alike; mouse positions map the same way.
#pragma once

#include "session/display/QRTCRemoteCursor.h"
#include "session/display/QRTCRenderPanel.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCViewerLayout.h"
#include "session/engine/Frame.h"
#include "ui/renderers/QRTCCursorImageConverter.h"
#include "ui/renderers/QRTCOverlayPainter.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TOpenGLRenderPanel : public QOpenGLWidget, protected QOpenGLFunctions, public IRenderPanel {
    Q_OBJECT
public:
    explicit TOpenGLRenderPanel(QWidget* parent = nullptr);
    ~TOpenGLRenderPanel() override;

    // Whether this process can make an OpenGL context on its platform
    // (never on "offscreen", nor without GLX/EGL).
    static bool CanCreateContext();

    void SetFrame(qrtc::FramePtr frame);
    bool SetDesktop(int width, int height);
    qrtc::FramePtr CurrentFrame() const;
    void SetOptions(const TQRTC2D2Canvas_Options& o);
    void SetInterpolationMode(int mode) { m_interpolation = mode; }
    void SetCounterMessage(const std::string& text);
    TDrawGeometry Geometry() const;
    bool Initialised() const { return m_initialised; }
    int PaintCount() const { return m_paints.load(); }
    int UploadCount() const { return m_uploads.load(); }
    void SetMouseRestClock(TQRTCMouseRest::Clock clock) { m_rest = TQRTCMouseRest(std::move(clock)); }

    // IRenderPanel
    void TakeFrame(qrtc::FramePtr frame) override { SetFrame(std::move(frame)); }
    bool ChangeDesktop(int width, int height) override { return SetDesktop(width, height); }
    void ChangeStatus(ViewerStatus status) override;
    ViewerStatus CurrentStatus() const override { return m_status.load(); }
    int RemoteWidth() const override { return m_desktopW.load(); }
    int RemoteHeight() const override { return m_desktopH.load(); }
    void ChangeActive(bool active) override;
    void ChangePrivacyMode(bool on) override;
    void ChangeOnlyViewing(bool on) override { m_onlyViewing = on; }
    void ChangeAttemptMessage(const std::string& text) override;
    int TakeFrameCounter() override { return m_frameCounter.exchange(0); }
    void RequestRelayout() override;
    void SetInput(IPanelInput* input) override { m_input = input; }
    void SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor) override;
    void CursorChanged() override { RequestRepaint(); }
    void ChangeIntegerScaling(bool on) override;
    void ChangeStatsOverlay(bool on, const std::string& text) override;
    int TakePaintCounter() override { return m_paintCounter.exchange(0); }

    std::function<void()> OnRelayout;
    std::function<void(std::string&)> OnShowMessage;
    std::function<void()> OnPress;
    // The context could not be made or used: the owner falls back to raster.
    std::function<void()> OnInitFailed;

protected:
    void initializeGL() override;
    void paintGL() override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void RequestRepaint();
    void FailInit(const char* why);
    bool UploadIfNew();
    void DrawFrameQuad(const TDrawGeometry& g, bool nearest);
    void PaintOverlays(const TDrawGeometry& g, bool nearest);
    void NoteMouseActivity();
    void Forward(TPanelMouseAction action, Qt::MouseButton button, const QPointF& pos, int delta);
    void ReleaseGL();

    mutable std::mutex m_frameLock;
    qrtc::FramePtr m_frame;
    bool m_frameNew = false; // under m_frameLock
    std::atomic<bool> m_repaintPending{false};
    std::atomic<ViewerStatus> m_status{ViewerStatus::Connecting};
    std::atomic<int> m_desktopW{0}, m_desktopH{0};
    std::atomic<bool> m_active{true};
    std::atomic<bool> m_privacy{false};
    std::atomic<bool> m_onlyViewing{false};
    std::atomic<bool> m_integerScaling{false};
    std::atomic<int> m_frameCounter{0};
    std::atomic<int> m_paints{0};
    std::atomic<int> m_paintCounter{0};
    std::atomic<int> m_uploads{0};
    int m_interpolation = 5;
    TQRTC2D2Canvas_Options m_options;
    std::string m_attempt, m_counter;
    IPanelInput* m_input = nullptr;
    QPointF m_lastMouse{-1, -1};
    bool m_statsShown = false;
    QString m_statsText;

    bool m_initialised = false;
    GLuint m_texture = 0;
    int m_textureW = 0, m_textureH = 0;
    QOpenGLShaderProgram* m_program = nullptr;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};

    std::shared_ptr<TQRTCRemoteCursor> m_cursor;
    TQRTCCursorImageConverter m_cursorImages;
    TQRTCMouseRest m_rest;
    QTimer m_restTimer;
    TLocalPointer m_pointer;
    uint64_t m_pointerSerial = 0;
    bool m_pointerSet = false;
};
