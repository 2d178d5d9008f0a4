/*
 * Keeps a per-client diagnostic log. Log stamps each message with the local time. While no file
 * name is set, it buffers the line in memory up to about kMaxEarlyLogBytes; once a name is set, it
 * appends the line to a dated file. SetFileName switches to file mode, replays the buffered lines
 * between two marker lines and then writes the errors text. Every public method takes m_lock, and
 * WriteLine relies on it being held. The path is recomputed for each line, so a run past midnight
 * continues in the next day's file.
 */
#include "session/engine/WebrtcClientLog.h"

#include "support/UNA_FileIO.h"

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace qrtc {

namespace {

// "hh:nn:ss.zzz"
std::string TimeText(const una::TLocalTime& t)
{
    char buf[32];
    // Each field is zero-padded: 9:05:07 and 42 ms give "09:05:07.042".
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.msec);
    return buf;
}

std::string LineNumber(int n)
{
    char buf[32];
    // n=7 gives "[07] ", while n=123 widens to "[123] ".
    std::snprintf(buf, sizeof buf, "[%02d] ", n);
    return buf;
}

// Open, append, close for every line, so the file can be read (and
// removed) while the viewer runs.
void AppendToFile(const std::string& path, const std::string& text)
{
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    // Failures are reported through ec instead of throwing; if the folder is missing, open then
    // fails and the line is dropped.
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    std::string out;
    // The three-byte prefix is written only while the file is still empty, so it appears once at
    // the head of each day's file.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        out = "\xEF\xBB\xBF";
    out += text;
    una::WriteAll(fd, out.data(), out.size());
    ::close(fd);
}

} // namespace

WebrtcClientLog::WebrtcClientLog(una::SystemClock clock) : m_clock(std::move(clock)) {}

std::string WebrtcClientLog::PathFor(const una::TLocalTime& t) const
{
    return m_fileName + una::FormatYYYYMMDD(t) + ".log";
}

std::string WebrtcClientLog::CurrentPath() const
{
    std::lock_guard lock(m_lock);
    return PathFor(una::ToLocalTime(m_clock()));
}

std::string WebrtcClientLog::FileName() const
{
    std::lock_guard lock(m_lock);
    return m_fileName;
}

std::string WebrtcClientLog::EarlyLog() const
{
    std::lock_guard lock(m_lock);
    return m_early;
}

void WebrtcClientLog::WriteLine(const std::string& message)
{
    const auto now = una::ToLocalTime(m_clock());
    // m_line never resets, so the numbering carries across days and files.
    AppendToFile(PathFor(now), LineNumber(++m_line) + TimeText(now) + " " + message + "\r\n");
}

void WebrtcClientLog::Log(const std::string& message)
{
    std::lock_guard lock(m_lock);
    if (m_fileName.empty()) {
        // Without a file (not debug mode) this only keeps the start-up lines:
        // a session's worth of lines must not pile up in memory.
        if (m_early.size() < kMaxEarlyLogBytes)
            m_early += TimeText(una::ToLocalTime(m_clock())) + " " + message + "\r\n";
        return;
    }
    WriteLine(message);
}

void WebrtcClientLog::SetFileName(const std::string& fileName, const std::string& errors)
{
    std::lock_guard lock(m_lock);
    m_fileName = fileName;
    if (m_fileName.empty())
        return;
    WriteLine("--- INIT LOG (costruttore) ---");
    size_t start = 0;
    while (start < m_early.size()) {
        size_t end = m_early.find("\r\n", start);
        if (end == std::string::npos)
            end = m_early.size();
        if (end > start)
            WriteLine(m_early.substr(start, end - start));
        // This skips the two-byte separator. A last line without one ends at size(), so start goes
        // past size() and the loop stops.
        start = end + 2;
    }
    WriteLine("--- FINE INIT LOG ---");
    m_early.clear();
    if (!errors.empty())
        WriteLine("[Errors] : " + errors);
}

} // namespace qrtc
