/*
 * Paints one frame of the test desktop into a BGRA buffer: a background, five solid marker squares
 * placed from the frame size, a seven-segment frame counter and a bar whose position follows the
 * frame number. MarkerSide feeds MarkerRect, which both MarkerCentre and Paint use. A test
 * sampling MarkerCentre therefore hits the same square that Paint filled.
 */
#include "TestDesktop.h"

#include <algorithm>
#include <string>

namespace rhost {

namespace {

// Clips the rectangle to the frame first, so shapes reaching past an edge are cut rather than
// written out of bounds; each pixel is written as B, G, R, then opaque alpha.
void Fill(std::vector<uint8_t>& px, int width, int height, TRect r, TRgb c)
{
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(width, r.x + r.w), y1 = std::min(height, r.y + r.h);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = px.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0)) * 4;
        for (int x = x0; x < x1; ++x, p += 4) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0xFF;
        }
    }
}

// Segments a..g of the digits 0-9, bit 0 = a (top), clockwise, g = middle.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void Digit(std::vector<uint8_t>& px, int width, int height, int x, int y, int w, int h, int t, int d, TRgb c)
{
    // d indexes kSegments, so it must be 0..9; Paint passes only characters produced by
    // std::to_string of an unsigned value.
    const uint8_t s = kSegments[d];
    const int half = h / 2;
    if (s & 0x01) Fill(px, width, height, {x, y, w, t}, c);                      // a
    if (s & 0x02) Fill(px, width, height, {x + w - t, y, t, half}, c);           // b
    if (s & 0x04) Fill(px, width, height, {x + w - t, y + half, t, h - half}, c); // c
    if (s & 0x08) Fill(px, width, height, {x, y + h - t, w, t}, c);              // d
    if (s & 0x10) Fill(px, width, height, {x, y + half, t, h - half}, c);        // e
    if (s & 0x20) Fill(px, width, height, {x, y, t, half}, c);                   // f
    // Starting the middle stroke t/2 above half centres it on the midline.
    if (s & 0x40) Fill(px, width, height, {x, y + half - t / 2, w, t}, c);       // g
}

} // namespace

int TestDesktop::MarkerSide(int width, int height)
{
    // For 1920 x 1080: 1080 / 8 = 135, which is above the floor of 16; clearing bit 0 gives 134,
    // so S/2 is exact.
    const int s = std::max(16, std::min(width, height) / 8);
    return s & ~1;
}

TRect TestDesktop::MarkerRect(TMarker m, int width, int height)
{
    const int s = MarkerSide(width, height);
    // With S = 134 and width 1920, right = 1920 - 134 - 67 = 1719, which leaves the same S/2 gap
    // to the edge as on the left.
    const int left = s / 2, right = width - s - s / 2, top = s / 2, bottom = height - s - s / 2;
    switch (m) {
    case TMarker::TopLeft: return {left, top, s, s};
    case TMarker::TopRight: return {right, top, s, s};
    case TMarker::BottomLeft: return {left, bottom, s, s};
    case TMarker::BottomRight: return {right, bottom, s, s};
    case TMarker::Centre: return {width / 2 - s / 2, height / 2 - s / 2, s, s};
    }
    return {0, 0, 0, 0};
}

void TestDesktop::MarkerCentre(TMarker m, int width, int height, int& x, int& y)
{
    const TRect r = MarkerRect(m, width, height);
    x = r.x + r.w / 2;
    y = r.y + r.h / 2;
}

TRgb TestDesktop::MarkerColour(TMarker m, int monitor)
{
    switch (m) {
    case TMarker::TopLeft: return {255, 0, 0};
    case TMarker::TopRight: return {0, 255, 0};
    case TMarker::BottomLeft: return {0, 0, 255};
    case TMarker::BottomRight: return {255, 255, 255};
    case TMarker::Centre: break;
    }
    static constexpr TRgb kCentre[4] = {{255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {255, 128, 0}};
    // Monitor numbers outside 0..3 are clamped: -1 gets the first colour and 7 the last.
    return kCentre[std::clamp(monitor, 0, 3)];
}

bool TestDesktop::Paint(std::vector<uint8_t>& out, int width, int height, int monitor, uint64_t frame)
{
    // The size check comes before the resize, so a refused size leaves out unchanged.
    if (width < 16 || height < 16 || width > 16384 || height > 16384)
        return false;
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    Fill(out, width, height, {0, 0, width, height}, kBackground);
    for (TMarker m : kAllMarkers)
        Fill(out, width, height, MarkerRect(m, width, height), MarkerColour(m, monitor));

    const int s = MarkerSide(width, height);
    // Frame counter at the top centre.
    const std::string digits = std::to_string(frame % 100000000);
    // For S = 134 the digits are 33 wide and 67 high, with gaps of 16 and strokes 8 thick; "42" is
    // 2 * 49 - 16 = 82 wide, centred on width / 2.
    const int dw = std::max(4, s / 4), dh = std::max(8, s / 2), gap = std::max(2, s / 8), t = std::max(2, s / 16);
    const int total = static_cast<int>(digits.size()) * (dw + gap) - gap;
    int x = width / 2 - total / 2;
    for (char c : digits) {
        Digit(out, width, height, x, s / 2, dw, dh, t, c - '0', kCounter);
        x += dw + gap;
    }
    // A bar sweeping across the lower band and back, one step per frame.
    const int barW = std::max(4, s / 2), barH = std::max(2, s / 4);
    const int span = std::max(1, width - barW);
    const int step = std::max(2, width / 120);
    // pos runs over 0..2*span and barX folds its second half back, giving a back-and-forth sweep.
    // For width 1920, barW is 67, span 1853 and step 16; frame 200 gives 3200, past span, so barX
    // = 3706 - 3200 = 506.
    const int pos = static_cast<int>((frame * static_cast<uint64_t>(step)) % (2 * static_cast<uint64_t>(span)));
    const int barX = pos < span ? pos : 2 * span - pos;
    Fill(out, width, height, {barX, height * 3 / 4 - barH / 2, barW, barH}, kMovingBar);
    return true;
}

} // namespace rhost
