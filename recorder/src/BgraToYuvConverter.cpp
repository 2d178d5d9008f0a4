#include "BgraToYuvConverter.h"

#include "EvenSize.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace qora::rec {
namespace {

// Twice the largest over-read seen, so the tail always covers it.
constexpr size_t kOverReadMargin = 64;

int tailRowsFor(int width, int height) {
    const size_t stride = static_cast<size_t>(width) * 4;
    int rows = static_cast<int>((kOverReadMargin + stride - 1) / stride);
    // Keep the in-place part an even number of rows, matching 4:2:0 chroma.
    if ((height - rows) % 2 != 0)
        ++rows;
    return rows < height ? rows : height;
}

} // namespace

BgraToYuvConverter::BgraToYuvConverter(int width, int height)
    : width_(width),
      height_(height),
      tailRows_(tailRowsFor(width, height)),
      tailCopy_(static_cast<size_t>(tailRows_) * width * 4 + kOverReadMargin) {
    // No scaling happens, so the cheapest filter is exact.
    sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                          SWS_POINT, nullptr, nullptr, nullptr);
}

BgraToYuvConverter::~BgraToYuvConverter() { sws_freeContext(sws_); }

void BgraToYuvConverter::convert(const uint8_t* bgra, AVFrame* dst) {
    const size_t stride = static_cast<size_t>(width_) * 4;
    const int srcStrides[1] = {width_ * 4};
    const int inPlaceRows = height_ - tailRows_;
    if (inPlaceRows > 0) {
        const uint8_t* head[1] = {bgra};
        sws_scale(sws_, head, srcStrides, 0, inPlaceRows, dst->data, dst->linesize);
    }
    std::memcpy(tailCopy_.data(), bgra + inPlaceRows * stride, tailRows_ * stride);
    const uint8_t* tail[1] = {tailCopy_.data()};
    sws_scale(sws_, tail, srcStrides, inPlaceRows, tailRows_, dst->data, dst->linesize);

    // Chroma already covers the padded size (rounded up); luma needs the
    // extra column and row filled, else they hold stale memory.
    uint8_t* luma = dst->data[0];
    const int lumaStride = dst->linesize[0];
    if (padToEven(width_) != width_) {
        for (int y = 0; y < height_; ++y)
            luma[y * lumaStride + width_] = luma[y * lumaStride + width_ - 1];
    }
    if (padToEven(height_) != height_)
        std::memcpy(luma + height_ * lumaStride, luma + (height_ - 1) * lumaStride,
                    static_cast<size_t>(padToEven(width_)));
}

} // namespace qora::rec
