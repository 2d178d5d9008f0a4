/*
 * A QWidget panel that paints the newest frame with QPainter in the shared letterbox. It adds the
 * overlay painter's sign, pointer and statistics box, or draws a status screen when no picture is
 * due. The frame is swapped under a lock, and RequestRepaint queues at most one update(), which
 * paintEvent clears. Mouse and keys go through the input forwarder, which asks this panel whether
 * to forward and where the picture lies. Mouse activity also restarts the rest timer that switches
 * between the local pointer and the painted remote one.
 */
#include "ui/renderers/QRTCRasterPanel.h"

#include "session/display/QRTCRenderConfig.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

TRasterRenderPanel::TRasterRenderPanel(QWidget* parent) : QWidget(parent)
{
    // Opaque paint events fit because every paint first fills the whole rectangle with the
    // background colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking delivers moves with no button held, which the forwarder needs to move the remote
    // pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Once the mouse rests the remote pointer is painted.
    m_restTimer.setSingleShot(true);
    connect(&m_restTimer, &QTimer::timeout, this, [this] { update(); });
}

void TRasterRenderPanel::SetRemoteCursor(std::shared_ptr<TQRTCRemoteCursor> cursor)
{
    m_cursor = std::move(cursor);
    RequestRepaint();
}

void TRasterRenderPanel::ChangeIntegerScaling(bool on)
{
    m_integerScaling = on;
    RequestRepaint();
}

void TRasterRenderPanel::ChangeStatsOverlay(bool on, const std::string& text)
{
    // The text is copied into the lambda and applied on the panel's thread; when called there
    // already, it runs at once.
    QMetaObject::invokeMethod(
        this,
        [this, on, t = QString::fromStdString(text)] {
            m_statsShown = on;
            m_statsText = t;
            update();
        },
        Qt::AutoConnection);
}

void TRasterRenderPanel::NoteMouseActivity()
{
    const bool wasResting = !m_rest.Moving();
    m_rest.NoteMouseEvent();
    // The timer fires 10 ms after the rest time, so the repaint it triggers already sees the mouse
    // at rest and paints the remote pointer.
    m_restTimer.start(static_cast<int>(TQRTCMouseRest::kRestTime.count()) + 10);
    if (wasResting)
        update(); // the painted pointer goes and the local one takes the remote shape
}

int TRasterRenderPanel::ReadInterpolationMode(const QString& folder)
{
    return ReadInterpolationModeFile((folder + "/sConf.ini").toStdString());
}

void TRasterRenderPanel::SetFrame(qrtc::FramePtr frame)
{
    // Frames are dropped while inactive or before a desktop size is known; the frame counter
    // counts only the frames kept.
    if (!m_active || !frame || m_desktopW <= 0 || m_desktopH <= 0)
        return;
    {
        std::lock_guard lock(m_frameLock);
        m_frame = std::move(frame);
    }
    ++m_frameCounter;
    RequestRepaint();
}

qrtc::FramePtr TRasterRenderPanel::CurrentFrame() const
{
    std::lock_guard lock(m_frameLock);
    return m_frame;
}

void TRasterRenderPanel::RequestRepaint()
{
    // At most one repaint waits in the queue; it paints whatever is newest.
    if (m_repaintPending.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void TRasterRenderPanel::RequestRelayout()
{
    // Queued even on the panel's own thread, so OnRelayout runs from the event loop and the
    // repaint follows it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnRelayout)
                OnRelayout();
            update();
        },
        Qt::QueuedConnection);
}

bool TRasterRenderPanel::SetDesktop(int width, int height)
{
    if (width <= 0 || height <= 0 || !qrtc::Frame::ValidSize(width, height))
        return false;
    // Only a real change counts: the same size returns false and keeps the frame, while a new size
    // drops the old-size frame so it is never drawn in the new layout.
    if (width == m_desktopW && height == m_desktopH)
        return false;
    {
        std::lock_guard lock(m_frameLock);
        m_frame.reset();
    }
    m_desktopW = width;
    m_desktopH = height;
    RequestRepaint();
    return true;
}

void TRasterRenderPanel::SetStatus(ViewerStatus status)
{
    m_status = status;
    RequestRepaint();
}

void TRasterRenderPanel::SetActive(bool active)
{
    m_active = active;
    if (active)
        RequestRepaint();
}

void TRasterRenderPanel::SetPrivacyMode(bool on)
{
    m_privacy = on;
    RequestRepaint();
}

void TRasterRenderPanel::SetOptions(const TQRTC2D2Canvas_Options& o)
{
    m_options = o;
    RequestRepaint();
}

void TRasterRenderPanel::SetAttemptMessage(const std::string& text)
{
    m_attempt = text;
    RequestRepaint();
}

void TRasterRenderPanel::SetCounterMessage(const std::string& text)
{
    m_counter = text;
    RequestRepaint();
}

