// The built-in animated test desktop: a picture a test can check pixel by
// pixel after it went through the encoder and decoder.
//
// Layout of a W x H frame (BGRA, tight rows). S = max(16, min(W, H) / 8),
// rounded down to an even number; every marker is a solid S x S square:
//   top-left     red     (255,   0,   0)  at x = S/2,         y = S/2
//   top-right    green   (  0, 255,   0)  at x = W - 3S/2,    y = S/2
//   bottom-left  blue    (  0,   0, 255)  at x = S/2,         y = H - 3S/2
//   bottom-right white   (255, 255, 255)  at x = W - 3S/2,    y = H - 3S/2
//   centre       by monitor: 0 yellow (255, 255, 0), 1 magenta (255, 0, 255),
//                2 cyan (0, 255, 255), 3 orange (255, 128, 0);
//                at x = W/2 - S/2, y = H/2 - S/2
// Background: dark slate (40, 44, 52). The frame counter (decimal, white
// seven-segment digits of height S/2) sits at the top centre between the
// two upper markers; a light grey bar (S/2 x S/4) moves left and right in a
// band at y = 3H/4 - S/8, clear of every marker. MarkerCentre() gives the
// point a test should sample: the middle of each square.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rhost {

struct TRgb {
    uint8_t r, g, b;
};

enum class TMarker { TopLeft, TopRight, BottomLeft, BottomRight, Centre };
constexpr std::array<TMarker, 5> kAllMarkers{TMarker::TopLeft, TMarker::TopRight, TMarker::BottomLeft,
                                             TMarker::BottomRight, TMarker::Centre};

struct TRect {
    int x, y, w, h;
};

class TestDesktop {
public:
    static constexpr TRgb kBackground{40, 44, 52};
    static constexpr TRgb kCounter{255, 255, 255};
    static constexpr TRgb kMovingBar{200, 200, 200};

    static int MarkerSide(int width, int height);
    static TRect MarkerRect(TMarker m, int width, int height);
    static void MarkerCentre(TMarker m, int width, int height, int& x, int& y);
    // Colour of a marker; the centre one depends on the monitor (0..3).
    static TRgb MarkerColour(TMarker m, int monitor);

    // Paints frame number `frame` of monitor `monitor` into `out`, resized to
    // width x height x 4 bytes. Sizes outside 16..16384 paint nothing.
    static bool Paint(std::vector<uint8_t>& out, int width, int height, int monitor, uint64_t frame);
};

} // namespace rhost
