/*
 * Keeps the latest decoded frame for readers. Store copies pixels into a small pool of reusable
 * buffers, while Adopt wraps the engine's own pixels together with a release callback. Writers are
 * serialized by m_copying; readers take a shared_ptr from Latest under m_latestLock, so a frame
 * stays valid for as long as it is held. Global counters track pooled buffers and lent frames that
 * are still alive.
 */
#include "session/engine/Frame.h"

#include <atomic>
#include <cstring>

namespace qrtc {

namespace {
// A few buffers: one published, one or two still held by readers, one filling.
constexpr size_t kPoolSize = 4;
std::atomic<int> g_buffersAlive{0};
std::atomic<int> g_lentAlive{0};
} // namespace

Frame::~Frame()
{
    // Only adopted frames have m_release: the lent counter drops, then the engine gets its pixels
    // back.
    if (m_release) {
        --g_lentAlive;
        m_release();
    }
}

int FrameStore::LentAlive()
{
    return g_lentAlive.load();
}

int FrameStore::BuffersAlive()
{
    return g_buffersAlive.load();
}

bool Frame::ValidSize(int width, int height)
{
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

FrameStore::FrameStore(Clock clock) : m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); })
{
}

std::shared_ptr<Frame> FrameStore::TakeBuffer(size_t bytes)
{
    for (auto& f : m_pool) {
        // Only the pool holds it: no reader can reach it any more (readers get
        // frames through m_latest only), so it is ours to refill.
        if (f.use_count() == 1) {
            // The acquire fence orders the refill after the readers' last use of the buffer, whose
            // reference release was seen through use_count.
            std::atomic_thread_fence(std::memory_order_acquire);
            f->m_pixels.resize(bytes);
            return f;
        }
    }
    // With no free buffer a new one is made. The pool keeps at most kPoolSize, and any extra
    // buffer is freed once its last holder lets go.
    ++g_buffersAlive;
    std::shared_ptr<Frame> f(new Frame, [](Frame* gone) {
        --g_buffersAlive;
        delete gone;
    });
    f->m_pixels.resize(bytes);
    if (m_pool.size() < kPoolSize)
        m_pool.push_back(f);
    return f;
}

FrameStore::Result FrameStore::Store(const uint8_t* pixels, int width, int height, int bpp, int srcStride,
                                      FramePtr* stored)
{
    if (!pixels || bpp <= 0 || bpp > 16 || !Frame::ValidSize(width, height) || srcStride < 0)
        return Result::Refused;
    // 64-bit arithmetic throughout: the sizes come from the remote side.
    const int64_t rowBytes = int64_t(width) * bpp;
    // A srcStride of 0 means tightly packed rows. Example: width 1920 at 4 bytes per pixel gives
    // rowBytes 7680; a srcStride of 8192 takes the row-by-row copy.
    const int64_t stride = srcStride == 0 ? rowBytes : srcStride;
    if (stride < rowBytes)
        return Result::Refused;

    // A concurrent Store returns Busy rather than waiting.
    std::unique_lock copying(m_copying, std::try_to_lock);
    if (!copying.owns_lock())
        return Result::Busy;

    auto frame = TakeBuffer(static_cast<size_t>(rowBytes * height));
    uint8_t* dst = frame->m_pixels.data();
    if (stride == rowBytes) {
        std::memcpy(dst, pixels, static_cast<size_t>(rowBytes * height));
    } else {
        for (int64_t y = 0; y < height; ++y)
            std::memcpy(dst + y * rowBytes, pixels + y * stride, static_cast<size_t>(rowBytes));
    }
    frame->m_width = width;
    frame->m_height = height;
    // The stored stride is always the packed row size, whatever the source stride was.
    frame->m_stride = static_cast<int>(rowBytes);
    // Sequence numbers are taken under m_copying, so they follow the order of stores.
    frame->m_sequence = ++m_sequence;
    frame->m_arrival = m_clock();

    if (stored)
        *stored = frame;
    std::lock_guard lock(m_latestLock);
    m_latest = std::move(frame);
    return Result::Stored;
}

FrameStore::Result FrameStore::Adopt(const uint8_t* pixels, int width, int height, int bpp,
                                      std::function<void()> release, FramePtr* stored)
{
    if (!pixels || !release || bpp <= 0 || bpp > 16 || !Frame::ValidSize(width, height))
        return Result::Refused;
    auto frame = std::make_shared<Frame>(); // may throw: nothing taken yet
    // Unlike Store this waits for the lock, because the sequence counter is shared.
    std::lock_guard sequence(m_copying);
    frame->m_width = width;
    frame->m_height = height;
    frame->m_stride = width * bpp;
    frame->m_sequence = ++m_sequence;
    frame->m_arrival = m_clock();
    frame->m_lent = pixels;
    frame->m_release = std::move(release); // from here on the frame owns the pixels
    ++g_lentAlive;
    if (stored)
        *stored = frame;
    std::lock_guard lock(m_latestLock);
    m_latest = std::move(frame);
    return Result::Stored;
}

FramePtr FrameStore::Latest() const
{
    std::lock_guard lock(m_latestLock);
    return m_latest;
}

void FrameStore::Clear()
{
    // Takes m_copying and then m_latestLock, the same order as Store and Adopt. Buffers still held
    // by readers outlive the pool clear.
    std::lock_guard copying(m_copying);
    {
        std::lock_guard lock(m_latestLock);
        m_latest.reset();
    }
    m_pool.clear();
}

} // namespace qrtc
