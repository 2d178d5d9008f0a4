/*
 * Shows the remote desktop through OpenGL in a native child window (the surface) held in a window
 * container. Frames arrive through SetFrame under m_frameLock. Setters coalesce repaint requests
 * through an atomic flag and a queued Repaint. PaintSurface then uploads any new frame to a
 * texture and draws it as one quad, or paints a status screen instead. Overlays (privacy sign,
 * remote cursor, stats) go on top through a QOpenGLPaintDevice only when needed. InitializeSurface
 * must succeed before anything is drawn. On failure, OnInitFailed is queued, and CanCreateContext
 * lets the owner probe for OpenGL beforehand.
 */
#include "ui/renderers/QRTCOpenGLPanel.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace {
const char* kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 uv;
void main()
{
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
// The texture has no alpha channel (the frame's fourth byte is not
// opacity), so a plain sample is opaque: the cheapest shader there is.
const char* kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D frame;
varying vec2 uv;
void main()
{
    gl_FragColor = texture2D(frame, uv);
}
)";
} // namespace

TOpenGLRenderPanel::TOpenGLRenderPanel(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Native from the start, so the surface's window is a child of ours: a
    // panel made native later would cover the surface with its own,
    // unpainted window. Being native also makes Qt turn the panel's siblings
    // (the side menu, its pop-outs) into native windows stacked as before,
    // so they stay above the picture.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    // The surface is handed to createWindowContainer below, which takes ownership of it. The
    // container is what the destructor deletes.
    m_surface = new TOpenGLSurface(*this);
    QSurfaceFormat format = m_surface->requestedFormat();
    // These settings go on the format before the surface is first shown.
    format.setDepthBufferSize(0); // a flat picture: no depth or stencil to clear
    format.setStencilBufferSize(0);
    m_surface->setFormat(format);
    m_container = QWidget::createWindowContainer(m_surface, this);
    m_container->setAttribute(Qt::WA_NativeWindow); // the surface then lives inside the panel's window
    m_container->setFocusPolicy(Qt::NoFocus); // keys reach the panel through the surface
    m_container->setGeometry(rect());
    // Single-shot: it fires once after the mouse stops, so the repaint can switch the pointer to
    // its resting look.
    m_restTimer.setSingleShot(true);
    connect(&m_restTimer, &QTimer::timeout, this, [this] { Repaint(); });
}

TOpenGLRenderPanel::~TOpenGLRenderPanel()
{
    // GL objects are freed while the context is still current-capable, before the container, and
    // with it the surface, is deleted.
    ReleaseGL();
    // The surface and its context go while this panel is still whole: their
    // end must not call back into a half-destroyed panel.
    if (QOpenGLContext* context = m_surface->context())
        disconnect(context, nullptr, this, nullptr);
    delete m_container;
}

void TOpenGLRenderPanel::ReleaseGL()
{
    // There is nothing to free if initialisation never succeeded or the context is gone. This also
    // makes a second call, from the destructor after aboutToBeDestroyed, harmless.
    if (!m_initialised || !m_surface->context())
        return;
    // Deleting textures, buffers and programs needs this context current.
    m_surface->makeCurrent();
    if (m_texture)
        glDeleteTextures(1, &m_texture);
    m_texture = 0;
    m_textureW = m_textureH = 0;
    m_quad.destroy();
    delete m_program;
    m_program = nullptr;
    m_paintDevice.reset();
    m_surface->doneCurrent();
    m_initialised = false;
}

void TOpenGLRenderPanel::SetSwapInterval(int interval)
{
    QSurfaceFormat format = m_surface->requestedFormat();
    format.setSwapInterval(interval);
    m_surface->setFormat(format);
}

