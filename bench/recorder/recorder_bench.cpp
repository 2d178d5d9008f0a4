// Encoding speed of the recorder at 1920×1080: frames per second and CPU time
// per frame, for desktop-like and for busy content. Run by hand:
//   build/bin/recorder_bench [frames]
//
// Frames are placed one period apart on an injected clock so every one of
// them is encoded (real-time appends faster than the frame rate would merge).

#include "QORAVideoRec.h"
#include "VideoRecording.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace {

using qora::rec::VideoRecording;
using Clock = VideoRecording::Clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 15;
constexpr int kBitrate = 1500000;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// A desktop: flat panels and text-like stripes, with one window moving.
std::vector<uint8_t> desktopFrame(int n) {
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    const int wx = (n * 12) % (kWidth - 600), wy = 200;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
            const bool inWindow = x >= wx && x < wx + 600 && y >= wy && y < wy + 400;
            const bool text = (y % 18 < 10) && ((x / 7 + y / 18) % 5 != 0) && x % 7 < 5;
            const uint8_t base = inWindow ? 245 : 90;
            const uint8_t ink = inWindow && text ? 30 : base;
            p[0] = ink;
            p[1] = inWindow ? ink : static_cast<uint8_t>(60 + y / 10);
            p[2] = inWindow ? ink : 40;
            p[3] = 0xFF;
        }
    }
    return bgra;
}

// Busy: detailed moving texture everywhere (a video playing full screen).
std::vector<uint8_t> busyFrame(int n) {
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t noise = 2463534242u + static_cast<uint32_t>(n) * 7919u;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
            const int s = x + n * 6;
            p[0] = static_cast<uint8_t>((s * 3 + y) ^ (noise & 0x3F));
            p[1] = static_cast<uint8_t>((y * 2 - s) ^ ((noise >> 8) & 0x3F));
            p[2] = static_cast<uint8_t>(((s / 32 + y / 32) & 1) * 200 + ((noise >> 16) & 0x1F));
            p[3] = 0xFF;
        }
    }
    return bgra;
}

template <typename MakeFrame>
void run(const char* name, MakeFrame make, int frames) {
    // A handful of distinct pictures, made before timing starts.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 16; ++i)
        pictures.push_back(make(i));

    const auto file = std::filesystem::temp_directory_path() / "qora-recorder-bench.wmv";
    const Clock::time_point t0{std::chrono::seconds(1)};
    const auto period = std::chrono::microseconds(1000000 / kFps);

    VideoRecording rec;
    if (rec.start(file.string(), kWidth, kHeight, kFps, kBitrate, t0) != QORA_VREC_OK) {
        std::fprintf(stderr, "cannot start a recording in %s\n", file.c_str());
        std::exit(1);
    }
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        rec.append(pictures[i % pictures.size()].data(), t0 + i * period);
    rec.stop(t0 + frames * period);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const double bitrate = 8.0 * std::filesystem::file_size(file) / (frames / double(kFps));
    std::filesystem::remove(file);

    std::printf("%-8s %dx%d, %d frames: %.1f frames/s, %.2f ms CPU per frame, "
                "%.0f kbit/s written (target %d)\n",
                name, kWidth, kHeight, frames, frames / wall, 1000.0 * cpu / frames,
                bitrate / 1000.0, kBitrate / 1000);
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: %s [frames]\n", argv[0]);
        return 2;
    }
    run("desktop", desktopFrame, frames);
    run("busy", busyFrame, frames);
    return 0;
}
