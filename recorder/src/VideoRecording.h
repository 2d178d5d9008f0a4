#pragma once
// One recording: the encoder, the converter and the time line behind one
// index, guarded by its own mutex so recordings never wait for each other.
//
// A frame is held back until a frame for a later slot arrives (or the
// recording stops): frames landing in the same slot replace each other, so
// the newest picture of each period is the one written, and the held frame's
// duration reaches up to the next one, so pauses in the source keep their
// length in the file.

#include "AsfWmvWriter.h"
#include "BgraToYuvConverter.h"
#include "FrameTimeline.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct AVFrame;

namespace qora::rec {

class VideoRecording {
public:
    using Clock = FrameTimeline::Clock;

    VideoRecording();
    ~VideoRecording();
    VideoRecording(const VideoRecording&) = delete;
    VideoRecording& operator=(const VideoRecording&) = delete;

    // QORA_VREC_* codes throughout. A running recording is finished first.
    int start(const std::string& path, int width, int height, int fps, int bitrate,
              Clock::time_point now);
    int append(const uint8_t* bgra, Clock::time_point now);
    int stop(Clock::time_point now);

private:
    int stopLocked(Clock::time_point now);
    int flushHeldFrame(int64_t untilSlot);
    bool ensureWritablePicture();

    std::mutex mutex_;
    AsfWmvWriter writer_;
    std::unique_ptr<BgraToYuvConverter> converter_;
    std::unique_ptr<FrameTimeline> timeline_;
    AVFrame* picture_ = nullptr;
    int paddedWidth_ = 0;
    int paddedHeight_ = 0;
    bool holding_ = false;
    int64_t heldSlot_ = 0;
    int lastError_ = 0;
};

} // namespace qora::rec
