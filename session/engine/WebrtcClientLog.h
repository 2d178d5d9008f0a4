// The WebRTC client's own diagnostic log. Without a file name the lines wait
// in memory (the client logs from its constructor, before the viewer knows
// whether it runs in debug mode); naming the file writes them out first.
#pragma once

#include "support/UNA_LocalTime.h"

#include <mutex>
#include <string>

namespace qrtc {

class WebrtcClientLog {
public:
    static constexpr size_t kMaxEarlyLogBytes = 256 * 1024;

    explicit WebrtcClientLog(una::SystemClock clock = una::RealClock());

    void Log(const std::string& message);
    // Non-empty: flushes the early lines, then "[Errors] : " + errors when set.
    void SetFileName(const std::string& fileName, const std::string& errors);
    std::string FileName() const;
    // The file the next line goes to (name + yyyymmdd + ".log").
    std::string CurrentPath() const;
    std::string EarlyLog() const;

private:
    void WriteLine(const std::string& message); // m_lock held
    std::string PathFor(const una::TLocalTime& t) const;

    una::SystemClock m_clock;
    mutable std::mutex m_lock;
    std::string m_fileName;
    std::string m_early;
    int m_line = 0;
};

} // namespace qrtc
