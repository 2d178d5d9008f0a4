/*
 * Formats each text as a numbered, timestamped line and queues it on the base log writer.
 */
#include "session/QRTCTxtFileLog.h"

namespace qrtc {

TTxtFileLog::TTxtFileLog(std::string fileName, std::string ext, bool addDateTimeToName, una::SystemClock clock)
    : una::TLogFileWriter(std::move(fileName), std::move(ext), addDateTimeToName, std::move(clock))
{
}

std::string TTxtFileLog::FormatLine(const std::string& text)
{
    // The atomic increment gives each call its own number, starting at 1, even when calls run
    // concurrently.
    const int row = ++m_rowNumber;
    return "[" + std::to_string(row) + "] " + una::FormatDDMMYYYY_Log(Now()) + " - " + text;
}

void TTxtFileLog::Log(const std::string& text)
{
    Queue(FormatLine(text));
}

} // namespace qrtc
