// A high-motion picture for benchmarks: a detailed texture scrolling
// diagonally across the whole frame, so every frame differs everywhere (like
// video playback or fast scrolling) and the encoder has several Mbit/s to do.
#pragma once

#include <cstdint>
#include <vector>

namespace rhost {

class MotionScene {
public:
    // Paints frame number `frame` into `out` (width x height x 4, BGRA).
    // Sizes outside 16..16384 paint nothing.
    bool Paint(std::vector<uint8_t>& out, int width, int height, uint64_t frame);

private:
    static constexpr int kPeriod = 256; // the texture repeats every kPeriod pixels both ways
    void MakeTexture(int width, int height);

    std::vector<uint8_t> m_texture; // (width + kPeriod) x (height + kPeriod)
    int m_width = 0, m_height = 0;
};

} // namespace rhost
