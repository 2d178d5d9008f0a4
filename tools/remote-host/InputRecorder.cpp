/*
 * Records each received message as one JSON line. A mutex is taken in every method, so Open,
 * IsOpen and Record can be called from several threads. Open creates or truncates the file
 * readable only by its owner, and resets the sequence, the byte count and the start time. Record
 * appends lines until the byte budget is spent, then writes one notice and ignores every later
 * call.
 */
#include "InputRecorder.h"

#include "session/engine/FrameStamp.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rhost {

InputRecorder::~InputRecorder()
{
    std::lock_guard lock(m_lock);
    if (m_file)
        std::fclose(m_file);
}

bool InputRecorder::Open(const std::string& path, std::string& error)
{
    std::lock_guard lock(m_lock);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    // What the viewer types may be a password: only our user may read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600); // an existing file keeps its mode through open()
    m_file = ::fdopen(fd, "w");
    if (!m_file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_seq = 0;
    m_bytes = 0;
    m_full = false;
    m_start = std::chrono::steady_clock::now();
    return true;
}

bool InputRecorder::IsOpen() const
{
    std::lock_guard lock(m_lock);
    return m_file != nullptr;
}

void InputRecorder::Record(const std::string& channel, const std::string& peer, const std::string& text,
                           bool allowed)
{
    std::lock_guard lock(m_lock);
    if (!m_file || m_full)
        return;
    // Milliseconds since the last Open.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count();
    // The text is cut to kMaxRecordedText, and "truncated" marks the cut.
    nlohmann::ordered_json j{{"seq", ++m_seq},   {"ms", ms},           {"channel", channel},
                             {"peer", peer},     {"allowed", allowed}, {"text", text.substr(0, kMaxRecordedText)}};
    if (text.size() > kMaxRecordedText)
        j["truncated"] = true;
    j["mono_us"] = qrtc::FrameStamp::NowMicros(); // the clock the viewer's benchmark notes share
    // The replace handler swaps invalid UTF-8 in the text for a replacement character instead of
    // throwing.
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The line that would pass the budget is not written. The notice takes its place with the same
    // seq, and the notice is written even if it passes the budget itself.
    if (m_bytes + line.size() > m_maxBytes) {
        m_full = true;
        line = nlohmann::ordered_json{{"seq", m_seq}, {"ms", ms}, {"channel", "recorder"},
                                      {"text", "size limit reached, recording stopped"}}.dump() + "\n";
    }
    m_bytes += line.size();
    std::fwrite(line.data(), 1, line.size(), m_file);
    // Each line is flushed at once, so the file holds every recorded line even if the process ends
    // abruptly.
    std::fflush(m_file);
}

} // namespace rhost
