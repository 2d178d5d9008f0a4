// One decoded video frame: immutable once published, shared by reference
// between the sink that made it and every reader (panels, recorder,
// screenshots), so nobody reads pixels that are being overwritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

namespace qrtc {

class Frame {
public:
    static constexpr int kMaxSide = 16384;
    static constexpr int kBytesPerPixel = 4; // BGRA

    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_stride; }
    uint64_t Sequence() const { return m_sequence; }
    std::chrono::steady_clock::time_point Arrival() const { return m_arrival; }
    const uint8_t* Pixels() const { return m_lent ? m_lent : m_pixels.data(); }
    size_t ByteSize() const { return static_cast<size_t>(m_stride) * static_cast<size_t>(m_height); }

    // True for a size a frame may have: both sides 1..16384.
    static bool ValidSize(int width, int height);

private:
    friend class FrameStore;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    uint64_t m_sequence = 0;
    std::chrono::steady_clock::time_point m_arrival{};
    std::vector<uint8_t> m_pixels;
    // Pixels lent by the engine instead of copied: valid until m_release runs,
    // which happens once, when the last reader lets the frame go.
    const uint8_t* m_lent = nullptr;
    std::function<void()> m_release;
};

using FramePtr = std::shared_ptr<const Frame>;

// The latest frame of one stream. Store() makes the one copy; a frame that
// arrives while another is being copied is dropped, never waited for.
class FrameStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit FrameStore(Clock clock = nullptr);

    enum class Result { Stored, Busy, Refused };
    // pixels: height rows of srcStride bytes (0 = width*bpp). On Stored the
    // new frame is Latest() when this returns (and in *stored when given); on
    // Busy or Refused nothing changes.
    Result Store(const uint8_t* pixels, int width, int height, int bpp, int srcStride, FramePtr* stored = nullptr);

    // Publishes pixels lent by their producer without copying them: rows of
    // exactly width*bpp bytes, valid until release runs. On Stored the frame
    // owns release and runs it once when its last reader lets go; on Refused
    // (bad size, no pixels, no release) the pixels stay the caller's.
    Result Adopt(const uint8_t* pixels, int width, int height, int bpp, std::function<void()> release,
                 FramePtr* stored = nullptr);

    FramePtr Latest() const;
    void Clear();

    // Frame buffers of every store still alive, held by a pool or a reader
    // (memory figures of the benchmarks).
    static int BuffersAlive();
    // Lent frames not released yet.
    static int LentAlive();

private:
    std::shared_ptr<Frame> TakeBuffer(size_t bytes);

    Clock m_clock;
    std::mutex m_copying;        // held for the copy only, taken with try_lock
    mutable std::mutex m_latestLock; // guards m_latest for a pointer copy
    FramePtr m_latest;
    std::vector<std::shared_ptr<Frame>> m_pool; // buffers we may reuse once nobody holds them
    uint64_t m_sequence = 0;
};

} // namespace qrtc
