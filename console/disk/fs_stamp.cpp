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

// The local time of host seconds at a known offset from UTC, by the
// calendar alone (days to a civil date, as the proleptic Gregorian one).
void tm_at_offset(int64_t secs, long offset, std::tm& tm)
{
    const int64_t local = secs + offset;
    int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int64_t in_day = local - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    tm.tm_year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    tm.tm_hour = static_cast<int>(in_day / 3600);
    tm.tm_min = static_cast<int>(in_day / 60 % 60);
    tm.tm_sec = static_cast<int>(in_day % 60);
}

bool same_reading(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word)
{
    std::time_t secs = t.tv_sec;
    std::tm tm {};
    localtime_r(&secs, &tm);
    words_of(tm, time_word, date_word);
}

namespace {

// A day (of UTC) is kept only when the zone reads its first and its last
// second as the calendar does at one offset: then no change of offset
// lies inside it (no zone changes twice in a day) and every second between
// is read by the calendar alone. A day with a change, or a leap second in
// a zone that counts them, is left to the plain look-up.
void stamp_words_by_day(fs_stamp_cache& cache, int64_t secs, uint16_t& time_word, uint16_t& date_word)
{
    const int64_t day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    fs_stamp_cache::kept_day& k = cache.days[static_cast<std::size_t>(day) % fs_stamp_cache::day_count];
    if (!k.known || k.day != day) {
        k.known = true;
        k.day = day;
        k.calendar = false;
        const std::time_t first = static_cast<std::time_t>(day * 86400);
        const std::time_t last = first + 86399;
        std::tm a {}, b {}, by_calendar {};
        localtime_r(&first, &a);
        localtime_r(&last, &b);
        if (a.tm_gmtoff == b.tm_gmtoff && a.tm_isdst == b.tm_isdst) {
            tm_at_offset(first, a.tm_gmtoff, by_calendar);
            const bool first_right = same_reading(a, by_calendar);
            tm_at_offset(last, a.tm_gmtoff, by_calendar);
            k.calendar = first_right && same_reading(b, by_calendar);
            k.offset = a.tm_gmtoff;
        }
    }
    std::tm tm {};
    if (k.calendar) {
        // Within one local day only the time word changes: the date is
        // worked out once a day, the time from the seconds into it.
        const int64_t local = secs + k.offset;
        const int64_t local_day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
        if (!k.date_known || k.local_day != local_day) {
            tm_at_offset(secs, k.offset, tm);
            uint16_t ignored = 0;
            words_of(tm, ignored, k.date_word);
            const int year = tm.tm_year + 1900;
            k.dos_year = year >= 1980 && year <= 2107;
            k.local_day = local_day;
            k.date_known = true;
        }
        if (k.dos_year) {
            const int in_day = static_cast<int>(local - local_day * 86400);
            time_word = static_cast<uint16_t>((in_day / 3600 << 11) | (in_day / 60 % 60 << 5) | (in_day % 60 / 2));
            date_word = k.date_word;
            return;
        }
        tm_at_offset(secs, k.offset, tm);
    } else {
        const std::time_t at = static_cast<std::time_t>(secs);
        localtime_r(&at, &tm);
    }
    words_of(tm, time_word, date_word);
}

}  // namespace

void fs_stamp_words_cached(fs_stamp_cache& cache, int64_t secs, uint16_t& time_word, uint16_t& date_word)
{
    fs_stamp_cache::kept_second& k = cache.seconds[static_cast<uint64_t>(secs) % fs_stamp_cache::second_count];
    if (k.known && k.secs == secs) {
        time_word = k.time;
        date_word = k.date;
        return;
    }
    stamp_words_by_day(cache, secs, time_word, date_word);
    k = {secs, time_word, date_word, true};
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
