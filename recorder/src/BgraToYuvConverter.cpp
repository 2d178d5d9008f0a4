#include "BgraToYuvConverter.h"

#include "EvenSize.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace qora::rec {

BgraToYuvConverter::BgraToYuvConverter(int width, int height)
    : width_(width), height_(height) {
    // No scaling happens, so the cheapest filter is exact.
    sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                          SWS_POINT, nullptr, nullptr, nullptr);
}

BgraToYuvConverter::~BgraToYuvConverter() { sws_freeContext(sws_); }

void BgraToYuvConverter::convert(const uint8_t* bgra, AVFrame* dst) const {
    const uint8_t* srcPlanes[1] = {bgra};
    const int srcStrides[1] = {width_ * 4};
    sws_scale(sws_, srcPlanes, srcStrides, 0, height_, dst->data, dst->linesize);

    // Chroma already covers the padded size (rounded up); luma needs the
    // extra column and row filled, else they hold stale memory.
    uint8_t* luma = dst->data[0];
    const int stride = dst->linesize[0];
    if (padToEven(width_) != width_) {
        for (int y = 0; y < height_; ++y)
            luma[y * stride + width_] = luma[y * stride + width_ - 1];
    }
    if (padToEven(height_) != height_)
        std::memcpy(luma + height_ * stride, luma + (height_ - 1) * stride,
                    static_cast<size_t>(padToEven(width_)));
}

} // namespace qora::rec
