/*
 * Builds the QImage and QCursor for the remote pointer. Standard shapes are painted here once on a
 * 32 x 32 canvas and cached; custom PNGs are decoded under size limits. Update tracks the record's
 * image serial, so work is redone only when the serial changes or nothing has been drawn yet.
 * LocalCursor then picks the Qt pointer from a decision, falling back to an arrow until a custom
 * QCursor has been built.
 */
#include "ui/renderers/QRTCCursorImageConverter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <array>
#include <cmath>

namespace {

// Black shape with a white outline, the usual look of a pointer.
void Stroke(QPainter& p, const QPainterPath& path, double width = 2.0)
{
    // The white pen is 2 px wider than the black one, so about 1 px of white shows on each side of
    // the black stroke. Drawing order matters: black goes last, on top.
    p.setPen(QPen(Qt::white, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void Arrow(QPainter& p)
{
    // The tip is at (0, 0) so the hot spot is the top-left corner. The white pen outlines the
    // black fill.
    const QPolygonF arrow{{0, 0}, {0, 22}, {6, 17}, {10, 26}, {14, 24}, {10, 16}, {17, 16}};
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPolygon(arrow);
}

// A double-headed arrow through the centre at an angle.
void DoubleArrow(QPainter& p, double degrees)
{
    // The path is laid out around the origin and then moved to the canvas centre (16, 16) and
    // rotated. That way one path serves all four resize directions.
    QPainterPath path;
    path.moveTo(-11, 0);
    path.lineTo(11, 0);
    path.moveTo(-7, -4);
    path.lineTo(-11, 0);
    path.lineTo(-7, 4);
    path.moveTo(7, -4);
    path.lineTo(11, 0);
    path.lineTo(7, 4);
    // save/restore keeps the translation and rotation from piling up when SizeAll calls this twice
    // on the same painter.
    p.save();
    p.translate(16, 16);
    p.rotate(degrees);
    Stroke(p, path);
    p.restore();
}

QImage Draw(TCursorShape shape)
{
    if (shape == TCursorShape::IBeam) {
        // The I-beam comes back as raw RGBA bytes in its own buffer rather than being painted
        // here.
        const TRgbaImage beam = DrawIBeam(kStandardCursorSide, kStandardCursorSide);
        // This QImage only wraps beam's bytes without copying them. The format conversion below
        // makes the deep copy that outlives beam.
        QImage img(beam.rgba.data(), beam.width, beam.height, beam.width * 4, QImage::Format_RGBA8888);
        return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage img(kStandardCursorSide, kStandardCursorSide, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    switch (shape) {
    case TCursorShape::Default:
    case TCursorShape::Arrow:
        Arrow(p);
        break;
    case TCursorShape::AppStart:
    case TCursorShape::Help: {
        Arrow(p);
        QPainterPath mark;
        if (shape == TCursorShape::Help) {
            mark.moveTo(20, 20);
            mark.cubicTo(20, 15, 29, 15, 29, 20);
            mark.cubicTo(29, 23, 24, 23, 24, 27);
            // A tiny segment drawn with the round cap of Stroke shows as the dot under the
            // question mark.
            mark.moveTo(24, 30);
            mark.lineTo(24, 30.5);
        } else {
            // AppStart gets a small circle at the arrow's lower right instead of the question
            // mark.
            mark.addEllipse(QPointF(25, 25), 5, 5);
        }
        Stroke(p, mark);
        break;
    }
    case TCursorShape::HourGlass: {
        QPainterPath glass;
        glass.moveTo(8, 3);
        glass.lineTo(24, 3);
        glass.lineTo(16, 16);
        glass.lineTo(24, 29);
        glass.lineTo(8, 29);
        glass.lineTo(16, 16);
        glass.closeSubpath();
        Stroke(p, glass);
        break;
    }
    case TCursorShape::Cross: {
        QPainterPath cross;
        cross.moveTo(16, 3);
        cross.lineTo(16, 29);
        cross.moveTo(3, 16);
        cross.lineTo(29, 16);
        Stroke(p, cross, 1.5);
        break;
    }
    case TCursorShape::UpArrow: {
        QPainterPath up;
        up.moveTo(16, 1);
        up.lineTo(16, 28);
        up.moveTo(10, 7);
        up.lineTo(16, 1);
        up.lineTo(22, 7);
        Stroke(p, up);
        break;
    }
    case TCursorShape::SizeWE: DoubleArrow(p, 0); break;
    case TCursorShape::SizeNS: DoubleArrow(p, 90); break;
    case TCursorShape::SizeNWSE: DoubleArrow(p, 45); break;
    case TCursorShape::SizeNESW: DoubleArrow(p, -45); break;
    case TCursorShape::SizeAll:
        DoubleArrow(p, 0);
        DoubleArrow(p, 90);
        break;
    case TCursorShape::No: {
        QPainterPath no;
        no.addEllipse(QPointF(16, 16), 11, 11);
        no.moveTo(8.2, 23.8);
        no.lineTo(23.8, 8.2);
        // The red ring and slash get a wider white pen underneath (6 against 3.5), giving the same
        // kind of outline Stroke gives, in red.
        p.save();
        p.setPen(QPen(Qt::white, 6));
        p.drawPath(no);
        p.setPen(QPen(QColor(200, 0, 0), 3.5));
        p.drawPath(no);
        p.restore();
        break;
    }
    case TCursorShape::HandPoint: {
        QPainterPath hand;
        hand.addRoundedRect(QRectF(8, 0, 5, 16), 2.5, 2.5);
        hand.addRoundedRect(QRectF(6, 12, 18, 17), 5, 5);
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(Qt::white);
        // simplified() merges the two overlapping rounded rects into one outline, so no seam is
        // drawn where the finger meets the palm.
        p.drawPath(hand.simplified());
        break;
    }
    // IBeam returned earlier. The case is here only so the switch names every enumerator.
    case TCursorShape::IBeam: break;
    }
    return img;
}

} // namespace

std::optional<QImage> TQRTCCursorImageConverter::DecodeCursorPng(const std::string& png)
{
    // The header check runs first, so malformed data never reaches QImageReader.
    if (CheckCursorPng(png) != TCursorImageCheck::Ok)
        return std::nullopt;
    // fromRawData does not copy. That is fine here because png outlives bytes, buffer and reader,
    // which are all local.
    QByteArray bytes = QByteArray::fromRawData(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(1); // MiB; 256 x 256 x 4 is a quarter of it
    // size() reads only the header, so an oversized image is refused before any pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxCursorSide || size.height() > kMaxCursorSide)
        return std::nullopt;
    QImage img;
    if (!reader.read(&img) || img.isNull())
        return std::nullopt;
    // A null or failed read already returned above, so the result is always a non-null
    // premultiplied image.
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage TQRTCCursorImageConverter::StandardImage(int index)
{
    static std::array<QImage, 15> cache;
    // Any index outside the table falls back to entry 0. For example, -1 or 99 gives the same
    // image as 0.
    if (index < 0 || index >= static_cast<int>(kStandardCursors.size()))
        index = 0;
    QImage& img = cache[static_cast<size_t>(index)];
    // Each shape is drawn on its first request and reused afterwards.
    if (img.isNull())
        img = Draw(kStandardCursors[static_cast<size_t>(index)].shape);
    return img;
}

Qt::CursorShape TQRTCCursorImageConverter::QtShape(TCursorShape shape)
{
    switch (shape) {
    case TCursorShape::Default: return Qt::ArrowCursor;
    case TCursorShape::IBeam: return Qt::IBeamCursor;
    case TCursorShape::HourGlass: return Qt::WaitCursor;
    case TCursorShape::Cross: return Qt::CrossCursor;
    case TCursorShape::UpArrow: return Qt::UpArrowCursor;
    case TCursorShape::SizeNWSE: return Qt::SizeFDiagCursor;
    case TCursorShape::SizeNESW: return Qt::SizeBDiagCursor;
    case TCursorShape::SizeWE: return Qt::SizeHorCursor;
    case TCursorShape::SizeNS: return Qt::SizeVerCursor;
    case TCursorShape::SizeAll: return Qt::SizeAllCursor;
    case TCursorShape::No: return Qt::ForbiddenCursor;
    case TCursorShape::HandPoint: return Qt::PointingHandCursor;
    case TCursorShape::AppStart: return Qt::BusyCursor;
    case TCursorShape::Help: return Qt::WhatsThisCursor;
    case TCursorShape::Arrow: return Qt::ArrowCursor;
    }
    // Reached only for a value outside the named enumerators.
    return Qt::ArrowCursor;
}

void TQRTCCursorImageConverter::Update(const TScreenInfoIcon& info, TQRTCRemoteCursor* cursor)
{
    // Nothing to do when the serial is unchanged and an image exists. The initial ~0 serial and
    // null image make the first call always proceed.
    if (info.ImageSerial == m_serial && !m_image.isNull())
        return;
    if (!info.Custom) {
        // Standard shapes use the cache and leave the custom QCursor as it was.
        m_serial = info.ImageSerial;
        m_image = StandardImage(info.idx);
        return;
    }
    auto decoded = DecodeCursorPng(info.Img);
    if (!decoded) {
        // The record goes back to the previous cursor; so does what we draw.
        if (cursor)
            cursor->RejectImage(info.ImageSerial);
        // m_serial is not advanced on failure, so the same serial is tried again next time. The
        // fallback only ensures Image() is never null.
        if (m_image.isNull())
            m_image = StandardImage(0);
        return;
    }
    m_serial = info.ImageSerial;
    m_image = *decoded;
    // The QCursor is rebuilt only here, on a changed serial that decodes. The counter below lets
    // tests check that.
    m_custom = QCursor(QPixmap::fromImage(m_image), info.xHotspot, info.yHotspot);
    m_hasCustom = true;
    ++m_customBuilds;
}

QCursor TQRTCCursorImageConverter::LocalCursor(const TLocalPointer& pointer) const
{
    switch (pointer.kind) {
    case TLocalPointerKind::Hidden: return QCursor(Qt::BlankCursor);
    case TLocalPointerKind::Forbidden: return QCursor(Qt::ForbiddenCursor);
    case TLocalPointerKind::CustomImage:
        if (m_hasCustom)
            return m_custom;
        // A custom pointer asked for before any custom image decoded shows a plain arrow.
        return QCursor(Qt::ArrowCursor);
    case TLocalPointerKind::Shape: break;
    }
    return QCursor(QtShape(pointer.shape));
}
