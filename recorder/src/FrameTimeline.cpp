/*
 * Maps arrival times to frame slots counted from the first frame, rounding to the nearest slot and
 * never going backwards.
 */
#include "FrameTimeline.h"

#include <algorithm>

namespace qora::rec {

FrameTimeline::FrameTimeline(int fps) : fps_(fps) {}

int64_t FrameTimeline::slotFor(Clock::time_point now) const {
    const int64_t us = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(now - *origin_).count());
    // At 30 fps, 50,000 µs gives (1,500,000 + 500,000) / 1,000,000 = 2.
    return std::max(lastSlot_, (us * fps_ + 500000) / 1000000);
}

int64_t FrameTimeline::slotAt(Clock::time_point now) {
    if (!origin_) {
        origin_ = now;
        lastSlot_ = 0;
        return 0;
    }
    lastSlot_ = slotFor(now);
    return lastSlot_;
}

std::optional<int64_t> FrameTimeline::peekSlotAt(Clock::time_point now) const {
    if (!origin_)
        return std::nullopt;
    return slotFor(now);
}

} // namespace qora::rec
