// DOS stamps: a time and a date word, two-second steps from 1980 to 2107
// in local time. A host time outside those years shows as the nearest end.
#include "fs_listing.h"

#include <ctime>

namespace {

void words_of(const std::tm& tm, uint16_t& time_word, uint16_t& date_word)
{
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

bool same_hour(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour && a.tm_isdst == b.tm_isdst &&
           a.tm_gmtoff == b.tm_gmtoff;
}

}  // namespace

void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word)
{
    std::time_t secs = t.tv_sec;
    std::tm tm {};
    localtime_r(&secs, &tm);
    words_of(tm, time_word, date_word);
}

// An hour is kept only when its first and last second read as hh:00:00 and
// hh:59:59 of the same day and offset: then every second between is the
// start plus its distance, and a change of offset or a leap second inside
// it (a zone of leap seconds) leaves the hour to the plain look-up.
void fs_stamp_words_cached(fs_stamp_cache& cache, int64_t secs, uint16_t& time_word, uint16_t& date_word)
{
    if (secs < cache.from || secs >= cache.to) {
        std::time_t at = static_cast<std::time_t>(secs);
        std::tm tm {};
        localtime_r(&at, &tm);
        const std::time_t start = at - tm.tm_min * 60 - tm.tm_sec;
        const std::time_t last = start + 3599;
        std::tm first {}, end {};
        localtime_r(&start, &first);
        localtime_r(&last, &end);
        if (!same_hour(first, tm) || !same_hour(end, tm) || first.tm_min != 0 || first.tm_sec != 0 || end.tm_min != 59 ||
            end.tm_sec != 59) {
            words_of(tm, time_word, date_word);
            return;
        }
        cache.from = start;
        cache.to = start + 3600;
        words_of(first, cache.hour_time, cache.date);
        const int year = first.tm_year + 1900;
        cache.fixed = year < 1980 || year > 2107;
    }
    date_word = cache.date;
    if (cache.fixed) {
        time_word = cache.hour_time;
        return;
    }
    const int into = static_cast<int>(secs - cache.from);
    time_word = static_cast<uint16_t>(cache.hour_time | ((into / 60) << 5) | ((into % 60) / 2));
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
