// A straight RGBA image as a PNG file (8 bits per channel, no filtering),
// for the pointer images the host sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rhost {

std::string EncodePngRgba(int width, int height, const std::vector<uint8_t>& rgba);

} // namespace rhost
