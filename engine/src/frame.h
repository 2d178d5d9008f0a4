// A decoded or captured picture: tight BGRA rows (width*4 bytes), top-down.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qora {

constexpr int kMaxFrameSide = 16384;

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  // Pixels living in someone else's buffer (a decoder's mapped output) that
  // `keeper` holds for as long as this frame lives; pixels is empty then.
  const uint8_t* borrowed = nullptr;
  std::shared_ptr<void> keeper;

  const uint8_t* data() const { return borrowed ? borrowed : pixels.data(); }
};
using FramePtr = std::shared_ptr<const Frame>;

inline bool frame_size_ok(int w, int h) {
  return w > 0 && h > 0 && w <= kMaxFrameSide && h <= kMaxFrameSide;
}

// Copies rows of src_stride bytes into a tight frame, forcing alpha to 0xFF.
// Null when the size is refused.
std::shared_ptr<Frame> make_tight_bgra(const uint8_t* src, int width, int height, int src_stride);
std::shared_ptr<Frame> make_black_frame(int width, int height);

}  // namespace qora
