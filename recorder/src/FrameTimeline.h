#pragma once
// Places frames on a fixed-rate time line by their wall-clock arrival, so a
// slow or irregular source gives a file of the right length, not a
// fast-forward.

#include <chrono>
#include <cstdint>
#include <optional>

namespace qora::rec {

class FrameTimeline {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameTimeline(int fps);

    // Slot (in units of 1/fps) for a frame arriving at `now`. The first frame
    // opens the time line at slot 0; the nearest slot is taken so that a
    // source paced at the frame rate tolerates half a period of jitter.
    // Never smaller than an earlier result.
    int64_t slotAt(Clock::time_point now);

    // Slot of `now` without opening the time line (nullopt before the first frame).
    std::optional<int64_t> peekSlotAt(Clock::time_point now) const;

private:
    int64_t slotFor(Clock::time_point now) const;

    int fps_;
    std::optional<Clock::time_point> origin_;
    int64_t lastSlot_ = 0;
};

} // namespace qora::rec
