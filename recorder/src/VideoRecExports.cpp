// The library's C entry points. Nothing may escape into the caller: every
// failure becomes a QORA_VREC_* code.

#include "FfmpegLog.h"
#include "QORAVideoRec.h"
#include "RecordingRegistry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using qora::rec::RecordingRegistry;
using qora::rec::VideoRecording;

// Never destroyed: entry points may still run on other threads while the
// process exits, and a destroyed registry would crash them.
RecordingRegistry& registry() {
    static auto* instance = new RecordingRegistry();
    return *instance;
}

// Runs one entry point's body and turns any exception it throws into QORA_VREC_ERR_INTERNAL, so a
// C caller only ever sees a return code; the body's own code is returned unchanged.
template <typename F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return QORA_VREC_ERR_INTERNAL;
    }
}

} // namespace

extern "C" {

int Initialize(void) {
    return guarded([]() -> int {
        qora::rec::installFfmpegLog();
        // Ready only when both the WMV2 encoder and the "asf" container are available in the
        // linked FFmpeg; the log hook is installed either way.
        const bool ready = avcodec_find_encoder(AV_CODEC_ID_WMV2) &&
                           av_guess_format("asf", nullptr, nullptr);
        return ready ? QORA_VREC_OK : QORA_VREC_ERR_ENCODER;
    });
}

int Finalize(void) {
    return guarded([]() -> int {
        // Recordings are destroyed before the log hook is restored, so logging during their
        // teardown still goes through the hook.
        registry().destroyAll();
        qora::rec::restoreFfmpegLog();
        return QORA_VREC_OK;
    });
}

int CreateVideoRec(int* index) {
    return guarded([&]() -> int { return registry().create(index); });
}

int DestroyVideoRec(int index) {
    return guarded([&]() -> int { return registry().destroy(index); });
}

int VideoRecStartRecordingVideo(int index, const char* file, int width, int height, int fps,
                                int bitrate) {
    return guarded([&]() -> int {
        auto recording = registry().find(index);
        // The index is checked before the path, so a bad index with a null path reports
        // QORA_VREC_ERR_BAD_INDEX.
        if (!recording)
            return QORA_VREC_ERR_BAD_INDEX;
        // This check must come before the call below, because building a std::string from a null
        // pointer is undefined.
        if (!file)
            return QORA_VREC_ERR_BAD_ARGUMENT;
        // Also for callers that never called Initialize.
        qora::rec::installFfmpegLog();
        return recording->start(file, width, height, fps, bitrate, VideoRecording::Clock::now());
    });
}

int VideoRecAppendFrame(int index, const uint8_t* bgra) {
    return guarded([&]() -> int {
        auto recording = registry().find(index);
        if (!recording)
            return QORA_VREC_ERR_BAD_INDEX;
        // A null frame pointer is rejected inside append; the frame's time is taken here, at the
        // moment of the call.
        return recording->append(bgra, VideoRecording::Clock::now());
    });
}

int VideoRecStopRecordingVideo(int index) {
    return guarded([&]() -> int {
        auto recording = registry().find(index);
        if (!recording)
            return QORA_VREC_ERR_BAD_INDEX;
        return recording->stop(VideoRecording::Clock::now());
    });
}

int VideoRecSetLogSink(QORA_VREC_LOG_SINK sink, void* context) {
    return guarded([&]() -> int {
        qora::rec::setLogSink(sink, context);
        return QORA_VREC_OK;
    });
}

} // extern "C"
