// DOS stamps: a time and a date word, two-second steps from 1980 to 2107
// in local time. A host time outside those years shows as the nearest end.
#include "fs_listing.h"

#include <ctime>

void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word)
{
    std::time_t secs = t.tv_sec;
    std::tm tm {};
    localtime_r(&secs, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        time_word = 0;
        date_word = (1 << 5) | 1;
        return;
    }
    if (year > 2107) {
        time_word = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        date_word = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time_word = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date_word = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The host time of a stamp in local time; false when the stamp names
// none (mktime refuses it).
bool fs_time_of_words(uint16_t time, uint16_t date, struct timespec& out)
{
    std::tm tm {};
    tm.tm_sec = (time & 0x1F) * 2;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_hour = time >> 11;
    tm.tm_mday = date & 0x1F;
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_year = (date >> 9) + 80;
    tm.tm_isdst = -1;
    std::time_t secs = std::mktime(&tm);
    if (secs == static_cast<std::time_t>(-1)) return false;
    out.tv_sec = secs;
    out.tv_nsec = 0;
    return true;
}
