/*
 * Checks that FrameStamp writes a 48-bit value into an RGBA picture as a row of cells and reads it
 * back, both from the untouched pixels and after Degrade imitates a lossy codec. It also checks
 * that a broken stamp, no stamp or too little room yields std::nullopt. Background gives a
 * textured frame to stamp on, Degrade blurs, flattens and adds noise, and Elapsed is checked to
 * subtract modulo 2^48.
 */
#include "session/engine/FrameStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using qrtc::FrameStamp;

namespace {

// A 1024 by 48 RGBA frame; every call passes kW * 4 as the stride, so rows are tight.
constexpr int kW = 1024, kH = 48;

std::vector<uint8_t> Background()
{
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    // Each byte gets 60 + (i * 37) % 90, so values stay within 60..149 and never reach pure black
    // or white.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(60 + (i * 37) % 90); // textured mid grey
    return px;
}

// What a codec does to the stamp, roughly: edges smeared (a 5x5 box blur),
// contrast squeezed towards grey, and noise on every pixel.
std::vector<uint8_t> Degrade(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out(in.size());
    // A fixed seed makes the noise, and so every Degrade result, the same on each run.
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0, n = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Clamping the neighbour repeats the edge pixels, so n is always 25, even
                        // at the borders.
                        const int yy = std::clamp(y + dy, 0, kH - 1), xx = std::clamp(x + dx, 0, kW - 1);
                        sum += in[(static_cast<size_t>(yy) * kW + static_cast<size_t>(xx)) * 4 + static_cast<size_t>(c)];
                        ++n;
                    }
                // A linear congruential step; its upper bits give noise from -40 to +40.
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>((seed >> 16) % 81) - 40;
                // sum / n is divided first, then scaled by 7/10 and lifted by 38: an average of 0
                // becomes 38 and 255 becomes 216, before the noise is added.
                const int v = sum / n * 7 / 10 + 38 + noise;
                out[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] =
                    static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
    return out;
}

} // namespace

TEST(FrameStamp, ValuesSurviveALossyPictureAndKeepTheirLow48Bits)
{
    // The last value has bits above the low 48 set, so reading it must give 99 back.
    for (const uint64_t value : {uint64_t(0), uint64_t(1), uint64_t(0x5A5A5A5A5A5A), FrameStamp::kValueMask,
                                 FrameStamp::NowMicros(), (uint64_t(7) << 48) | 99}) {
        auto px = Background();
        ASSERT_TRUE(FrameStamp::Write(px.data(), kW, kH, kW * 4, value));
        EXPECT_EQ(FrameStamp::Read(px.data(), kW, kH, kW * 4), value & FrameStamp::kValueMask);
        EXPECT_EQ(FrameStamp::Read(Degrade(px).data(), kW, kH, kW * 4), value & FrameStamp::kValueMask) << value;
    }
}

TEST(FrameStamp, FramesWithoutAValidStampGiveNothing)
{
    auto stamped = Background();
    ASSERT_TRUE(FrameStamp::Write(stamped.data(), kW, kH, kW * 4, 0x123456789A));

    auto flippedBit = stamped; // one value cell turned black -> white: the check fails
    // XOR inverts every byte of the fifth cell (pixel columns 4*kCell to 5*kCell-1) in the top
    // kCell rows.
    for (int y = 0; y < FrameStamp::kCell; ++y)
        for (int x = 0; x < FrameStamp::kCell * 4; ++x)
            flippedBit[static_cast<size_t>(y) * kW * 4 + static_cast<size_t>(FrameStamp::kCell * 4 * 4 + x)] ^= 0xFF;
    EXPECT_EQ(FrameStamp::Read(flippedBit.data(), kW, kH, kW * 4), std::nullopt);

    const auto plain = Background();
    EXPECT_EQ(FrameStamp::Read(plain.data(), kW, kH, kW * 4), std::nullopt);
    const std::vector<uint8_t> white(static_cast<size_t>(kW) * kH * 4, 255);
    EXPECT_EQ(FrameStamp::Read(white.data(), kW, kH, kW * 4), std::nullopt);

    // Too narrow or too short for the row of cells: neither written nor read.
    auto small = Background();
    EXPECT_FALSE(FrameStamp::Write(small.data(), FrameStamp::kWidth - 1, kH, kW * 4, 1));
    EXPECT_FALSE(FrameStamp::Write(small.data(), kW, FrameStamp::kCell - 1, kW * 4, 1));
    EXPECT_EQ(FrameStamp::Read(stamped.data(), FrameStamp::kWidth - 1, kH, kW * 4), std::nullopt);
    EXPECT_EQ(FrameStamp::Read(stamped.data(), kW, kH, kW * 4 - 4), std::nullopt); // stride below a row
}

TEST(FrameStamp, ElapsedWrapsAt48Bits)
{
    EXPECT_EQ(FrameStamp::Elapsed(100, 350), 250u);
    // From kValueMask - 9 it takes 10 steps to wrap to 0 and 10 more to reach 10, giving 20.
    EXPECT_EQ(FrameStamp::Elapsed(FrameStamp::kValueMask - 9, 10), 20u);
}
