/*
 * Tracks the remote cursor for the viewer: standard shapes with their hotspots, checks and sizing
 * of custom PNG images, and a drawn I-beam. TQRTCRemoteCursor keeps the current cursor under a
 * mutex and fires OnChanged after releasing it. Every image change takes a new serial, so
 * RejectImage rolls back only the image it names. TQRTCMouseRest and the free functions decide
 * whether the local pointer or the painted remote cursor shows, and where it is drawn.
 */
#include "session/display/QRTCRemoteCursor.h"

#include <algorithm>
#include <cmath>

// SetStandard maps unknown names to entry 0 and CursorShapeFor maps them to Default; the two agree
// only while entry 0 is Default.
const std::array<TStandardCursor, 15> kStandardCursors{{
    {"OCR_NORMAL", TCursorShape::Default, 0, 0},
    {"OCR_IBEAM", TCursorShape::IBeam, 16, 16},
    {"OCR_WAIT", TCursorShape::HourGlass, 16, 16},
    {"OCR_CROSS", TCursorShape::Cross, 16, 16},
    {"OCR_UP", TCursorShape::UpArrow, 16, 0},
    {"OCR_SIZENWSE", TCursorShape::SizeNWSE, 16, 16},
    {"OCR_SIZENESW", TCursorShape::SizeNESW, 16, 16},
    {"OCR_SIZEWE", TCursorShape::SizeWE, 16, 16},
    {"OCR_SIZENS", TCursorShape::SizeNS, 16, 16},
    {"OCR_SIZEALL", TCursorShape::SizeAll, 16, 16},
    {"OCR_NO", TCursorShape::No, 16, 16},
    {"OCR_HAND", TCursorShape::HandPoint, 10, 0},
    {"OCR_APPSTARTING", TCursorShape::AppStart, 0, 0},
    {"OCR_HELP", TCursorShape::Help, 0, 0},
    {"OCR_ARROW", TCursorShape::Arrow, 0, 0},
}};

// Linear search by exact, case-sensitive name; returns -1 when the name is absent.
int StandardCursorIndex(const std::string& name)
{
    for (size_t i = 0; i < kStandardCursors.size(); ++i)
        if (name == kStandardCursors[i].name)
            return static_cast<int>(i);
    return -1;
}

TCursorShape CursorShapeFor(const std::string& name)
{
    const int i = StandardCursorIndex(name);
    return i < 0 ? TCursorShape::Default : kStandardCursors[static_cast<size_t>(i)].shape;
}

// Reads width and height from the IHDR chunk without decoding the image, as big-endian values in
// bytes 16–19 and 20–23; for example, bytes 00 00 00 20 give 32. Zero and values above the largest
// int are refused, so the cast is exact.
std::optional<TPngSize> ReadPngSize(const std::string& png)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Signature, IHDR length (13) and type, then width and height.
    if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin(),
                                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return std::nullopt;
    if (png.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    const auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = (v << 8) | static_cast<unsigned char>(png[at + k]);
        return v;
    };
    const uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return std::nullopt;
    return TPngSize{static_cast<int>(w), static_cast<int>(h)};
}

// Tests run in order (empty, byte limit, PNG header, side limit), and the first failure is
// reported.
TCursorImageCheck CheckCursorPng(const std::string& png)
{
    if (png.empty())
        return TCursorImageCheck::Empty;
    if (png.size() > kMaxCursorPngBytes)
        return TCursorImageCheck::TooManyBytes;
    const auto size = ReadPngSize(png);
    if (!size)
        return TCursorImageCheck::NotPng;
    if (size->width > kMaxCursorSide || size->height > kMaxCursorSide)
        return TCursorImageCheck::TooLarge;
    return TCursorImageCheck::Ok;
}

