/*
 * Free painting functions that both render panels call with their own QPainter to draw over the
 * picture or in its place. The picture overlays take the current TDrawGeometry and place
 * themselves from its pan and zoom, so they follow the frame's letterbox. The status screen fills
 * a plain panel rectangle instead. The overlay functions save and restore the painter; the status
 * screen leaves its font and pen set.
 */
#include "ui/renderers/QRTCOverlayPainter.h"

#include "session/display/QRTCRemoteCursor.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace overlay {

void PaintPrivacySign(QPainter& p, const TDrawGeometry& g)
{
    // Sizes scale with the remote width: a 1920-pixel-wide desktop gives k = 1, a sign 30 by 20
    // remote pixels at (10, 10); a 3840-pixel-wide one doubles all of it, pen width included.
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
    // The path is built in remote pixels, so translating by the pan and scaling by the zoom puts
    // it on the picture's top-left exactly as the frame is placed.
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

void PaintRemoteCursor(QPainter& p, const TDrawGeometry& g, const TScreenInfoIcon& info, const QImage& image,
                       bool nearest)
{
    if (image.isNull())
        return;
    const TRectF r = CursorDrawRect(g, info, image.width(), image.height());
    p.save();
    // Nothing of the pointer lands outside the picture.
    p.setClipRect(QRectF(g.panX, g.panY, g.drawW(), g.drawH()));
    p.setRenderHint(QPainter::SmoothPixmapTransform, !nearest);
    p.drawImage(QRectF(r.x, r.y, r.w, r.h), image);
    p.restore();
}

void PaintStatsBox(QPainter& p, const TDrawGeometry& g, const QString& text)
{
    if (text.isEmpty())
        return;
    p.save();
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    // Measures the possibly multi-line text inside a 2000-pixel square; the box adds 6 pixels on
    // each side and 5 above and below, the same insets drawText uses below.
    const QRect bounds = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, text);
    const QRectF box(g.panX + 6, g.panY + 6, bounds.width() + 12, bounds.height() + 10);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(Qt::white);
    p.drawText(box.adjusted(6, 5, -6, -5), Qt::AlignLeft | Qt::AlignTop, text);
    p.restore();
}

void PaintStatusScreen(QPainter& p, const QRect& area, const TStatusScreen& screen,
                       const TQRTC2D2Canvas_Options& options, const TStatusTexts& texts)
{
    std::string text = screen.text;
    if (texts.translate)
        texts.translate(text);
    QFont font(options.TextFontFamily);
    font.setPointSize(30);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(options.TextColor);
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(text));
    std::string lower;
    // The countdown shows only when it parses as a positive integer: "3" is drawn, "0" or "abc"
    // draws nothing.
    if (screen.showsCounter) {
        bool ok = false;
        const int n = QString::fromStdString(texts.counter).toInt(&ok);
        if (ok && n > 0)
            lower = texts.counter;
    }
    // When a screen allows both, the attempt message replaces the countdown; it is translated
    // before the dots are appended.
    if (screen.showsAttempt && !texts.attempt.empty()) {
        lower = texts.attempt;
        if (texts.translate)
            texts.translate(lower);
        lower += "...";
    }
    if (!lower.empty())
        p.drawText(QRect(area.left(), area.top() + area.height() / 2, area.width(), area.height() - area.height() / 2),
                   Qt::AlignCenter, QString::fromStdString(lower));
}

} // namespace overlay
