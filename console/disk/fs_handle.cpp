// Handle services: a stream's position, its length and its date and time
// stamp, reached by the handle number the programs keep.
#include "fs_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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

fs_file* fs_stream_of_handle(int handle)
{
    int slot = handle - fs_first_handle;
    if (slot < 0 || slot >= fs_max_streams || !fs_st.streams[static_cast<std::size_t>(slot)]) {
        fs_st.last_error = fs_err_invalid_handle;
        return nullptr;
    }
    return fs_st.streams[static_cast<std::size_t>(slot)].get();
}

int32_t fs_handle_pos(int handle)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    off_t pos = fs_logical_pos(f);
    if (pos > INT32_MAX) return fs_fail(fs_err_seek);
    return static_cast<int32_t>(pos);
}

int fs_truncate(int handle, int32_t length)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    struct stat st;
    if (length < 0 || !f->can_write || fstat(f->fd.get(), &st) != 0 || !(st.st_mode & S_IWUSR))
        return fs_fail(fs_err_access_denied);
    if (!fs_settle(f)) return -1;
    fs_forget_listing();
    if (ftruncate(f->fd.get(), length) != 0) return fs_fail_errno(fs_err_access_denied);
    return 0;
}

int fs_get_stamp(int handle, uint16_t& time, uint16_t& date)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    struct stat st;
    if (fstat(f->fd.get(), &st) != 0) return fs_fail_errno(fs_err_access_denied);
    fs_stamp_words(st.st_mtim, time, date);
    return 0;
}

int fs_set_stamp(int handle, uint16_t time, uint16_t date)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    // Written now, the pending bytes cannot move the stamp at the close.
    if (!fs_flush_pending(f)) return -1;
    fs_forget_listing();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    uint16_t opened_time = 0;
    uint16_t opened_date = 0;
    fs_stamp_words(f->opened_mtime, opened_time, opened_date);
    if (time == opened_time && date == opened_date) {
        // The stamp the file had: kept to the nanosecond.
        times[1] = f->opened_mtime;
    } else {
        std::tm tm {};
        tm.tm_sec = (time & 0x1F) * 2;
        tm.tm_min = (time >> 5) & 0x3F;
        tm.tm_hour = time >> 11;
        tm.tm_mday = date & 0x1F;
        tm.tm_mon = ((date >> 5) & 0x0F) - 1;
        tm.tm_year = (date >> 9) + 80;
        tm.tm_isdst = -1;
        std::time_t secs = std::mktime(&tm);
        if (secs == static_cast<std::time_t>(-1)) return fs_fail(fs_err_access_denied);
        times[1].tv_sec = secs;
        times[1].tv_nsec = 0;
    }
    if (futimens(f->fd.get(), times) != 0) return fs_fail_errno(fs_err_access_denied);
    if (f->commit == fs_commit::in_place) {
        // The old file gets its new bytes at the close; the stamp follows them.
        f->stamp_set = true;
        f->stamp = times[1];
    }
    return 0;
}
