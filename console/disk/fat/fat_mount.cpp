// Mounting: the image opened and locked, the partition found, the boot
// sector's parameters checked one by one before any of them is used, and at
// the end everything pending written back, the FAT32 free count included.
#include "fat_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

bool fat_partition_type(uint8_t t)
{
    return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E;
}

// Both kinds of lock, so that programs using either one see us.
int lock_image(int fd, bool writable)
{
    if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? fat_err_busy : fat_err_io;
    struct flock l {};
    l.l_type = writable ? F_WRLCK : F_RDLCK;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) != 0)
        return errno == EAGAIN || errno == EACCES ? fat_err_busy : fat_err_io;
    return fat_ok;
}

int open_image(const char* path, bool writable, fat_volume& v)
{
    // Without waiting: a FIFO opened to read would wait for a writer.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = writable ? ::open(path, O_RDWR | flags) : -1;
    if (fd < 0 && writable && errno == EISDIR) return fat_err_bad_image;
    if (fd < 0 && writable && errno != EACCES && errno != EROFS && errno != EPERM) return errno == ENOENT ? fat_err_not_found : fat_err_io;
    if (fd < 0) {
        fd = ::open(path, O_RDONLY | flags);
        if (fd < 0) return errno == ENOENT ? fat_err_not_found : errno == EACCES ? fat_err_access : fat_err_io;
        v.read_only = true;
    }
    v.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fat_err_io;
    if (!S_ISREG(st.st_mode)) return fat_err_bad_image;  // a device, FIFO or directory is no image file
    int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return fat_err_io;
    v.limit = static_cast<uint64_t>(st.st_size);
    return lock_image(fd, !v.read_only);
}

// Picks the volume's byte range: the whole image, or an MBR partition.
int find_partition(fat_volume& v, int partition, const uint8_t* s0, bool looks_fat)
{
    if (partition == 0 && looks_fat) return fat_ok;
    if (partition < 0 || partition > 4 || s0[510] != 0x55 || s0[511] != 0xAA) return fat_err_bad_image;
    for (int i = 0; i < 4; ++i) {
        if (partition != 0 && i != partition - 1) continue;
        const uint8_t* e = s0 + 446 + 16 * i;
        if (!fat_partition_type(e[4]) || (e[0] & 0x7F) != 0) continue;
        uint64_t start = uint64_t(fat_get32(e + 8)) * 512, length = uint64_t(fat_get32(e + 12)) * 512;
        if (start == 0 || length == 0 || start > v.limit || length > v.limit - start) return fat_err_bad_image;
        v.base = start;
        v.limit = length;
        return fat_ok;
    }
    return partition == 0 ? fat_err_bad_image : fat_err_not_found;
}

bool power_of_two(uint32_t x) { return x != 0 && (x & (x - 1)) == 0; }

// The layout from the boot sector; false when any field fails its check.
bool read_layout(fat_volume& v, const uint8_t* b)
{
    uint32_t bps = fat_get16(b + 11), spc = b[13];
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    if (!power_of_two(spc) || bps * spc > 65536) return false;
    if (b[510] != 0x55 || b[511] != 0xAA) return false;
    v.sector_bytes = bps;
    v.cluster_sectors = spc;
    v.cluster_bytes = bps * spc;
    v.reserved = fat_get16(b + 14);
    v.fat_count = b[16];
    v.root_entries = fat_get16(b + 17);
    uint32_t total = fat_get16(b + 19);
    if (total == 0) total = fat_get32(b + 32);
    v.fat_sectors = fat_get16(b + 22);
    bool fat32_layout = v.fat_sectors == 0;
    if (fat32_layout) v.fat_sectors = fat_get32(b + 36);
    if (v.reserved < 1 || v.fat_count < 1 || v.fat_sectors == 0) return false;
    v.root_sectors = static_cast<uint32_t>((uint64_t(v.root_entries) * 32 + bps - 1) / bps);
    v.root_sector = v.reserved + v.fat_count * v.fat_sectors;  // fits: 65535 + 255 * 2^32 is checked below
    uint64_t data = uint64_t(v.reserved) + uint64_t(v.fat_count) * v.fat_sectors + v.root_sectors;
    if (data >= total || uint64_t(total) * bps > v.limit) return false;
    v.data_sector = static_cast<uint32_t>(data);
    v.clusters = (total - v.data_sector) / spc;
    v.type = v.clusters < 4085 ? 12 : v.clusters < 65525 ? 16 : 32;
    if (v.type == 32 && v.clusters > 0x0FFFFFF5) return false;
    uint64_t need = v.type == 12 ? ((uint64_t(v.clusters) + 2) * 3 + 1) / 2 : (uint64_t(v.clusters) + 2) * (uint64_t(v.type) / 8);
    if (uint64_t(v.fat_sectors) * bps < need) return false;
    if (v.type != 32) return v.root_entries != 0;
    v.root_cluster = fat_get32(b + 44);
    if (v.root_entries != 0 || !fat32_layout || !fat_in_range(v, v.root_cluster)) return false;
    v.fsinfo_sector = fat_get16(b + 48);
    return true;
}