TDrawGeometry TRasterRenderPanel::Geometry() const
{
    const bool connected = m_status == ViewerStatus::Connected;
    if (m_integerScaling)
        return ComputeIntegerGeometry(width(), height(), m_desktopW, m_desktopH, connected, devicePixelRatioF());
    return ComputeDrawGeometry(width(), height(), m_desktopW, m_desktopH, connected);
}

void TRasterRenderPanel::paintEvent(QPaintEvent*)
{
    // Cleared first, so a request arriving while this paint runs queues a new repaint.
    m_repaintPending = false;
    ++m_paints;
    ++m_paintCounter;
    QPainter p(this);
    p.fillRect(rect(), m_options.BackGroundColor);
    if (!m_active)
        return;
    const TStatusScreen screen = StatusScreenFor(m_status);
    if (screen.backgroundOnly)
        return;
    // Status screens without a picture also drop the stored frame, so nothing is drawn after the
    // picture returns until a new frame arrives.
    if (!screen.showsPicture) {
        {
            std::lock_guard lock(m_frameLock);
            m_frame.reset();
        }
        PaintStatus(p, screen);
        return;
    }
    const qrtc::FramePtr frame = CurrentFrame();
    if (!frame)
        return;
    const TDrawGeometry g = Geometry();
    // Nearest-neighbour sampling for interpolation mode 0, or whenever integer scaling placed the
    // picture (integerK > 0).
    const bool nearest = m_interpolation == 0 || g.integerK > 0;
    // Wraps the shared frame's pixels: BGRA bytes are Qt's RGB32 on
    // little-endian machines; the reference keeps them alive while we draw.
    const QImage image(frame->Pixels(), frame->Width(), frame->Height(), frame->Stride(), QImage::Format_RGB32);
    // The frame is drawn from the pan offset at its own size times the zoom; for example, 1920
    // pixels wide at zoom 0.5 covers 960 panel pixels.
    const QRectF target(g.panX, g.panY, frame->Width() * g.zoom, frame->Height() * g.zoom);
    p.setRenderHint(QPainter::SmoothPixmapTransform, !nearest);
    p.drawImage(target, image);
    if (m_privacy)
        overlay::PaintPrivacySign(p, g);
    PaintRemoteCursor(p, g);
    if (m_statsShown)
        overlay::PaintStatsBox(p, g, m_statsText);
    if (m_latencyNotes)
        m_latencyNotes->FramePainted(*frame);
}

void TRasterRenderPanel::PaintRemoteCursor(QPainter& p, const TDrawGeometry& g)
{
    if (!m_cursor) {
        unsetCursor();
        return;
    }
    const TScreenInfoIcon info = m_cursor->Snapshot();
    m_cursorImages.Update(info, m_cursor.get());
    const TScreenInfoIcon shown = m_cursor->Snapshot(); // a refused image restored the previous one
    const bool moving = m_rest.Moving();
    const TLocalPointer pointer = DecideLocalPointer(moving, m_cursor->RemoteIsPC(), m_onlyViewing, shown);
    // The local pointer is set again only when it changes.
    if (!m_pointerSet || !(pointer == m_pointer) || shown.ImageSerial != m_pointerSerial) {
        setCursor(m_cursorImages.LocalCursor(pointer));
        m_pointer = pointer;
        m_pointerSerial = shown.ImageSerial;
        m_pointerSet = true;
    }
    if (PaintsRemoteCursor(moving, !m_cursorImages.Image().isNull()))
        overlay::PaintRemoteCursor(p, g, shown, m_cursorImages.Image(), g.integerK > 0 || m_interpolation == 0);
}

void TRasterRenderPanel::PaintStatus(QPainter& p, const TStatusScreen& screen)
{
    ApplyCursor(screen.cursor);
    overlay::TStatusTexts texts{m_attempt, m_counter, OnShowMessage};
    overlay::PaintStatusScreen(p, rect(), screen, m_options, texts);
}

void TRasterRenderPanel::ApplyCursor(TStatusCursor cursor)
{
    // Forces PaintRemoteCursor to set the local pointer again once a picture is shown; values
    // other than Default and Hourglass leave the pointer as it is.
    m_pointerSet = false;
    if (cursor == TStatusCursor::Default)
        setCursor(Qt::ArrowCursor);
    else if (cursor == TStatusCursor::Hourglass)
        setCursor(Qt::WaitCursor);
}

bool TRasterRenderPanel::event(QEvent* e)
{
    // A disabled panel passes every event to QWidget; events the forwarder takes stop here.
    return (isEnabled() && m_forwarder.Handle(e)) || QWidget::event(e);
}

void TRasterRenderPanel::NoteMouseMoveSent(int x, int y)
{
    if (m_latencyNotes)
        m_latencyNotes->MouseMoveSent(x, y);
}

void TRasterRenderPanel::NotePress()
{
    // Focus is taken first, so keys pressed after the click reach this panel.
    setFocus();
    if (OnPress)
        OnPress();
}
