#include "ui/renderers/QRTCRasterPanel.h"

#include "session/display/QRTCRenderConfig.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

TRasterRenderPanel::TRasterRenderPanel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

int TRasterRenderPanel::ReadInterpolationMode(const QString& folder)
{
    return ReadInterpolationModeFile((folder + "/sConf.ini").toStdString());
}

void TRasterRenderPanel::SetFrame(qrtc::FramePtr frame)
{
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
    return ComputeDrawGeometry(width(), height(), m_desktopW, m_desktopH, m_status == ViewerStatus::Connected);
}

void TRasterRenderPanel::paintEvent(QPaintEvent*)
{
    m_repaintPending = false;
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), m_options.BackGroundColor);
    if (!m_active)
        return;
    const TStatusScreen screen = StatusScreenFor(m_status);
    if (screen.backgroundOnly)
        return;
    if (!screen.showsPicture) {
        {
            std::lock_guard lock(m_frameLock);
            m_frame.reset();
        }
        PaintStatus(p, screen);
        return;
    }
    unsetCursor();
    const qrtc::FramePtr frame = CurrentFrame();
    if (!frame)
        return;
    const TDrawGeometry g = Geometry();
    // Wraps the shared frame's pixels: BGRA bytes are Qt's RGB32 on
    // little-endian machines; the reference keeps them alive while we draw.
    const QImage image(frame->Pixels(), frame->Width(), frame->Height(), frame->Stride(), QImage::Format_RGB32);
    const QRectF target(g.panX, g.panY, frame->Width() * g.zoom, frame->Height() * g.zoom);
    p.setRenderHint(QPainter::SmoothPixmapTransform, m_interpolation != 0);
    p.drawImage(target, image);
    if (m_privacy)
        PaintPrivacySign(p, g);
}

void TRasterRenderPanel::PaintStatus(QPainter& p, const TStatusScreen& screen)
{
    ApplyCursor(screen.cursor);
    std::string text = screen.text;
    if (OnShowMessage)
        OnShowMessage(text);
    QFont font(m_options.TextFontFamily);
    font.setPointSize(30);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(m_options.TextColor);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(text));
    std::string lower;
    if (screen.showsCounter) {
        bool ok = false;
        const int n = QString::fromStdString(m_counter).toInt(&ok);
        if (ok && n > 0)
            lower = m_counter;
    }
    if (screen.showsAttempt && !m_attempt.empty()) {
        lower = m_attempt;
        if (OnShowMessage)
            OnShowMessage(lower);
        lower += "...";
    }
    if (!lower.empty())
        p.drawText(QRect(0, height() / 2, width(), height() - height() / 2), Qt::AlignCenter,
                   QString::fromStdString(lower));
}

void TRasterRenderPanel::PaintPrivacySign(QPainter& p, const TDrawGeometry& g)
{
    // An eye with a slash in the top-left corner, sized to the remote width.
    const double k = g.remoteW / 1920.0;
    const double x = 10 * k, y = 10 * k, w = 30 * k, h = 20 * k;
    const double cx = x + w / 2, cy = y + h / 2;
    QPainterPath path;
    path.moveTo(x, cy);
    path.cubicTo(x + w / 4, cy - 3 * h / 8, x + 3 * w / 4, cy - 3 * h / 8, x + w, cy);
    path.cubicTo(x + 3 * w / 4, cy + 3 * h / 8, x + w / 4, cy + 3 * h / 8, x, cy);
    path.closeSubpath();
    path.moveTo(x + 0.1 * w, y + 0.9 * h);
    path.lineTo(x + 0.9 * w, y + 0.1 * h);
    p.save();
    p.translate(g.panX, g.panY);
    p.scale(g.zoom, g.zoom);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour(244, 67, 12);
    p.setPen(QPen(colour, 2 * k));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(cx, cy), 0.12 * w, 0.12 * w);
    p.restore();
}

void TRasterRenderPanel::ApplyCursor(TStatusCursor cursor)
{
    if (cursor == TStatusCursor::Default)
        setCursor(Qt::ArrowCursor);
    else if (cursor == TStatusCursor::Hourglass)
        setCursor(Qt::WaitCursor);
}

void TRasterRenderPanel::Forward(TPanelMouseAction action, Qt::MouseButton button, const QPointF& pos, int delta)
{
    if (!m_active || !m_input || m_status != ViewerStatus::Connected)
        return;
    const auto remote = MapLocalToRemote(pos.x(), pos.y(), Geometry());
    if (!remote)
        return;
    const TPanelMouseButton b = button == Qt::LeftButton     ? TPanelMouseButton::Left
                                : button == Qt::RightButton  ? TPanelMouseButton::Right
                                : button == Qt::MiddleButton ? TPanelMouseButton::Middle
                                                             : TPanelMouseButton::None;
    m_input->PanelMouse(action, b, remote->x, remote->y, delta, remote->inside);
}

void TRasterRenderPanel::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF pos = e->position();
    if (pos == m_lastMouse)
        return;
    m_lastMouse = pos;
    Forward(TPanelMouseAction::Move, Qt::NoButton, pos, 0);
}

void TRasterRenderPanel::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (OnPress)
        OnPress();
    Forward(TPanelMouseAction::Down, e->button(), e->position(), 0);
}

void TRasterRenderPanel::mouseReleaseEvent(QMouseEvent* e)
{
    Forward(TPanelMouseAction::Up, e->button(), e->position(), 0);
}

void TRasterRenderPanel::mouseDoubleClickEvent(QMouseEvent* e)
{
    Forward(TPanelMouseAction::DoubleClick, e->button(), e->position(), 0);
}

void TRasterRenderPanel::wheelEvent(QWheelEvent* e)
{
    Forward(TPanelMouseAction::Wheel, Qt::NoButton, e->position(), e->angleDelta().y());
    e->accept();
}

void TRasterRenderPanel::keyPressEvent(QKeyEvent* e)
{
    if (m_input)
        m_input->PanelKey(e->nativeVirtualKey(), e->nativeScanCode(), e->text().toStdString(), true);
    e->accept();
}

void TRasterRenderPanel::keyReleaseEvent(QKeyEvent* e)
{
    if (m_input && !e->isAutoRepeat())
        m_input->PanelKey(e->nativeVirtualKey(), e->nativeScanCode(), e->text().toStdString(), false);
    e->accept();
}
