// FAT12, FAT16 and FAT32 file systems in image files, read and written by us.
//
// Nothing read from an image is trusted: every field is checked before it is
// used, every read and write stays inside the volume's own byte range, the
// image file is never extended, and a structure that fails a check gives
// fat_err_bad_image. No call throws.
//
// Writes are ordered so that an interruption at any moment leaves at worst
// clusters that a checker reports as lost: a file's new content goes into
// newly allocated clusters, their chain into every FAT copy, a sync, the
// directory entry switched by one sector write, a sync, and only then the
// old chain freed. The old content stays whole until fat_commit succeeds.
//
// Locking: a writable mount holds an exclusive flock and an exclusive
// open-file-description fcntl lock on the whole image file, a read-only
// mount shared ones; a mount that cannot get its lock at once fails with
// fat_err_busy. So readers coexist, a writer excludes everyone, and other
// programs taking either kind of lock respect us. (GNU mtools 4.0.32 takes
// no lock on image files, so it is not kept out.)
//
// One thread per volume; close every file before unmounting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct fat_volume;  // one mounted image
struct fat_file;    // one open file on it

enum fat_error : int {
    fat_ok = 0,
    fat_err_not_found,
    fat_err_exists,
    fat_err_not_dir,
    fat_err_is_dir,
    fat_err_access,         // read-only attribute, a label, or a directory written as a file
    fat_err_write_protect,  // image opened read-only
    fat_err_disk_full,
    fat_err_dir_full,       // fixed root directory full, or a directory at 65,536 entries
    fat_err_busy,           // locked by another program, or the file is open for writing already
    fat_err_bad_image,      // a structure that fails a check
    fat_err_io,             // the host refused a read or write
    fat_err_no_memory,
    fat_err_bad_name,       // not a valid stored 8.3 name
};

// A short English text for an error code; never null.
const char* fat_error_text(int e);

// Mounts the file system in image_path. partition 0: the image is a file
// system itself (diskette, "superfloppy") or, when sector 0 is an MBR, its
// first FAT partition (types 0x01 0x04 0x06 0x0B 0x0C 0x0E); 1..4: that MBR
// entry, which must be of one of those types and lie inside the image.
// writable=false mounts read-only; an image file we may not write mounts
// read-only too (writes then fail with fat_err_write_protect). Anything but
// a regular file (a device, a FIFO, a directory) is fat_err_bad_image.
// On success out is the new volume; on failure out is null.
int fat_mount(const char* image_path, int partition, bool writable, fat_volume*& out);

// Writes back what is pending (FATs, the FAT32 free count), syncs, releases
// the lock and frees v. Returns the first error met; v is gone either way.
int fat_unmount(fat_volume* v);

// True when writes fail with fat_err_write_protect.
bool fat_read_only(const fat_volume& v);

struct fat_dirent {
    char name[13];      // stored 8.3 name as "NAME.EXT": blanks dropped, "." and "..", a leading 0x05 given back as 0xE5; bytes as stored (code page 437)
    uint8_t attrib;     // as stored: 0x01 ro, 0x02 hidden, 0x04 system, 0x10 dir, 0x20 archive
    uint16_t time, date;  // DOS write time and date words as stored
    uint32_t size;
    uint32_t cluster;   // first cluster (0: empty file, or ".." to the root)
    uint32_t dir;       // the directory holding the entry (its first cluster, 0 = root)
    uint32_t index;     // the entry's index in that directory
};

// Every live short entry of directory dir (its first cluster, 0 = root), in
// stored order, "." and ".." included; no long-name entries, no volume label,
// no deleted entries. Calls each(context, entry) until it returns false.
// A directory whose "." does not name itself, or holding a subdirectory that
// points back at itself, its parent or the root, is fat_err_bad_image.
int fat_list(fat_volume& v, uint32_t dir, bool (*each)(void* context, const fat_dirent& e), void* context);

// The entry of dir whose stored name equals name ("NAME.EXT", exact byte
// compare, so in upper case as stored). fat_err_not_found when none.
int fat_find(fat_volume& v, uint32_t dir, const char* name, fat_dirent& out);

enum fat_open_mode : int {
    fat_read,     // read only
    fat_update,   // read and write in place (DOS r+)
    fat_rewrite,  // content starts empty (DOS w, w+); the old content stays on the disk until commit
};

// Opens the file of entry e (found by fat_list or fat_find; the entry is read
// again from the disk and must still carry e's name). Its chain is checked
// whole: cluster numbers in range, no loop, the size within the chain, the
// start not shared with another entry of the directory nor inside another
// chain. Opened for writing, no other entry anywhere in the volume may start
// in or run through its chain (the first such open of a mount walks the
// whole tree once; a damaged chain or a loop of directories met there is
// fat_err_bad_image too). A directory gives fat_err_is_dir, a read-only
// file opened for writing fat_err_access, a second writer of the same
// entry fat_err_busy.
int fat_open(fat_volume& v, const fat_dirent& e, fat_open_mode mode, fat_file*& out);

// A new, empty file named name ("NAME.EXT", stored as given) in directory
// dir, open for reading and writing. Its slot is reserved now (a directory
// that needs one more cluster gets it now), its short entry (archive bit)
// appears only at commit. fat_err_exists when the name is taken.
int fat_create(fat_volume& v, uint32_t dir, const char* name, fat_file*& out);

// Reads up to n bytes at offset; got is how many (0 at or past the end).
int fat_pread(fat_file& f, uint32_t offset, void* buffer, std::size_t n, std::size_t& got);

// Writes n bytes at offset, extending the file when needed (a gap reads as
// zeros; a file stays below 4 GiB). All or nothing: on fat_err_disk_full
// nothing of this call is written and the clusters it took are given back.
int fat_pwrite(fat_file& f, uint32_t offset, const void* buffer, std::size_t n);

// Truncates or extends (with zeros) the file to size bytes.
int fat_set_size(fat_file& f, uint32_t size);

uint32_t fat_size(const fat_file& f);

// The write stamp the file has now (the one set, else the stored one).
void fat_get_stamp(const fat_file& f, uint16_t& time, uint16_t& date);

// The write stamp to store at commit. A written file not given a stamp gets
// the local time of the commit.
void fat_set_stamp(fat_file& f, uint16_t time, uint16_t date);

// Makes all of the file durable in the order above and syncs the image;
// fat_ok only when everything is on the disk. The file stays open, now
// written in place like fat_update.
int fat_commit(fat_file& f);

// Ends the file. Without a commit a rewrite or a new file leaves the old
// state exactly: its new clusters are freed, no entry appears. Null is fine.
void fat_close(fat_file* f);

// The DOS time and date words of host time t in local time (before 1980:
// 1980-01-01 00:00; after 2107: 2107-12-31 23:59:58).
void fat_stamp_of_time(std::time_t t, uint16_t& time, uint16_t& date);