QImage TOpenGLRenderPanel::GrabFramebuffer()
{
    // Returns an empty image when there is no working GL.
    if (!m_initialised || !m_surface->isValid())
        return {};
    // Drawn again and read back before any swap: what the next frame shows.
    m_surface->makeCurrent();
    PaintSurface();
    const double dpr = devicePixelRatioF();
    // The size is in device pixels. For example, 800 x 600 logical pixels at a ratio of 1.25 read
    // back 1000 x 750.
    const int w = static_cast<int>(std::lround(width() * dpr)), h = static_cast<int>(std::lround(height() * dpr));
    QImage img(w, h, QImage::Format_RGBA8888);
    glBindFramebuffer(GL_FRAMEBUFFER, m_surface->defaultFramebufferObject());
    // Rows are 4 bytes per pixel, so alignment 4 adds no padding and the rows match QImage's
    // layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
    // OpenGL returns rows bottom-up, so the image is flipped vertically. RGBA8888 matches the
    // GL_RGBA byte order of the read.
    return img.mirrored().convertToFormat(QImage::Format_RGB32);
}

void TOpenGLRenderPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The container, and with it the surface, always covers the whole panel.
    m_container->setGeometry(rect());
}

bool TOpenGLRenderPanel::event(QEvent* e)
{
    // Input goes to the forwarder only while the panel is enabled. Anything it does not take gets
    // normal widget handling.
    return (isEnabled() && m_forwarder.Handle(e)) || QWidget::event(e);
}

bool TOpenGLRenderPanel::SurfaceEvent(QEvent* e)
{
    // Events arriving on the surface window take the same route. False leaves them to the surface.
    return isEnabled() && m_forwarder.Handle(e);
}

void TOpenGLRenderPanel::Repaint()
{
    m_surface->update();
}

void TOpenGLRenderPanel::ApplyCursor(const QCursor& cursor)
{
    // The surface is a window of its own: the pointer over it is its own.
    setCursor(cursor);
    m_surface->setCursor(cursor);
}

bool TOpenGLRenderPanel::CanCreateContext()
{
    const QString platform = QGuiApplication::platformName();
    // Only the X11 and Wayland platforms are considered. Any other platform reports no OpenGL.
    if (platform != "xcb" && platform != "wayland")
        return false;
    // A throwaway context and offscreen surface prove that a context can actually be made current.
    // Both are destroyed on return.
    QOpenGLContext context;
    if (!context.create())
        return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return false;
    context.doneCurrent();
    return true;
}

void TOpenGLRenderPanel::FailInit(const char* why)
{
    qWarning("OpenGL panel: %s", why);
    m_initialised = false;
    if (OnInitFailed)
        QMetaObject::invokeMethod(this, [this] { if (OnInitFailed) OnInitFailed(); }, Qt::QueuedConnection);
}

void TOpenGLRenderPanel::InitializeSurface()
{
    QOpenGLContext* context = m_surface->context();
    if (!context || !context->isValid())
        return FailInit("no valid context");
    // Direct connection: GL objects must be freed while the context still exists, before its
    // destruction completes.
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this, [this] { ReleaseGL(); }, Qt::DirectConnection);
    initializeOpenGLFunctions();
    m_program = new QOpenGLShaderProgram;
    if (!m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) ||
        !m_program->link()) {
        delete m_program;
        m_program = nullptr;
        return FailInit("shaders do not build");
    }
    if (!m_quad.create())
        return FailInit("no vertex buffer");
    // The quad's vertices are re-uploaded on every draw.
    m_quad.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // Set only after shaders, buffer and state are all ready. PaintSurface draws nothing until
    // then.
    m_initialised = true;
}

void TOpenGLRenderPanel::SetFrame(qrtc::FramePtr frame)
{
    // Frames are dropped while inactive or before a desktop size is known.
    if (!m_active || !frame || m_desktopW <= 0 || m_desktopH <= 0)
        return;
    {
        std::lock_guard lock(m_frameLock);
        m_frame = std::move(frame);
        // The flag tells the next paint to upload. A frame replaced before that paint is simply
        // never uploaded.
        m_frameNew = true;
    }
    ++m_frameCounter;
    RequestRepaint();
}

qrtc::FramePtr TOpenGLRenderPanel::CurrentFrame() const
{
    std::lock_guard lock(m_frameLock);
    return m_frame;
}