// The FSInfo sector, kept only when its three signatures are there. A
// read the host refuses fails the mount: taken for missing, its count
// would never be marked unknown and would go stale as the FATs change.
int check_fsinfo(fat_volume& v)
{
    if (v.fsinfo_sector == 0 || v.fsinfo_sector >= v.reserved) {
        v.fsinfo_sector = 0;
        return fat_ok;
    }
    std::vector<uint8_t> s(v.sector_bytes);
    uint64_t at = uint64_t(v.fsinfo_sector) * v.sector_bytes;
    int e = fat_read_at(v, at, s.data(), s.size());
    if (e == fat_err_io) return e;
    if (e != fat_ok || fat_get32(&s[0]) != 0x41615252 || fat_get32(&s[484]) != 0x61417272 || fat_get32(&s[508]) != 0xAA550000) {
        v.fsinfo_sector = 0;
        return fat_ok;
    }
    uint32_t hint = fat_get32(&s[492]);
    if (fat_in_range(v, hint)) v.next_free = hint;
    return fat_ok;
}

int mount_volume(fat_volume& v, const char* path, int partition, bool writable)
{
    if (int e = open_image(path, writable, v)) return e;
    uint8_t s0[512];
    if (v.limit < 512) return fat_err_bad_image;
    if (int e = fat_read_at(v, 0, s0, sizeof s0)) return e;
    fat_volume probe = v;
    bool looks_fat = read_layout(probe, s0);
    if (int e = find_partition(v, partition, s0, looks_fat)) return e;
    uint8_t boot[512];
    if (int e = fat_read_at(v, 0, boot, sizeof boot)) return e;
    if (!read_layout(v, boot)) return fat_err_bad_image;
    v.block_bytes = v.sector_bytes * (v.sector_bytes >= 4096 ? 4 : 16384 / v.sector_bytes);
    return v.type == 32 ? check_fsinfo(v) : fat_ok;
}

// Writes the free count and hint, or marks them unknown.
int write_fsinfo(fat_volume& v, uint32_t free, uint32_t hint)
{
    std::vector<uint8_t> s(v.sector_bytes);
    uint64_t at = uint64_t(v.fsinfo_sector) * v.sector_bytes;
    if (int e = fat_read_at(v, at, s.data(), s.size())) return e;
    fat_put32(&s[488], free);
    fat_put32(&s[492], hint);
    return fat_write_at(v, at, s.data(), s.size());
}

}  // namespace

// Before the first change to the FATs: a crash from here on leaves the
// free count marked unknown rather than wrong.
int fat_mark_fsinfo(fat_volume& v)
{
    if (v.fsinfo_marked || v.fsinfo_sector == 0) return fat_ok;
    if (int e = write_fsinfo(v, 0xFFFFFFFF, 0xFFFFFFFF)) return e;
    v.fsinfo_marked = true;
    return fat_sync(v);
}

int fat_mount(const char* image_path, int partition, bool writable, fat_volume*& out)
{
    out = nullptr;
    auto* v = new (std::nothrow) fat_volume;
    if (!v) return fat_err_no_memory;
    int e = mount_volume(*v, image_path, partition, writable);
    if (!writable) v->read_only = true;
    if (e != fat_ok) {
        if (v->fd >= 0) ::close(v->fd);
        delete v;
        return e;
    }
    out = v;
    return fat_ok;
}

int fat_unmount(fat_volume* v)
{
    if (!v) return fat_ok;
    int e = fat_ok;
    if (!v->read_only) {
        e = fat_flush(*v);
        if (e == fat_ok && v->fsinfo_marked) {
            uint32_t free = 0;
            e = fat_count_free(*v, free);
            if (e == fat_ok) e = write_fsinfo(*v, free, v->next_free);
        }
        int s = fat_sync(*v);
        if (e == fat_ok) e = s;
    }
    ::close(v->fd);  // releases both locks
    delete v;
    return e;
}

bool fat_read_only(const fat_volume& v) { return v.read_only; }
