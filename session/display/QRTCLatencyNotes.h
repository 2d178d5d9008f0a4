// Benchmark notes of the viewer (QORA_BENCH_LATENCY=FILE): for each painted
// frame that carries a capture stamp, one line
//   paint <capture_us> <stored_us> <painted_us>
// and for each mouse move sent to the remote side
//   move <remote x> <remote y> <now_us>
// and every 300 noted paints the memory the process holds:
//   heap arena=<bytes> mmap=<bytes> inuse=<bytes> free=<bytes> frame_buffers=<n> lent_frames=<n>
// (mallinfo2, the copied frame buffers alive in every frame store, and the
// engine's decoder buffers the viewer holds as lent frames).
// all CLOCK_MONOTONIC microseconds, so a script can match them with the
// remote host's stamps and its input record. Off (and free) when unset.
#pragma once

#include "session/engine/Frame.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class TQRTCLatencyNotes {
public:
    // The notes the environment asks for, or nullptr.
    static std::unique_ptr<TQRTCLatencyNotes> FromEnvironment();
    // Appends to `path` (created 0600); nullptr when it cannot be opened.
    static std::unique_ptr<TQRTCLatencyNotes> Open(const std::string& path);
    ~TQRTCLatencyNotes();

    // After a frame was painted; repaints of the same stamp note nothing.
    void FramePainted(const qrtc::Frame& frame);
    void MouseMoveSent(int x, int y);

private:
    explicit TQRTCLatencyNotes(std::FILE* file) : m_file(file) {}
    std::mutex m_lock;
    std::FILE* m_file;
    uint64_t m_lastStamp = UINT64_MAX;
    unsigned m_noted = 0;
};
