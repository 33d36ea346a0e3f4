// A host time from a local date and time, for tests that stamp files.
#pragma once

#include <ctime>

// The host time of year-month-day hour:minute:second in local time.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}
