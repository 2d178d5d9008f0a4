// Frame rates, bitrates (bit/s) and capture size handed to the engine.
#pragma once

namespace qrtc {

struct TVideoConstraints {
    int MaxWidth = 0;
    int MaxHeight = 0;
    int MaxFramerate = 0;
    int MinFramerate = 0;
    int StartBitRate = 0;
    int MinBitRate = 0;
    int MaxBitRate = 0;

    void Assign(const TVideoConstraints& other) { *this = other; }
    bool operator==(const TVideoConstraints&) const = default;
};

// The engine takes bitrates in kbit/s; ours are bit/s.
int BitsToKbits(int bitsPerSecond);

} // namespace qrtc
