#pragma once
// Frames with known content for recordings that are decoded back.

#include <cstdint>
#include <vector>

namespace qora::test {

struct Rgb {
    uint8_t r, g, b;
};

// Four colour blocks (quadrants): top-left, top-right, bottom-left, bottom-right.
struct Blocks {
    Rgb topLeft, topRight, bottomLeft, bottomRight;
};

inline constexpr Blocks kPrimaryBlocks{{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {240, 240, 240}};
inline constexpr Blocks kOtherBlocks{{240, 240, 40}, {40, 220, 220}, {200, 40, 200}, {20, 20, 20}};

// Tight top-down BGRA, alpha 0xFF.
std::vector<uint8_t> makeBlockFrame(int width, int height, const Blocks& blocks);

// Detailed, moving content that makes the encoder work (for rate control).
std::vector<uint8_t> makeBusyFrame(int width, int height, int frameNumber);

} // namespace qora::test
