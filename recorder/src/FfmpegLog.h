#pragma once
// The library's log. FFmpeg prints its messages on the process's standard
// error unless told otherwise (the viewer's console filled with "clipping
// ... dct coefficients" from the encoder); here its warnings and errors go to
// the sink the caller set, its chatter is dropped, and without a sink nothing
// is written anywhere.

#include <string>

namespace qora::rec {

// Levels handed to the sink.
enum class LogLevel { error = 0, warning = 1 };

using LogSink = void (*)(void* context, int level, const char* line);

// Routes FFmpeg's log here (again after restoreFfmpegLog).
void installFfmpegLog();
// Gives FFmpeg back its own log: this library may be unloaded after it.
void restoreFfmpegLog();
// Null sink: lines are dropped.
void setLogSink(LogSink sink, void* context);
void logLine(LogLevel level, const std::string& line);

} // namespace qora::rec
