/*
 * Builds the log file path, appends each line with a fresh open and close, and feeds both line
 * formats through a one-worker pool. Callers format on their own thread and Queue escapes control
 * characters. The worker computes the path from the writer's clock at write time. The identity and
 * the debug switch are process-wide statics read on every line.
 */
#include "support/UNA_TxtFileLog.h"

#include "support/UNA_FileIO.h"

#include <fcntl.h>
#include <unistd.h>

namespace una {

std::string LogFilePath(const TLogRequest& request, std::chrono::system_clock::time_point now)
{
    std::string path = request.FileName;
    if (request.AddDatetime)
        path += "_" + FormatYYYYMMDD(ToLocalTime(now));
    return path + request.Ext;
}

void WriteLogRequest(const TLogRequest& request, std::chrono::system_clock::time_point now)
{
    const std::string path = LogFilePath(request, now);
    // Logs may hold session details: readable by their owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string data = request.LogText;
    data += "\r\n";
    una::WriteAll(fd, data.data(), data.size());
    ::close(fd);
}

TLogFileWriter::TLogFileWriter(std::string fileName, std::string ext, bool addDateTimeToName, SystemClock clock)
    : m_fileName(std::move(fileName)), m_ext(std::move(ext)), m_addDateTime(addDateTimeToName),
      m_clock(std::move(clock))
{
    m_pool = std::make_unique<TThreadPool<TLogRequest>>(
        [this](TLogRequest& r, TSimpleThread&) { WriteLogRequest(r, m_clock()); }, 1);
}

TLogFileWriter::~TLogFileWriter()
{
    // Resetting the pool here finalizes its queue and joins the worker inside the destructor body,
    // before any member the handler reads is destroyed; lines still queued are dropped.
    m_pool.reset();
}

std::string OneLogLine(std::string text)
{
    // Texts carry names and commands from peers: a line break or NUL among
    // them would end the line early or forge the next one.
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Byte 0x0A becomes the four characters "\x0A"; bytes 0x80 and above pass through
        // unchanged, so UTF-8 text is kept.
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void TLogFileWriter::Queue(std::string line)
{
    line = OneLogLine(std::move(line));
    try {
        m_pool->Add(TLogRequest{std::move(line), m_ext, m_fileName, m_addDateTime});
    } catch (const EThreadStackFinalized&) {
        // The writer is going away; the line is lost like any queued one.
    }
}

TLogIdentity& GlobalLogIdentity()
{
    static TLogIdentity identity;
    return identity;
}

std::atomic<bool>& GlobalLogDebug()
{
    static std::atomic<bool> debug{false};
    return debug;
}

TTxtFileLog::TTxtFileLog(std::string fileName, std::string ext, bool addDateTimeToName, SystemClock clock)
    : TLogFileWriter(std::move(fileName), std::move(ext), addDateTimeToName, std::move(clock))
{
}

std::string TTxtFileLog::FormatLine(const std::string& text) const
{
    const TLogIdentity& id = GlobalLogIdentity();
    return "<" + m_prefix + "> [" + id.processId + "|" + id.sessionId + "|" + id.userName + "|" + id.userName2 +
           "]" + id.version + " - " + FormatHHNNSSZZZ_Log(Now()) + " - " + text;
}

void TTxtFileLog::Log(const std::string& text, bool error)
{
    // The debug switch is read on each call, so turning it on takes effect from the next line.
    if (!error && !GlobalLogDebug().load())
        return;
    Queue(FormatLine(text));
}

void TTxtFileLog::LogError(int errorId, const std::string& description)
{
    Queue(std::to_string(errorId) + "|" + description + "|" + FormatISOSecondsLiteralMs(Now()));
}

} // namespace una