bool TOpenGLRenderPanel::SetDesktop(int width, int height)
{
    // Returns true only for a valid size that differs from the current one. The same size again
    // returns false and keeps the frame.
    if (width <= 0 || height <= 0 || !qrtc::Frame::ValidSize(width, height))
        return false;
    if (width == m_desktopW && height == m_desktopH)
        return false;
    {
        std::lock_guard lock(m_frameLock);
        // A frame of the old size is dropped so it is never drawn with the new geometry.
        m_frame.reset();
        m_frameNew = false;
    }
    m_desktopW = width;
    m_desktopH = height;
    RequestRepaint();
    return true;
}

void TOpenGLRenderPanel::RequestRepaint()
{
    // exchange returns the previous flag. If a repaint is already queued, later requests add
    // nothing, so a burst of frames costs one paint.
    if (m_repaintPending.exchange(true))
        return;
    // Queued, so the request can come from any thread, while the paint happens in the panel's own
    // thread.
    QMetaObject::invokeMethod(this, [this] { Repaint(); }, Qt::QueuedConnection);
}

void TOpenGLRenderPanel::RequestRelayout()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnRelayout)
                OnRelayout();
            Repaint();
        },
        Qt::QueuedConnection);
}

void TOpenGLRenderPanel::ChangeStatus(ViewerStatus status)
{
    m_status = status;
    RequestRepaint();
}

void TOpenGLRenderPanel::ChangeActive(bool active)
{
    m_active = active;
    // No repaint is needed when deactivating. The next paint shows only the background.
    if (active)
        RequestRepaint();
}

void TOpenGLRenderPanel::ChangePrivacyMode(bool on)
{
    m_privacy = on;
    RequestRepaint();
}

void TOpenGLRenderPanel::SetOptions(const TQRTC2D2Canvas_Options& o)
{
    m_options = o;
    RequestRepaint();
}

void TOpenGLRenderPanel::ChangeAttemptMessage(const std::string& text)
{
    // AutoConnection runs at once on the panel's thread and queues otherwise. The text is captured
    // by value for the queued case.
    QMetaObject::invokeMethod(this, [this, text] { m_attempt = text; Repaint(); }, Qt::AutoConnection);
}

void TOpenGLRenderPanel::SetCounterMessage(const std::string& text)
{
    m_counter = text;
    RequestRepaint();
}

void TOpenGLRenderPanel::SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor)
{
    m_cursor = std::move(cursor);
    RequestRepaint();
}

void TOpenGLRenderPanel::ChangeIntegerScaling(bool on)
{
    m_integerScaling = on;
    RequestRepaint();
}

void TOpenGLRenderPanel::ChangeStatsOverlay(bool on, const std::string& text)
{
    QMetaObject::invokeMethod(
        this,
        [this, on, t = QString::fromStdString(text)] {
            m_statsShown = on;
            m_statsText = t;
            Repaint();
        },
        Qt::AutoConnection);
}

TDrawGeometry TOpenGLRenderPanel::Geometry() const
{
    const bool connected = m_status == ViewerStatus::Connected;
    // Integer scaling needs the device pixel ratio to choose whole device-pixel multiples.
    if (m_integerScaling)
        return ComputeIntegerGeometry(width(), height(), m_desktopW, m_desktopH, connected, devicePixelRatioF());
    return ComputeDrawGeometry(width(), height(), m_desktopW, m_desktopH, connected);
}

