// Files on a disk image drive: the mount of the image at start, and the
// engine's file under a stream. A stream that makes or rewrites a file
// from the start works on a new chain of clusters that the engine puts in
// place only at the close (fat_commit), so a failed stream leaves the old
// file exactly as it was; an update stream writes in place, as the disk
// operating system does, and its close makes it all durable.
#include "fs_image.h"
#include "fs_names.h"
#include "fs_state.h"

#include <cstdio>

namespace {

constexpr off_t largest_file = 0xFFFFFFFF;  // a FAT file's size is 32 bits

fat_file& file_of(fs_file& f) { return *f.image.file; }

// The engine's open of the entry r names for a stream of kind 'r', 'w' or
// 'a' (plus: reading and writing), or of a new file in its directory.
int open_engine_file(const fs_drive& d, const fs_resolved& r, char kind, bool plus, fat_file*& out)
{
    fat_volume& v = *d.image.volume;
    bool writes = kind != 'r' || plus;
    if (writes && fat_read_only(v)) return fs_err_write_protect;
    if (r.exists) {
        fat_open_mode mode = kind == 'w' ? fat_rewrite : writes ? fat_update : fat_read;
        return fs_image_code(fat_open(v, r.entry.place.image.entry, mode, out), fs_err_read_fault);
    }
    uint32_t dir = 0;
    int code = fs_image_dir_cluster(d, r.dirs, dir);
    if (code != fs_ok) return code;
    return fs_image_code(fat_create(v, dir, r.name.c_str(), out), fs_err_write_fault);
}

}  // namespace

bool fs_image_mount(fs_drive& d, char letter, const char* path, int partition, char* message, std::size_t size)
{
    fat_volume* v = nullptr;
    int e = fat_mount(path, partition, true, v);
    if (e == fat_ok) {
        d.image.volume.reset(v);
        d.mapped = true;
        d.kind = &fs_image_kind;
        return true;
    }
    const char* why = e == fat_err_busy        ? "is in use by another program"
                      : e == fat_err_not_found ? "has no such FAT partition"
                      : e == fat_err_bad_image ? "holds no FAT file system this program can read"
                                               : fat_error_text(e);
    if (message && size) std::snprintf(message, size, "drive %c: the disk image %s %s", letter, path, why);
    return false;
}

int fs_image_open(fs_file& f, const fs_resolved& r, char kind, bool plus)
{
    fat_file* opened = nullptr;
    int code = open_engine_file(fs_drive_of(r.drive), r, kind, plus, opened);
    if (code != fs_ok) return code;
    f.image.file.reset(opened);
    f.makes_whole = kind == 'w' || !r.exists;
    f.seekable = true;
    return fs_ok;
}

int fs_image_read_at(fs_file& f, unsigned char* p, std::size_t n, off_t at, std::size_t& got)
{
    got = 0;
    if (at >= largest_file) return fs_ok;  // past any end
    return fs_image_code(fat_pread(file_of(f), static_cast<uint32_t>(at), p, n, got), fs_err_read_fault);
}

int fs_image_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done)
{
    done = 0;
    if (f.append) at = fat_size(file_of(f));
    if (at > largest_file || static_cast<off_t>(n) > largest_file - at) return fs_err_disk_full;
    int code = fs_image_code(fat_pwrite(file_of(f), static_cast<uint32_t>(at), p, n), fs_err_write_fault);
    if (code == fs_ok) done = n;
    return code;
}

int fs_image_size(fs_file& f, off_t& size)
{
    size = fat_size(file_of(f));
    return fs_ok;
}

int fs_image_set_size(fs_file& f, off_t length)
{
    if (length > largest_file) return fs_err_disk_full;
    return fs_image_code(fat_set_size(file_of(f), static_cast<uint32_t>(length)), fs_err_write_fault);
}

int fs_image_get_stamp(fs_file& f, uint16_t& time, uint16_t& date)
{
    fat_get_stamp(file_of(f), time, date);
    return fs_ok;
}

int fs_image_set_stamp(fs_file& f, uint16_t time, uint16_t date)
{
    fat_set_stamp(file_of(f), time, date);
    return fs_ok;
}

int fs_image_close_file(fs_file& f, bool keep)
{
    // A stream that makes or rewrites its file and lost a write gives the
    // file back as it was: its new clusters go, no entry changes.
    int code = fs_ok;
    if (f.can_write && (keep || !f.makes_whole))
        code = fs_image_code(fat_commit(file_of(f)), fs_err_write_fault);
    f.image.file.reset();
    return code;
}
