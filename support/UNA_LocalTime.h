// Local calendar time with milliseconds, and the fixed formats the logs and
// file names use.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace una {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// The process clock; tests hand their own to the classes that take one.
SystemClock RealClock();

struct TLocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

TLocalTime ToLocalTime(std::chrono::system_clock::time_point t);
// The inverse, for tests and for building a point in time from a wall clock.
std::chrono::system_clock::time_point FromLocalTime(const TLocalTime& lt);

std::string FormatYYYYMMDD(const TLocalTime& t);            // 20240131
std::string FormatHHNNSSZZZ_Log(const TLocalTime& t);       // 14:03.27.512
std::string FormatDDMMYYYY_Log(const TLocalTime& t);        // 31/01/2024 14:03.27.512
std::string FormatISOSecondsLiteralMs(const TLocalTime& t); // 2024-01-31 14:03:27.000
std::string FormatYYYYMMDDHHNNSS(const TLocalTime& t);      // 20240131140327

} // namespace una
