#pragma once
// Encodes YUV pictures as WMV2 and muxes them into an ASF file.
//
// The file is opened by us (mode 0600, the name taken literally, never as a
// URL) and every muxed packet is pushed to the operating system at once, so
// a crash loses at most the ASF packet being filled.

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace qora::rec {

struct WriterSettings {
    std::string path;
    int width = 0;   // even
    int height = 0;  // even
    int fps = 0;
    int bitrate = 0; // bits per second
};

class AsfWmvWriter {
public:
    AsfWmvWriter() = default;
    ~AsfWmvWriter();
    AsfWmvWriter(const AsfWmvWriter&) = delete;
    AsfWmvWriter& operator=(const AsfWmvWriter&) = delete;

    // Creates the file and writes the header. Returns a QORA_VREC_* code.
    int open(const WriterSettings& settings);

    // Encodes `picture` at `pts` (in 1/fps) shown for `duration` periods.
    int write(AVFrame* picture, int64_t pts, int64_t duration);

    // Drains the encoder, writes the trailer (duration, index) and closes
    // the file. Returns a QORA_VREC_* code; the file is closed in any case.
    int finish();

    bool isOpen() const { return format_ != nullptr; }

private:
    int drain(int64_t duration);
    void release();

    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVStream* stream_ = nullptr;
    AVPacket* packet_ = nullptr;
};

} // namespace qora::rec
