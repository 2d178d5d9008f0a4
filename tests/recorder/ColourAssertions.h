#pragma once
// Lossy video moves colours a little; these compare within a tolerance.

#include "SyntheticFrames.h"
#include "VideoProbe.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace qora::test {

inline constexpr int kColourTolerance = 40;

inline ::testing::AssertionResult colourNear(const RgbImage& img, int x, int y, Rgb want) {
    const uint8_t* p = img.at(x, y);
    if (std::abs(p[0] - want.r) <= kColourTolerance && std::abs(p[1] - want.g) <= kColourTolerance &&
        std::abs(p[2] - want.b) <= kColourTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
           << int(p[2]) << " but expected about " << int(want.r) << "," << int(want.g) << ","
           << int(want.b);
}

// Samples the middle of each quadrant of a `width` × `height` source picture.
inline void expectBlocks(const RgbImage& img, int width, int height, const Blocks& b) {
    EXPECT_TRUE(colourNear(img, width / 4, height / 4, b.topLeft));
    EXPECT_TRUE(colourNear(img, width * 3 / 4, height / 4, b.topRight));
    EXPECT_TRUE(colourNear(img, width / 4, height * 3 / 4, b.bottomLeft));
    EXPECT_TRUE(colourNear(img, width * 3 / 4, height * 3 / 4, b.bottomRight));
}

} // namespace qora::test
