/*
 * Builds pictures in tight top-down BGRA with alpha 0xFF. makeBlockFrame fills four flat quadrants
 * whose colours can be checked after decoding. makeBusyFrame mixes a scrolling pattern with
 * per-pixel noise, so every frame carries detail and differs from the one before. Each call
 * returns a new buffer of width*height*4 bytes, and no state is kept between calls.
 */
#include "SyntheticFrames.h"

#include <cstddef>

namespace qora::test {

std::vector<uint8_t> makeBlockFrame(int width, int height, const Blocks& blocks) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer halves mean that on odd sizes the right and bottom blocks are one pixel
            // larger: width 5 gives left columns 0–1 and right columns 2–4.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const Rgb c = bottom ? (right ? blocks.bottomRight : blocks.bottomLeft)
                                 : (right ? blocks.topRight : blocks.topLeft);
            uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0xFF;
        }
    }
    return bgra;
}

std::vector<uint8_t> makeBusyFrame(int width, int height, int frameNumber) {
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    // The noise state starts from frameNumber, so the same frame number always yields identical
    // bytes.
    uint32_t noise = 2463534242u + static_cast<uint32_t>(frameNumber) * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // One xorshift step per pixel, so the noise runs on across rows and never restarts
            // within a frame.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
            // The pattern moves 4 pixels per frame; the uint8_t casts below wrap, e.g. 300 becomes
            // 44.
            const int shift = x + frameNumber * 4;
            p[0] = static_cast<uint8_t>((shift * 3 + y) ^ (noise & 0x3F));
            p[1] = static_cast<uint8_t>((y * 2 - shift) ^ ((noise >> 8) & 0x3F));
            // Red is a 16-pixel checkerboard of 0 or 200, plus up to 31 from the noise.
            p[2] = static_cast<uint8_t>(((shift / 16 + y / 16) & 1) * 200 + (noise >> 16 & 0x1F));
            p[3] = 0xFF;
        }
    }
    return bgra;
}

} // namespace qora::test
