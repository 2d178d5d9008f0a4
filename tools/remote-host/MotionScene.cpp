#include "MotionScene.h"

#include <cstring>

namespace rhost {

void MotionScene::MakeTexture(int width, int height)
{
    m_width = width;
    m_height = height;
    const int tw = width + kPeriod, th = height + kPeriod;
    m_texture.resize(static_cast<size_t>(tw) * static_cast<size_t>(th) * 4);
    for (int y = 0; y < th; ++y) {
        uint8_t* p = m_texture.data() + static_cast<size_t>(y) * static_cast<size_t>(tw) * 4;
        const int ty = y % kPeriod;
        for (int x = 0; x < tw; ++x, p += 4) {
            const int tx = x % kPeriod;
            // Blocks of 8x8 with colours from a hash, over smooth diagonal bands:
            // detail the encoder cannot drop without the picture showing it.
            uint32_t h = static_cast<uint32_t>(tx / 8) * 73856093u ^ static_cast<uint32_t>(ty / 8) * 19349663u;
            h = (h ^ (h >> 13)) * 0x5bd1e995u;
            const int band = (tx + ty) % 64;
            p[0] = static_cast<uint8_t>((h & 0x7F) + band);
            p[1] = static_cast<uint8_t>(((h >> 8) & 0x7F) + 2 * (tx % 32));
            p[2] = static_cast<uint8_t>(((h >> 16) & 0x7F) + 2 * (ty % 32));
            p[3] = 0xFF;
        }
    }
}

bool MotionScene::Paint(std::vector<uint8_t>& out, int width, int height, uint64_t frame)
{
    if (width < 16 || height < 16 || width > 16384 || height > 16384)
        return false;
    if (width != m_width || height != m_height)
        MakeTexture(width, height);
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // 7 pixels right and 3 down a frame: no whole-block steps for the encoder.
    const int dx = static_cast<int>((frame * 7) % kPeriod), dy = static_cast<int>((frame * 3) % kPeriod);
    const size_t tw = static_cast<size_t>(width + kPeriod) * 4, row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + static_cast<size_t>(y) * row,
                    m_texture.data() + static_cast<size_t>(y + dy) * tw + static_cast<size_t>(dx) * 4, row);
    return true;
}

} // namespace rhost
