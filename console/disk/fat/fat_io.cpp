// Image bytes: every read and write of an image goes through here, bounded
// by the volume's byte range, so nothing outside it is ever touched and the
// file never grows. Also the error texts and the DOS stamp of a host time.
#include "fat_internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

void (*fat_test_write_hook)(unsigned long count) = nullptr;
bool (*fat_test_read_hook)(unsigned long count) = nullptr;

namespace {

unsigned long write_count = 0, read_count = 0;

void before_write()
{
    ++write_count;
    if (fat_test_write_hook) fat_test_write_hook(write_count);
}

bool inside(const fat_volume& v, uint64_t offset, std::size_t n)
{
    return offset <= v.limit && n <= v.limit - offset;
}

}  // namespace

int fat_read_at(fat_volume& v, uint64_t offset, void* buffer, std::size_t n)
{
    if (!inside(v, offset, n)) return fat_err_bad_image;
    if (fat_test_read_hook && fat_test_read_hook(++read_count)) return fat_err_io;
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        ssize_t got = ::pread(v.fd, p, n, static_cast<off_t>(v.base + offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fat_err_io;
        if (got == 0) return fat_err_bad_image;  // the image file ends inside the volume
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return fat_ok;
}

int fat_write_at(fat_volume& v, uint64_t offset, const void* buffer, std::size_t n)
{
    if (v.read_only) return fat_err_write_protect;
    if (!inside(v, offset, n)) return fat_err_bad_image;
    before_write();
    v.unsynced = true;
    fat_dir_written(v, offset, buffer, n);
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (n > 0) {
        ssize_t put = ::pwrite(v.fd, p, n, static_cast<off_t>(v.base + offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return errno == ENOSPC ? fat_err_disk_full : fat_err_io;
        p += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return fat_ok;
}

int fat_zero_at(fat_volume& v, uint64_t offset, std::size_t n)
{
    static const uint8_t zeros[16384] = {};
    while (n > 0) {
        std::size_t k = n < sizeof zeros ? n : sizeof zeros;
        if (int e = fat_write_at(v, offset, zeros, k)) return e;
        offset += k;
        n -= k;
    }
    return fat_ok;
}

// The image never changes length, so the data sync is all the ordering
// of our writes needs; a sync with nothing written since the last has
// nothing to order.
int fat_sync(fat_volume& v)
{
    if (v.read_only || !v.unsynced) return fat_ok;
    before_write();
    if (::fdatasync(v.fd) != 0) return fat_err_io;
    v.unsynced = false;
    return fat_ok;
}

const char* fat_error_text(int e)
{
    switch (e) {
    case fat_ok: return "no error";
    case fat_err_not_found: return "not found";
    case fat_err_exists: return "the name exists";
    case fat_err_not_dir: return "not a directory";
    case fat_err_is_dir: return "is a directory";
    case fat_err_access: return "access denied";
    case fat_err_write_protect: return "the image is write-protected";
    case fat_err_disk_full: return "the disk is full";
    case fat_err_dir_full: return "the directory is full";
    case fat_err_busy: return "the image is in use";
    case fat_err_bad_image: return "the image is damaged";
    case fat_err_io: return "the host refused a read or write";
    case fat_err_no_memory: return "out of memory";
    case fat_err_bad_name: return "not a valid file name";
    default: return "unknown error";
    }
}

void fat_stamp_of_time(std::time_t t, uint16_t& time, uint16_t& date)
{
    std::tm tm {};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) {
        time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
        date = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
        return;
    }
    time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}