bool TOpenGLRenderPanel::UploadIfNew()
{
    qrtc::FramePtr frame;
    {
        std::lock_guard lock(m_frameLock);
        // With no new frame, the existing texture is reused if there is one.
        if (!m_frameNew)
            return m_texture != 0 && m_frame;
        // The shared pointer is copied under the lock and the upload runs outside it, so SetFrame
        // is never held up by the GPU copy.
        frame = m_frame;
        m_frameNew = false;
    }
    if (!frame)
        return false;
    const int w = frame->Width(), h = frame->Height();
    // The texture is reallocated only on the first frame or a size change. Other frames update it
    // in place.
    if (!m_texture || w != m_textureW || h != m_textureH) {
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // No alpha channel: the frame's fourth byte is never opacity, and a
        // BGRA upload into it is a plain copy for a software rasteriser.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        m_textureW = w;
        m_textureH = h;
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The row length is given in pixels, so padded rows are skipped. For example, width 1366 with
    // stride 5504 bytes gives 1376.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->Stride() / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, frame->Pixels());
    // Reset to the default so later uploads, such as the paint device's, assume tight rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ++m_uploads;
    return true;
}

void TOpenGLRenderPanel::DrawFrameQuad(const TDrawGeometry& g, bool nearest)
{
    const double dpr = devicePixelRatioF();
    const double vw = width() * dpr, vh = height() * dpr;
    glViewport(0, 0, static_cast<GLsizei>(std::lround(vw)), static_cast<GLsizei>(std::lround(vh)));
    // The quad's corners in device pixels, then in clip space (y up).
    const double x0 = g.panX * dpr, y0 = g.panY * dpr;
    const double x1 = x0 + g.drawW() * dpr, y1 = y0 + g.drawH() * dpr;
    const auto nx = [&](double x) { return static_cast<float>(x / vw * 2.0 - 1.0); };
    // The y axis is flipped: device y 0 (top) becomes +1. For example, with vh 750, y 375 maps to
    // 0.
    const auto ny = [&](double y) { return static_cast<float>(1.0 - y / vh * 2.0); };
    // Each vertex is x, y, u, v (16 bytes). The order is top-left, top-right, bottom-left,
    // bottom-right for the strip. v = 0 is the frame's first row.
    const float quad[] = {nx(x0), ny(y0), 0.f, 0.f, nx(x1), ny(y0), 1.f, 0.f,
                          nx(x0), ny(y1), 0.f, 1.f, nx(x1), ny(y1), 1.f, 1.f};
    // The frame is opaque, so blending is off.
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    // The filter is set on every draw because the choice between nearest and linear can change
    // between paints.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    m_program->bind();
    m_program->setUniformValue("frame", 0);
    m_quad.bind();
    // The buffer is refilled each draw, because the quad moves with pan, zoom and resize.
    m_quad.allocate(quad, sizeof(quad));
    const int position = m_program->attributeLocation("position");
    const int texCoord = m_program->attributeLocation("texCoord");
    m_program->enableAttributeArray(position);
    m_program->enableAttributeArray(texCoord);
    m_program->setAttributeBuffer(position, GL_FLOAT, 0, 2, 4 * sizeof(float));
    m_program->setAttributeBuffer(texCoord, GL_FLOAT, 2 * sizeof(float), 2, 4 * sizeof(float));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(position);
    m_program->disableAttributeArray(texCoord);
    m_quad.release();
    m_program->release();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void TOpenGLRenderPanel::PaintSurface()
{
    // The flag is cleared first, so a request made during this paint queues another paint.
    m_repaintPending = false;
    if (!m_initialised)
        return; // no usable context: the owner falls back to raster
    ++m_paints;
    ++m_paintCounter;
    const QColor bg = m_options.BackGroundColor;
    // Alpha is 1 so the surface stays opaque whatever the option's alpha.
    glClearColor(bg.redF(), bg.greenF(), bg.blueF(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!m_active)
        return;
    const TStatusScreen screen = StatusScreenFor(m_status);
    if (screen.backgroundOnly)
        return;
    if (!screen.showsPicture) {
        {
            std::lock_guard lock(m_frameLock);
            // The last picture is dropped so it cannot reappear when a picture-showing status
            // returns.
            m_frame.reset();
            m_frameNew = false;
        }
        if (screen.cursor == TStatusCursor::Default)
            ApplyCursor(Qt::ArrowCursor);
        else if (screen.cursor == TStatusCursor::Hourglass)
            ApplyCursor(Qt::WaitCursor);
        // This forces PaintOverlays to reapply the local pointer once the picture is back.
        m_pointerSet = false;
        QPainter p(PaintDevice());
        overlay::PaintStatusScreen(p, rect(), screen, m_options, {m_attempt, m_counter, OnShowMessage});
        return;
    }
    if (!UploadIfNew())
        return;
    const TDrawGeometry g = Geometry();
    // Integer scaling always uses nearest, so whole-pixel blocks stay sharp.
    const bool nearest = m_interpolation == 0 || g.integerK > 0;
    // One remote pixel on one device pixel, on the grid: nearest gives the
    // same pixels as linear filtering for much less work.
    const double dpr = devicePixelRatioF();
    const auto onGrid = [dpr](double v) { return std::abs(v * dpr - std::round(v * dpr)) < 1e-6; };
    // For example, at ratio 1 and zoom 1, a pan of 10 is on the grid, but 10.5 keeps linear
    // filtering.
    const bool oneToOne = std::abs(g.zoom * dpr - 1.0) < 1e-9 && onGrid(g.panX) && onGrid(g.panY);
    DrawFrameQuad(g, nearest || oneToOne);
    // Overlays get nearest, not the one-to-one shortcut.
    PaintOverlays(g, nearest);
}

QPaintDevice* TOpenGLRenderPanel::PaintDevice()
{
    const double dpr = devicePixelRatioF();
    const QSize size(static_cast<int>(std::lround(width() * dpr)), static_cast<int>(std::lround(height() * dpr)));
    // A single paint device is reused. Its size and ratio are refreshed on each call to follow
    // resizes.
    if (!m_paintDevice)
        m_paintDevice = std::make_unique<QOpenGLPaintDevice>();
    m_paintDevice->setSize(size);
    m_paintDevice->setDevicePixelRatio(dpr);
    return m_paintDevice.get();
}

void TOpenGLRenderPanel::PaintOverlays(const TDrawGeometry& g, bool nearest)
{
    bool paintCursor = false;
    TScreenInfoIcon shown;
    if (m_cursor) {
        m_cursorImages.Update(m_cursor->Snapshot(), m_cursor.get());
        shown = m_cursor->Snapshot(); // a refused image restored the previous one
        const bool moving = m_rest.Moving();
        const TLocalPointer pointer = DecideLocalPointer(moving, m_cursor->RemoteIsPC(), m_onlyViewing, shown);
        // The pointer is set only when the decision or the image serial changes, not on every
        // frame.
        if (!m_pointerSet || !(pointer == m_pointer) || shown.ImageSerial != m_pointerSerial) {
            ApplyCursor(m_cursorImages.LocalCursor(pointer));
            m_pointer = pointer;
            m_pointerSerial = shown.ImageSerial;
            m_pointerSet = true;
        }
        paintCursor = PaintsRemoteCursor(moving, !m_cursorImages.Image().isNull());
    }
    // A painter on this widget costs more than the quad: only when something goes over it.
    if (!m_privacy && !paintCursor && !m_statsShown)
        return;
    QPainter p(PaintDevice());
    if (m_privacy)
        overlay::PaintPrivacySign(p, g);
    if (paintCursor)
        overlay::PaintRemoteCursor(p, g, shown, m_cursorImages.Image(), nearest);
    if (m_statsShown)
        overlay::PaintStatsBox(p, g, m_statsText);
}

void TOpenGLRenderPanel::NoteMouseActivity()
{
    // The state is read before noting the event, so a move out of rest can be detected.
    const bool wasResting = !m_rest.Moving();
    m_rest.NoteMouseEvent();
    // The timer is restarted on every event. It fires 10 ms after the rest time passes, once the
    // mouse counts as resting.
    m_restTimer.start(static_cast<int>(TQRTCMouseRest::kRestTime.count()) + 10);
    // The change from resting to moving alters the pointer decision, so it is redrawn at once.
    if (wasResting)
        Repaint();
}

void TOpenGLRenderPanel::NotePress()
{
    // Focus comes to the panel so keys go to the forwarder after a click.
    setFocus();
    if (OnPress)
        OnPress();
}
