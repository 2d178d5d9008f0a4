/*
 * Builds owned BGRA frames with tight rows and opaque alpha, either copied from strided source
 * rows or filled with black.
 */
#include "frame.h"

#include <cstring>

namespace qora {

std::shared_ptr<Frame> make_tight_bgra(const uint8_t* src, int width, int height, int src_stride) {
  if (!src || !frame_size_ok(width, height)) return nullptr;
  const size_t row = size_t(width) * 4;
  // Example: width 100 gives 400-byte rows; a stride of 0 means 400, while 384 is refused as
  // shorter than a row.
  if (src_stride == 0) src_stride = int(row);
  if (src_stride < 0 || size_t(src_stride) < row) return nullptr;
  auto f = std::make_shared<Frame>();
  f->width = width;
  f->height = height;
  f->pixels.resize(row * size_t(height));
  for (int y = 0; y < height; y++) {
    const uint8_t* s = src + size_t(y) * size_t(src_stride);
    uint8_t* d = f->pixels.data() + size_t(y) * row;
    std::memcpy(d, s, row);
    // Byte 3 of each BGRA pixel is alpha.
    for (size_t x = 3; x < row; x += 4) d[x] = 0xFF;
  }
  return f;
}

std::shared_ptr<Frame> make_black_frame(int width, int height) {
  if (!frame_size_ok(width, height)) return nullptr;
  auto f = std::make_shared<Frame>();
  f->width = width;
  f->height = height;
  f->pixels.assign(size_t(width) * size_t(height) * 4, 0);
  // Zeroed pixels with alpha 0xFF give opaque black.
  for (size_t x = 3; x < f->pixels.size(); x += 4) f->pixels[x] = 0xFF;
  return f;
}

}  // namespace qora
