/*
 * Appends benchmark lines to a file through a stdio stream that the object owns. FromEnvironment
 * or Open build it, and FramePainted and MouseMoveSent write under one mutex, flushing after every
 * write so a reader sees complete lines.
 */
#include "session/display/QRTCLatencyNotes.h"

#include "session/engine/FrameStamp.h"

#include <cstdlib>
#include <malloc.h>
#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<TQRTCLatencyNotes> TQRTCLatencyNotes::FromEnvironment()
{
    const char* path = std::getenv("QORA_BENCH_LATENCY");
    if (!path || !*path)
        return nullptr;
    return Open(path);
}

std::unique_ptr<TQRTCLatencyNotes> TQRTCLatencyNotes::Open(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of child processes; the 0600 mode applies only when the
    // file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // If fdopen fails, the descriptor is closed here. On success the stream owns it, and fclose in
    // the destructor closes both.
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TQRTCLatencyNotes>(new TQRTCLatencyNotes(f));
}

TQRTCLatencyNotes::~TQRTCLatencyNotes()
{
    std::fclose(m_file);
}

void TQRTCLatencyNotes::FramePainted(const qrtc::Frame& frame)
{
    // The paint time is read before the stamp is decoded, so decoding is not counted in it.
    const uint64_t painted = qrtc::FrameStamp::NowMicros();
    const auto stamp = qrtc::FrameStamp::Read(frame.Pixels(), frame.Width(), frame.Height(), frame.Stride());
    if (!stamp)
        return;
    const auto stored =
        std::chrono::duration_cast<std::chrono::microseconds>(frame.Arrival().time_since_epoch()).count();
    std::lock_guard lock(m_lock);
    // Repaints of the same stamp return here. m_lastStamp starts at UINT64_MAX, so any first stamp
    // below that value is noted.
    if (*stamp == m_lastStamp)
        return;
    m_lastStamp = *stamp;
    std::fprintf(m_file, "paint %llu %lld %llu\n", static_cast<unsigned long long>(*stamp),
                 static_cast<long long>(stored), static_cast<unsigned long long>(painted));
    // Only noted paints advance the counter, so a heap line follows the 300th, 600th and so on
    // paint line.
    if (++m_noted % 300 == 0) {
        const struct mallinfo2 mi = ::mallinfo2();
        std::fprintf(m_file, "heap arena=%zu mmap=%zu inuse=%zu free=%zu frame_buffers=%d lent_frames=%d\n",
                     mi.arena, mi.hblkhd, mi.uordblks, mi.fordblks, qrtc::FrameStore::BuffersAlive(),
                     qrtc::FrameStore::LentAlive());
    }
    std::fflush(m_file);
}

void TQRTCLatencyNotes::MouseMoveSent(int x, int y)
{
    const uint64_t now = qrtc::FrameStamp::NowMicros();
    std::lock_guard lock(m_lock);
    std::fprintf(m_file, "move %d %d %llu\n", x, y, static_cast<unsigned long long>(now));
    std::fflush(m_file);
}
