#pragma once
// Converts tight top-down BGRA frames into the encoder's YUV 4:2:0 picture,
// padding odd sizes to even by repeating the last column and row.

#include <cstdint>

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
    void convert(const uint8_t* bgra, AVFrame* dst) const;

private:
    int width_;
    int height_;
    SwsContext* sws_ = nullptr;
};

} // namespace qora::rec