// Draws a two-pixel stem 3h/4 tall, centred vertically, with two-row bars at both ends reaching at
// least 2 pixels to each side. Ink is opaque black; any pixel touching ink among its 8 neighbours
// is opaque white; the rest stay transparent. Example 32×32: b=16, c=24, t=4, a=6, a stem at x
// 15–16 over y 4–27, and bars at x 10–22 on rows 4, 5, 26 and 27.
TRgbaImage DrawIBeam(int w, int h)
{
    TRgbaImage img;
    if (w <= 0 || h <= 0)
        return img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    const int b = w / 2, c = 3 * h / 4, t = (h - c) / 2;
    const int a = std::max(2, 3 * w / 16);
    std::vector<bool> ink(static_cast<size_t>(w) * h, false);
    // Points outside the image are skipped; narrow sizes produce them, for example w=2 gives b−a =
    // −1.
    const auto mark = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            ink[static_cast<size_t>(y) * w + x] = true;
    };
    for (int y = t; y < t + c; ++y) {
        mark(b - 1, y);
        mark(b, y);
    }
    for (int y : {t, t + 1, t + c - 2, t + c - 1})
        for (int x = b - a; x <= b + a; ++x)
            mark(x, y);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            if (ink[static_cast<size_t>(y) * w + x]) {
                p[3] = 255; // opaque black
                continue;
            }
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy)
                for (int dx = -1; dx <= 1 && !touches; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    touches = nx >= 0 && ny >= 0 && nx < w && ny < h && ink[static_cast<size_t>(ny) * w + nx];
                }
            if (touches)
                p[0] = p[1] = p[2] = p[3] = 255; // white outline
        }
    return img;
}

// ---- TQRTCRemoteCursor ----

void TQRTCRemoteCursor::Changed()
{
    if (OnChanged)
        OnChanged();
}

// CUSTOM is refused as a standard name, and the same standard name twice changes nothing.
// Otherwise the image is dropped, the index and hotspot come from the table, and a new serial is
// assigned.
void TQRTCRemoteCursor::SetStandard(const std::string& name)
{
    {
        std::lock_guard lock(m_lock);
        if (name == "CUSTOM" || (name == m_info.Name && !m_info.Custom))
            return;
        const int idx = StandardCursorIndex(name);
        m_info.Name = name; // "OCR_NONE" and unknown names keep their name, shaped as the default
        m_info.Custom = false;
        m_info.Img.clear();
        m_info.idx = idx < 0 ? 0 : idx;
        m_info.xHotspot = kStandardCursors[static_cast<size_t>(m_info.idx)].hotX;
        m_info.yHotspot = kStandardCursors[static_cast<size_t>(m_info.idx)].hotY;
        m_info.ImageSerial = ++m_serial;
    }
    Changed();
}

// Moving the cursor keeps its image and serial; an unchanged position fires nothing.
void TQRTCRemoteCursor::SetPosition(int x, int y)
{
    {
        std::lock_guard lock(m_lock);
        if (x == m_info.PositionX && y == m_info.PositionY)
            return;
        m_info.PositionX = x;
        m_info.PositionY = y;
    }
    Changed();
}

// The image is checked outside the lock, and the hotspot is clamped into it; hotX 40 on a 32-wide
// image becomes 31. An identical custom cursor returns false with no notification. The rollback
// target is the previous custom cursor, or a default TScreenInfoIcon when the previous cursor was
// standard.
bool TQRTCRemoteCursor::SetCustom(const std::string& png, int hotX, int hotY)
{
    if (CheckCursorPng(png) != TCursorImageCheck::Ok)
        return false;
    const TPngSize size = *ReadPngSize(png);
    hotX = std::clamp(hotX, 0, size.width - 1);
    hotY = std::clamp(hotY, 0, size.height - 1);
    {
        std::lock_guard lock(m_lock);
        if (m_info.Custom && m_info.Img == png && m_info.xHotspot == hotX && m_info.yHotspot == hotY)
            return false;
        if (m_info.Custom)
            m_lastGood = m_info;
        else
            m_lastGood = TScreenInfoIcon{};
        m_info.Name = "CUSTOM";
        m_info.Custom = true;
        m_info.Img = png;
        m_info.idx = -1;
        m_info.xHotspot = hotX;
        m_info.yHotspot = hotY;
        m_info.ImageSerial = ++m_serial;
    }
    Changed();
    return true;
}

