#pragma once
// Reads a recorded file back with libavformat/libavcodec, as a player would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qora::test {

struct VideoInfo {
    std::string container;     // demuxer name
    std::string codec;         // decoder name
    int width = 0;
    int height = 0;
    int frames = 0;            // video packets in the file
    double durationSeconds = 0;// as the container reports it
    std::vector<double> frameTimes; // presentation times, seconds from the first
};

// nullopt when the file cannot be opened as a video.
std::optional<VideoInfo> probeVideo(const std::string& path);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Decodes picture number `index` (0-based) into RGB; nullopt when there is none.
std::optional<RgbImage> decodeFrame(const std::string& path, int index);

} // namespace qora::test
