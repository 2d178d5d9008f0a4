// A capture time written into the pixels of a frame, for latency
// benchmarks: one row of large black and white cells at the top-left corner
// that survives a lossy codec. Layout: a white and a black sync cell, 48 bits
// of the value (most significant first), then a CRC-8 of those bits; white = 1.
// Cells are kCell x kCell pixels, so the stamp needs kWidth x kCell.
#pragma once

#include <cstdint>
#include <optional>

namespace qrtc {

class FrameStamp {
public:
    static constexpr int kCell = 16;
    static constexpr int kValueBits = 48;
    static constexpr int kCheckBits = 8;
    static constexpr int kCells = 2 + kValueBits + kCheckBits;
    static constexpr int kWidth = kCells * kCell;
    static constexpr uint64_t kValueMask = (uint64_t(1) << kValueBits) - 1;

    // CLOCK_MONOTONIC in microseconds: the clock every process on this machine shares.
    static uint64_t NowMicros();

    // BGRA rows of `stride` bytes. False (nothing written) for a frame too small.
    static bool Write(uint8_t* bgra, int width, int height, int stride, uint64_t value);
    // The stamp's value, or nothing when there is none or its check fails.
    static std::optional<uint64_t> Read(const uint8_t* bgra, int width, int height, int stride);
    // now - stamp, for a stamp taken from NowMicros() (kept to 48 bits).
    static uint64_t Elapsed(uint64_t stamp, uint64_t now) { return (now - stamp) & kValueMask; }
};

} // namespace qrtc
