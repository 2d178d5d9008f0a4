/*
 * Sends libav log messages of warning level or worse to the caller's sink as single lines prefixed
 * with "[FFmpeg]", with trailing line breaks removed. The sink and its context are set and used
 * under one mutex, and the sink is called with that mutex held, so a sink must not call
 * setLogSink.
 */
#include "FfmpegLog.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qora::rec {
namespace {

std::mutex& sinkMutex() {
    // Deliberately never destroyed, so a log call during process exit still finds a live mutex.
    static auto* m = new std::mutex();
    return *m;
}
LogSink g_sink = nullptr;
void* g_context = nullptr;

void onFfmpegLog(void* avcl, int level, const char* fmt, va_list args) {
    // Info, verbose and debug output is of no use to the viewer's operator.
    if (level > AV_LOG_WARNING)
        return;
    // Per thread, because av_log_format_line2 uses it to track whether the next piece starts a new
    // line.
    thread_local int printPrefix = 1;
    char line[1024];
    if (av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &printPrefix) < 0)
        return;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        logLine(level > AV_LOG_ERROR ? LogLevel::warning : LogLevel::error, "[FFmpeg] " + text);
}

} // namespace

void installFfmpegLog() { av_log_set_callback(onFfmpegLog); }

void restoreFfmpegLog() { av_log_set_callback(av_log_default_callback); }

void setLogSink(LogSink sink, void* context) {
    std::lock_guard lock(sinkMutex());
    g_sink = sink;
    g_context = context;
}

void logLine(LogLevel level, const std::string& line) {
    std::lock_guard lock(sinkMutex());
    if (g_sink)
        g_sink(g_context, static_cast<int>(level), line.c_str());
}

} // namespace qora::rec
