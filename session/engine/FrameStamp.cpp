/*
 * Writes and reads a 48-bit value as a row of 58 solid 16x16 cells at the top-left of a BGRA
 * frame. Write paints two sync cells, the value bits and their CRC-8. Read averages the middle of
 * each cell, checks the sync pair, rebuilds the value and accepts it only when the recomputed CRC
 * matches.
 */
#include "session/engine/FrameStamp.h"

#include <time.h>

namespace qrtc {

namespace {

// Bitwise CRC-8 over the 48 value bits, most significant first, with polynomial 0x07 and start
// value 0; each bit that differs from the register's top bit XORs in the polynomial after the
// shift.
uint8_t Crc8(uint64_t value)
{
    uint8_t crc = 0;
    for (int i = FrameStamp::kValueBits - 1; i >= 0; --i) {
        const bool bit = ((value >> i) & 1) != 0;
        const bool top = (crc & 0x80) != 0;
        crc = static_cast<uint8_t>(crc << 1);
        if (bit != top)
            crc ^= 0x07;
    }
    return crc;
}

bool Fits(int width, int height, int stride)
{
    // The stamp covers 58 * 16 = 928 pixels of the first 16 rows, so smaller frames are refused.
    return width >= FrameStamp::kWidth && height >= FrameStamp::kCell && stride >= width * 4;
}

// The cell's bit from the mean brightness of its middle (edges blur in a codec).
bool CellBit(const uint8_t* bgra, int stride, int cell)
{
    // A margin of 4 leaves the 8x8 middle, 64 samples. B + 2G + R is four times a rough
    // brightness, so a mean of 512 or more reads as white: pure white gives 1020, pure black 0.
    constexpr int kMargin = FrameStamp::kCell / 4;
    unsigned sum = 0, n = 0;
    for (int y = kMargin; y < FrameStamp::kCell - kMargin; ++y) {
        const uint8_t* p = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                           static_cast<size_t>(cell * FrameStamp::kCell + kMargin) * 4;
        for (int x = kMargin; x < FrameStamp::kCell - kMargin; ++x, p += 4) {
            sum += p[0] + 2u * p[1] + p[2];
            ++n;
        }
    }
    return sum / n >= 4 * 128;
}

} // namespace

uint64_t FrameStamp::NowMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool FrameStamp::Write(uint8_t* bgra, int width, int height, int stride, uint64_t value)
{
    if (!bgra || !Fits(width, height, stride))
        return false;
    value &= kValueMask;
    const uint8_t crc = Crc8(value);
    for (int cell = 0; cell < kCells; ++cell) {
        bool white;
        // Cell 0 is white and cell 1 black; cells 2..49 hold value bits 47..0 and cells 50..57
        // hold CRC bits 7..0, so cell 2 carries bit 47.
        if (cell < 2)
            white = cell == 0;
        else if (cell < 2 + kValueBits)
            white = ((value >> (kValueBits - 1 - (cell - 2))) & 1) != 0;
        else
            white = ((crc >> (kCheckBits - 1 - (cell - 2 - kValueBits))) & 1) != 0;
        const uint8_t v = white ? 255 : 0;
        for (int y = 0; y < kCell; ++y) {
            uint8_t* p = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(cell * kCell) * 4;
            for (int x = 0; x < kCell; ++x, p += 4) {
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
            }
        }
    }
    return true;
}

std::optional<uint64_t> FrameStamp::Read(const uint8_t* bgra, int width, int height, int stride)
{
    if (!bgra || !Fits(width, height, stride))
        return std::nullopt;
    // Without a white-then-black sync pair there is no stamp.
    if (!CellBit(bgra, stride, 0) || CellBit(bgra, stride, 1))
        return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < kValueBits; ++i)
        value = (value << 1) | (CellBit(bgra, stride, 2 + i) ? 1u : 0u);
    uint8_t crc = 0;
    for (int i = 0; i < kCheckBits; ++i)
        crc = static_cast<uint8_t>((crc << 1) | (CellBit(bgra, stride, 2 + kValueBits + i) ? 1u : 0u));
    if (crc != Crc8(value))
        return std::nullopt;
    return value;
}

} // namespace qrtc
