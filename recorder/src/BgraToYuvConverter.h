#pragma once
// Converts tight top-down BGRA frames into the encoder's YUV 4:2:0 picture,
// padding odd sizes to even by repeating the last column and row.
//
// swscale reads rows in blocks of 8 pixels, up to 32 bytes past a row's end.
// The caller's frame is exactly width × height × 4 bytes, so the last rows
// are converted from a padded copy; the rest is read in place.

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace qora::rec {

class BgraToYuvConverter {
public:
    BgraToYuvConverter(int width, int height);
    ~BgraToYuvConverter();
    BgraToYuvConverter(const BgraToYuvConverter&) = delete;
    BgraToYuvConverter& operator=(const BgraToYuvConverter&) = delete;

    bool valid() const { return sws_ != nullptr; }

    // `dst` is a writable YUV420P picture of the padded size.
    void convert(const uint8_t* bgra, AVFrame* dst);

private:
    int width_;
    int height_;
    int tailRows_;              // rows converted from tailCopy_
    std::vector<uint8_t> tailCopy_;
    SwsContext* sws_ = nullptr;
};

} // namespace qora::rec
