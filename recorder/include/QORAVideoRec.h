// Public interface of libQORAVideoRec.so, the session recorder.
//
// The viewer never links this library: it binds these names at run time with
// dlopen/dlsym. A recording is identified by the index CreateVideoRec hands
// out; every entry point returns 0 on success and a negative QORA_VREC_* code
// otherwise. All entry points may be called from any thread.
#ifndef QORA_VIDEO_REC_H
#define QORA_VIDEO_REC_H

#include <stdint.h>

#if defined(__GNUC__)
#define QORA_VREC_API __attribute__((visibility("default")))
#else
#define QORA_VREC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QORA_VREC_OK = 0,
    QORA_VREC_ERR_BAD_INDEX = -1,     // no recording with this index
    QORA_VREC_ERR_BAD_ARGUMENT = -2,  // null pointer, size, rate or bitrate out of range
    QORA_VREC_ERR_NOT_RECORDING = -3, // append/stop without a running recording
    QORA_VREC_ERR_FILE = -4,          // the file cannot be created or written
    QORA_VREC_ERR_ENCODER = -5,       // the encoder or muxer refused
    QORA_VREC_ERR_INTERNAL = -6       // out of memory or another unexpected failure
};

// Limits of the recording parameters; anything outside gives BAD_ARGUMENT.
enum {
    QORA_VREC_MAX_SIDE = 16384,
    QORA_VREC_MAX_FPS = 1000
};

// 0 when the encoder (WMV2) and the container (ASF) are available.
QORA_VREC_API int Initialize(void);
// Stops and finalises every recording and releases every index.
QORA_VREC_API int Finalize(void);

QORA_VREC_API int CreateVideoRec(int* index);
// Finalises a running recording first, so its file stays playable.
QORA_VREC_API int DestroyVideoRec(int index);

// Starts writing `file` (WMV2 video in an ASF container). Odd sizes are padded
// to even. Starting a recording that is already running finalises the earlier
// file first. The file is created with mode 0600.
QORA_VREC_API int VideoRecStartRecordingVideo(int index, const char* file, int width,
                                              int height, int fps, int bitrate);
// `bgra` holds width × height × 4 bytes, B G R A, rows top-down. Frames are
// placed by their arrival time at the recording's frame rate.
QORA_VREC_API int VideoRecAppendFrame(int index, const uint8_t* bgra);
// Writes the last frame and the file's trailer and closes it.
QORA_VREC_API int VideoRecStopRecordingVideo(int index);

// Optional: where the library's log lines go (FFmpeg's warnings and errors
// among them), on the thread that caused them. `level` is one of
// QORA_VREC_LOG_*. A null sink drops them; the library never writes on the
// process's standard error. Callers that bind only the seven entry points
// above lose nothing but the lines.
enum { QORA_VREC_LOG_ERROR = 0, QORA_VREC_LOG_WARNING = 1 };
typedef void (*QORA_VREC_LOG_SINK)(void* context, int level, const char* line);
QORA_VREC_API int VideoRecSetLogSink(QORA_VREC_LOG_SINK sink, void* context);

#ifdef __cplusplus
}
#endif

#endif
