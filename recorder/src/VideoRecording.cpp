/*
 * Runs one recording: start checks the request, finishes any running recording, builds a
 * converter, opens the writer at the even-padded size and starts a time line. append converts each
 * BGRA frame into a reusable picture, which is held until a frame for a later slot arrives. stop
 * writes the held picture and finishes the file. Public calls take mutex_, and stopLocked expects
 * it to be held already.
 */
#include "VideoRecording.h"

#include "EvenSize.h"
#include "QORAVideoRec.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

namespace qora::rec {

VideoRecording::VideoRecording() = default;

VideoRecording::~VideoRecording() {
    std::lock_guard lock(mutex_);
    stopLocked(Clock::now());
    av_frame_free(&picture_);
}

int VideoRecording::start(const std::string& path, int width, int height, int fps,
                          int bitrate, Clock::time_point now) {
    if (width <= 0 || height <= 0 || width > QORA_VREC_MAX_SIDE ||
        height > QORA_VREC_MAX_SIDE || fps <= 0 || fps > QORA_VREC_MAX_FPS || bitrate <= 0 ||
        path.empty())
        return QORA_VREC_ERR_BAD_ARGUMENT;

    std::lock_guard lock(mutex_);
    // Restarting must not lose the file already being written.
    stopLocked(now);

    auto converter = std::make_unique<BgraToYuvConverter>(width, height);
    if (!converter->valid())
        return QORA_VREC_ERR_ENCODER;
    WriterSettings settings{path, padToEven(width), padToEven(height), fps, bitrate};
    const int r = writer_.open(settings);
    if (r != QORA_VREC_OK)
        return r;
    converter_ = std::move(converter);
    timeline_ = std::make_unique<FrameTimeline>(fps);
    paddedWidth_ = settings.width;
    paddedHeight_ = settings.height;
    holding_ = false;
    lastError_ = QORA_VREC_OK;
    // Freed so the next append allocates a picture at the new padded size.
    av_frame_free(&picture_);
    return QORA_VREC_OK;
}

bool VideoRecording::ensureWritablePicture() {
    // The encoder may keep a reference to the picture it was given; rather
    // than copy it, take a fresh buffer (every pixel is overwritten anyway).
    if (picture_ && av_frame_is_writable(picture_))
        return true;
    if (!picture_)
        picture_ = av_frame_alloc();
    if (!picture_)
        return false;
    av_frame_unref(picture_);
    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = paddedWidth_;
    picture_->height = paddedHeight_;
    return av_frame_get_buffer(picture_, 0) == 0;
}

int VideoRecording::flushHeldFrame(int64_t untilSlot) {
    if (!holding_)
        return QORA_VREC_OK;
    holding_ = false;
    // A frame held at slot 4, with the next frame in slot 7, gets a duration of 3. holding_ is
    // cleared first, so a failed write is not retried.
    return writer_.write(picture_, heldSlot_, untilSlot - heldSlot_);
}

int VideoRecording::append(const uint8_t* bgra, Clock::time_point now) {
    if (!bgra)
        return QORA_VREC_ERR_BAD_ARGUMENT;
    std::lock_guard lock(mutex_);
    if (!writer_.isOpen())
        return QORA_VREC_ERR_NOT_RECORDING;

    const int64_t slot = timeline_->slotAt(now);
    int result = QORA_VREC_OK;
    // A frame in the held frame's slot just overwrites it. After a failed flush the new frame is
    // still held, and the error is kept for stop.
    if (holding_ && slot > heldSlot_)
        result = flushHeldFrame(slot);
    if (!ensureWritablePicture())
        return QORA_VREC_ERR_INTERNAL;
    converter_->convert(bgra, picture_);
    holding_ = true;
    heldSlot_ = slot;
    if (result != QORA_VREC_OK)
        lastError_ = result;
    return result;
}

int VideoRecording::stop(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return stopLocked(now);
}

int VideoRecording::stopLocked(Clock::time_point now) {
    if (!writer_.isOpen())
        return QORA_VREC_ERR_NOT_RECORDING;
    // The last picture stays on screen until the moment of stopping.
    const int64_t until = timeline_->peekSlotAt(now).value_or(0);
    // The held frame lasts at least one slot: held at 10, stopping in slot 10 gives 1 and stopping
    // in slot 15 gives 5. When the time line gives no slot, it counts as 0.
    int result = flushHeldFrame(std::max(until, heldSlot_ + 1));
    const int finished = writer_.finish();
    if (result == QORA_VREC_OK)
        result = finished;
    if (result == QORA_VREC_OK)
        result = lastError_;
    converter_.reset();
    timeline_.reset();
    return result;
}

} // namespace qora::rec
