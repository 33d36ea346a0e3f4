// The host kind's file I/O under a stream: reads and writes at the
// stream's position (pread and pwrite, or read and write on a device that
// has no positions), the length and the stamp, on the descriptor the open
// chose (fs_host_file.cpp).
#include "fs_host.h"
#include "fs_listing.h"
#include "fs_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A device without positions reads and writes as a stream.
ssize_t read_once(const fs_file& f, unsigned char* p, std::size_t n, off_t at)
{
    return f.seekable ? pread(f.host.fd.get(), p, n, at) : ::read(f.host.fd.get(), p, n);
}

ssize_t write_once(const fs_file& f, const unsigned char* p, std::size_t n, off_t at)
{
    return f.seekable ? pwrite(f.host.fd.get(), p, n, at) : ::write(f.host.fd.get(), p, n);
}

}  // namespace

int fs_host_read_at(fs_file& f, unsigned char* p, std::size_t n, off_t at, std::size_t& got)
{
    got = 0;
    for (;;) {
        ssize_t r = read_once(f, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fs_error_of_errno(errno, fs_err_read_fault);
        got = static_cast<std::size_t>(r);
        return fs_ok;
    }
}

// How many of the n bytes at position at the file already holds as they
// are, from the start: an update stream leaves those alone, so a patch
// that fails part way (a full disk) changes neither the bytes nor the
// file's stamp, and one that changes nothing keeps the stamp too.
std::size_t same_bytes(const fs_file& f, const unsigned char* p, std::size_t n, off_t at)
{
    unsigned char held[16384];
    std::size_t same = 0;
    while (same < n) {
        const std::size_t want = std::min(n - same, sizeof held);
        ssize_t got = pread(f.host.fd.get(), held, want, at + static_cast<off_t>(same));
        if (got <= 0) return same;
        for (ssize_t i = 0; i < got; ++i)
            if (held[i] != p[same + static_cast<std::size_t>(i)]) return same + static_cast<std::size_t>(i);
        same += static_cast<std::size_t>(got);
    }
    return same;
}

int fs_host_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done)
{
    done = f.host.skip_same && f.seekable ? same_bytes(f, p, n, at) : 0;
    while (done < n) {
        ssize_t w = write_once(f, p + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fs_error_of_errno(w == 0 ? ENOSPC : errno, fs_err_write_fault);
        done += static_cast<std::size_t>(w);
    }
    return fs_ok;
}

int fs_host_size(fs_file& f, off_t& size)
{
    struct stat st;
    if (fstat(f.host.fd.get(), &st) != 0) return fs_error_of_errno(errno, fs_err_seek);
    size = st.st_size;
    return fs_ok;
}

int fs_host_set_size(fs_file& f, off_t length)
{
    struct stat st;
    if (fstat(f.host.fd.get(), &st) != 0 || !(st.st_mode & S_IWUSR)) return fs_err_access_denied;
    if (ftruncate(f.host.fd.get(), length) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    return fs_ok;
}

int fs_host_get_stamp(fs_file& f, uint16_t& time, uint16_t& date)
{
    struct stat st;
    if (fstat(f.host.fd.get(), &st) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    fs_stamp_words(st.st_mtim, time, date);
    return fs_ok;
}

int fs_host_set_stamp(fs_file& f, uint16_t time, uint16_t date)
{
    fs_host_stream& h = f.host;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    uint16_t opened_time = 0;
    uint16_t opened_date = 0;
    fs_stamp_words(h.opened_mtime, opened_time, opened_date);
    if (time == opened_time && date == opened_date)
        times[1] = h.opened_mtime;  // the stamp the file had: kept to the nanosecond
    else if (!fs_time_of_words(time, date, times[1]))
        return fs_err_access_denied;
    if (futimens(h.fd.get(), times) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    if (h.commit == fs_commit::in_place) {
        // The old file gets its new bytes at the close; the stamp follows them.
        h.stamp_set = true;
        h.stamp = times[1];
    }
    return fs_ok;
}
