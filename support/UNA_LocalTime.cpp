/*
 * Converts between system-clock instants and local calendar fields with milliseconds, and prints
 * those fields in fixed zero-padded layouts through one snprintf helper. ToLocalTime and
 * FromLocalTime both go through the C library's local time zone.
 */
#include "support/UNA_LocalTime.h"

#include <cstdio>
#include <ctime>

namespace una {

SystemClock RealClock()
{
    return [] { return std::chrono::system_clock::now(); };
}

TLocalTime ToLocalTime(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int msec = static_cast<int>(ms % 1000);
    // For an instant before the epoch the remainder is negative: -1500 ms gives secs -1 and msec
    // -500, corrected here to secs -2 and msec 500, so msec stays within 0..999.
    if (msec < 0) {
        msec += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, msec};
}

std::chrono::system_clock::time_point FromLocalTime(const TLocalTime& lt)
{
    std::tm tm{};
    tm.tm_year = lt.year - 1900;
    tm.tm_mon = lt.month - 1;
    tm.tm_mday = lt.day;
    tm.tm_hour = lt.hour;
    tm.tm_min = lt.minute;
    tm.tm_sec = lt.second;
    // -1 lets mktime decide whether daylight saving time applies to these wall-clock fields.
    tm.tm_isdst = -1;
    const std::time_t secs = mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(lt.msec);
}

namespace {
template <typename... Args>
std::string Fmt(const char* f, Args... args)
{
    // 64 bytes holds every layout below; snprintf cuts anything longer and still ends the buffer
    // with NUL.
    char buf[64];
    std::snprintf(buf, sizeof buf, f, args...);
    return buf;
}
} // namespace

std::string FormatYYYYMMDD(const TLocalTime& t)
{
    return Fmt("%04d%02d%02d", t.year, t.month, t.day);
}

std::string FormatHHNNSSZZZ_Log(const TLocalTime& t)
{
    return Fmt("%02d:%02d.%02d.%03d", t.hour, t.minute, t.second, t.msec);
}

std::string FormatDDMMYYYY_Log(const TLocalTime& t)
{
    return Fmt("%02d/%02d/%04d %02d:%02d.%02d.%03d", t.day, t.month, t.year, t.hour, t.minute, t.second, t.msec);
}

std::string FormatISOSecondsLiteralMs(const TLocalTime& t)
{
    // Milliseconds are printed as a literal ".000", whatever t.msec holds.
    return Fmt("%04d-%02d-%02d %02d:%02d:%02d.000", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string FormatYYYYMMDDHHNNSS(const TLocalTime& t)
{
    return Fmt("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

} // namespace una
