// The session library's log writer: "[n] dd/mm/yyyy hh:nn.ss.zzz - text".
// Every call is queued (no level); the owner decides whether to log at all.
#pragma once

#include "support/UNA_TxtFileLog.h"

#include <atomic>

namespace qrtc {

class TTxtFileLog : public una::TLogFileWriter {
public:
    TTxtFileLog(std::string fileName, std::string ext, bool addDateTimeToName,
                una::SystemClock clock = una::RealClock());

    void Log(const std::string& text);
    std::string FormatLine(const std::string& text);

private:
    std::atomic<int> m_rowNumber{0};
};

} // namespace qrtc