// Only the current custom image can be rejected. The saved cursor returns with the current
// position and a new serial. The saved copy is then cleared, so a further rejection falls back to
// a default TScreenInfoIcon.
void TQRTCRemoteCursor::RejectImage(uint64_t serial)
{
    {
        std::lock_guard lock(m_lock);
        if (m_info.ImageSerial != serial || !m_info.Custom)
            return;
        const int x = m_info.PositionX, y = m_info.PositionY;
        m_info = m_lastGood;
        m_info.PositionX = x;
        m_info.PositionY = y;
        m_info.ImageSerial = ++m_serial;
        m_lastGood = TScreenInfoIcon{};
    }
    Changed();
}

// Stores the flag without firing OnChanged.
void TQRTCRemoteCursor::SetAlphaCursor(bool on)
{
    std::lock_guard lock(m_lock);
    m_alphaCursor = on;
}

bool TQRTCRemoteCursor::AlphaCursor() const
{
    std::lock_guard lock(m_lock);
    return m_alphaCursor;
}

// A copy taken under the lock, so its fields are consistent with each other.
TScreenInfoIcon TQRTCRemoteCursor::Snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_info;
}

std::string TQRTCRemoteCursor::Name() const
{
    std::lock_guard lock(m_lock);
    return m_info.Name;
}

// ---- the rest rule ----

TQRTCMouseRest::TQRTCMouseRest(Clock clock)
    : m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
}

// Each mouse event restarts the rest period from the injected clock.
void TQRTCMouseRest::NoteMouseEvent()
{
    m_last = m_clock();
}

bool TQRTCMouseRest::Moving() const
{
    return UntilRest().count() > 0;
}

// Zero before any event, or once kRestTime has passed since the last one; Moving is true while the
// value is positive.
std::chrono::milliseconds TQRTCMouseRest::UntilRest() const
{
    if (!m_last)
        return std::chrono::milliseconds(0);
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - *m_last);
    return passed >= kRestTime ? std::chrono::milliseconds(0) : kRestTime - passed;
}

// A resting mouse over a PC remote hides the local pointer, or shows Forbidden in view-only mode.
// Otherwise a custom image wins over the named shape, and unknown names give Default.
TLocalPointer DecideLocalPointer(bool mouseMoving, bool remoteIsPC, bool onlyViewing, const TScreenInfoIcon& info)
{
    if (!mouseMoving && remoteIsPC)
        return {onlyViewing ? TLocalPointerKind::Forbidden : TLocalPointerKind::Hidden, TCursorShape::Default};
    if (info.Custom && !info.Img.empty())
        return {TLocalPointerKind::CustomImage, TCursorShape::Default};
    return {TLocalPointerKind::Shape, CursorShapeFor(info.Name)};
}

// The remote cursor is painted only while the local mouse rests and an image exists.
bool PaintsRemoteCursor(bool mouseMoving, bool hasImage)
{
    return !mouseMoving && hasImage;
}

// Places the image so that its hotspot lands on the remote position: remote pixels times zoom,
// plus pan. Example: position 100, hotspot 16, zoom 0.5 and pan 10 give x = 84 × 0.5 + 10 = 52.
TRectF CursorDrawRect(const TDrawGeometry& g, const TScreenInfoIcon& info, int imgW, int imgH)
{
    TRectF r;
    r.x = (info.PositionX - info.xHotspot) * g.zoom + g.panX;
    r.y = (info.PositionY - info.yHotspot) * g.zoom + g.panY;
    r.w = imgW * g.zoom;
    r.h = imgH * g.zoom;
    return r;
}
