// The OpenGL render panel: keeps the newest frame, uploads it into a
// texture once per new frame (allocated per size, sub-image uploads) and
// draws it as one opaque quad in the same letterbox as the raster panel.
// Sign, pointer, statistics and status screens come from the shared overlay
// painter, so both panels look alike; mouse positions map the same way.
//
// It draws into its own native window (a QOpenGLWindow in a window
// container), so a frame goes straight to the window surface: an OpenGL
// widget would draw into an offscreen buffer that Qt then composes with the
// whole top-level window on every paint, a second full-frame pass.
#pragma once

#include "session/display/QRTCRemoteCursor.h"
#include "session/display/QRTCRenderPanel.h"
#include "session/display/QRTCStatusScreens.h"
#include "session/display/QRTCViewerLayout.h"
#include "session/engine/Frame.h"
#include "ui/renderers/QRTCCursorImageConverter.h"
#include "ui/renderers/QRTCOverlayPainter.h"
#include "ui/renderers/QRTCPanelInputForwarder.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The native window the panel draws in; it hands its drawing and its
// operator input back to the panel.
class TOpenGLSurface : public QOpenGLWindow {
public:
    class IOwner {
    public:
        virtual ~IOwner() = default;
        virtual void InitializeSurface() = 0;
        virtual void PaintSurface() = 0;
        virtual bool SurfaceEvent(QEvent* e) = 0;
    };
    explicit TOpenGLSurface(IOwner& owner) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), m_owner(owner) {}

protected:
    void initializeGL() override { m_owner.InitializeSurface(); }
    void paintGL() override { m_owner.PaintSurface(); }
    bool event(QEvent* e) override { return m_owner.SurfaceEvent(e) || QOpenGLWindow::event(e); }

private:
    IOwner& m_owner;
};

class TOpenGLRenderPanel : public QWidget,
                           public IRenderPanel,
                           protected QOpenGLFunctions,
                           private TOpenGLSurface::IOwner,
                           private IPanelInputHost {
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
    // The window the panel draws in (benchmarks, screenshots of the drawn picture).
    TOpenGLSurface* Surface() const { return m_surface; }
    QImage GrabFramebuffer();
    // 0: buffer swaps never wait for the display (benchmarks); before the first show.
    void SetSwapInterval(int interval);
    // Draws as a paint would, in the current context (benchmarks).
    void PaintNow() { PaintSurface(); }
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
    void SetInput(IPanelInput* input) override { m_forwarder.SetInput(input); }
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
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // The owner's update() of this widget repaints the surface, as it did
    // when the panel drew in the widget itself.
    void paintEvent(QPaintEvent*) override { Repaint(); }
    bool focusNextPrevChild(bool) override { return false; }

private:
    // TOpenGLSurface::IOwner
    void InitializeSurface() override;
    void PaintSurface() override;
    bool SurfaceEvent(QEvent* e) override;
    // IPanelInputHost
    bool ForwardsMouse() const override { return m_active && m_status == ViewerStatus::Connected; }
    TDrawGeometry InputGeometry() const override { return Geometry(); }
    void NoteMouseActivity() override;
    void NotePress() override;

    void RequestRepaint();
    void Repaint();
    void FailInit(const char* why);
    bool UploadIfNew();
    void DrawFrameQuad(const TDrawGeometry& g, bool nearest);
    void PaintOverlays(const TDrawGeometry& g, bool nearest);
    void ApplyCursor(const QCursor& cursor);
    QPaintDevice* PaintDevice();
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
    TPanelInputForwarder m_forwarder{*this};
    bool m_statsShown = false;
    QString m_statsText;

    TOpenGLSurface* m_surface = nullptr; // owned by its container
    QWidget* m_container = nullptr;
    bool m_initialised = false;
    GLuint m_texture = 0;
    int m_textureW = 0, m_textureH = 0;
    QOpenGLShaderProgram* m_program = nullptr;
    QOpenGLBuffer m_quad{QOpenGLBuffer::VertexBuffer};
    std::unique_ptr<class QOpenGLPaintDevice> m_paintDevice;

    std::shared_ptr<TQRTCRemoteCursor> m_cursor;
    TQRTCCursorImageConverter m_cursorImages;
    TQRTCMouseRest m_rest;
    QTimer m_restTimer;
    TLocalPointer m_pointer;
    uint64_t m_pointerSerial = 0;
    bool m_pointerSet = false;
};
