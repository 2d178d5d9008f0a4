// Text log files that never block the caller on disk I/O.
//
// A Log call formats one line and queues it; one worker per writer appends it
// to "<FileName>[_yyyymmdd]<Ext>", opening and closing the file for each line
// so a crash loses at most the queued lines. The date is taken when the line
// is written, so files change at midnight without any other rotation.
#pragma once

#include "support/UNA_LocalTime.h"
#include "support/UNA_ThreadUtilities.h"

#include <atomic>
#include <memory>
#include <string>

namespace una {

struct TLogRequest {
    std::string LogText;
    std::string Ext;
    std::string FileName;
    bool AddDatetime = false;
};

// Appends one line (plus CR LF) to the file a request names; any failure
// (missing folder, no permission) silently loses the line.
void WriteLogRequest(const TLogRequest& request, std::chrono::system_clock::time_point now);
std::string LogFilePath(const TLogRequest& request, std::chrono::system_clock::time_point now);
// The text as one line: control characters (line breaks, NUL) as "\xNN".
std::string OneLogLine(std::string text);

// The queue and its single worker, shared by both line formats.
class TLogFileWriter {
public:
    TLogFileWriter(std::string fileName, std::string ext, bool addDateTimeToName, SystemClock clock);
    virtual ~TLogFileWriter();

protected:
    void Queue(std::string line);
    TLocalTime Now() const { return ToLocalTime(m_clock()); }

private:
    std::string m_fileName;
    std::string m_ext;
    bool m_addDateTime;
    SystemClock m_clock;
    std::unique_ptr<TThreadPool<TLogRequest>> m_pool;
};

// What every main-log line carries besides its text; filled once at start-up.
struct TLogIdentity {
    std::string processId = "0";
    std::string sessionId = "0";
    std::string userName;
    std::string userName2;
    std::string version = "0.0.0.0";
};
TLogIdentity& GlobalLogIdentity();
// Informational lines are written only while this is on (the "debug" switch).
std::atomic<bool>& GlobalLogDebug();

// The viewer's main log: "<PREFIX> [pid|session|user|user]ver - hh:nn.ss.zzz - text".
class TTxtFileLog : public TLogFileWriter {
public:
    TTxtFileLog(std::string fileName, std::string ext, bool addDateTimeToName, SystemClock clock = RealClock());

    void SetPrefix(std::string prefix) { m_prefix = std::move(prefix); }
    // Informational lines (error == false) only in debug mode.
    void Log(const std::string& text, bool error);
    // "id|description|yyyy-mm-dd hh:nn:ss.000", always written.
    void LogError(int errorId, const std::string& description);

    std::string FormatLine(const std::string& text) const;

private:
    std::string m_prefix;
};

} // namespace una
