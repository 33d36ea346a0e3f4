// Inside the host directory kind: host access below a drive's root, the
// reading of host directories, and the kind's functions of fs_drive.h.
//
// Every host access goes through a descriptor of a drive's root and the
// kernel's confinement below it (fs_beneath.cpp); no host path string is
// ever handed to a system call that could walk out of a drive.
#pragma once

#include "fs_drive.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct dirent;

// --- below a drive's root (fs_beneath.cpp) ---

// Opens rel (host names joined by '/', "" for the root itself) below the
// drive's root; no step of the walk, links included, may leave the root.
// -1 with errno set (EXDEV for a step that would leave it).
int fs_beneath_open(const fs_drive& d, const std::string& rel, int flags, mode_t mode = 0);
// What rel is, its links followed inside the drive. False when it is
// missing or cannot be reached without leaving the drive.
bool fs_beneath_stat(const fs_drive& d, const std::string& rel, struct stat& st);

// rel of the first count of a directory's host names, for fs_beneath_open.
std::string fs_rel_of(const std::vector<std::string>& dirs, std::size_t count);
std::string fs_rel_of(const std::vector<std::string>& dirs);
std::string fs_rel_of(const fs_resolved& r);
std::string fs_child_rel(const std::string& rel, const std::string& name);

// --- host directories (fs_host_dir.cpp) ---

// Whether the programs see the entry e of the directory rel (open as
// dir_fd), and what it is: its own kind, or for a link what it leads to
// when that lies inside the drive. One stat-family call at most, none
// where the entry's type already says it is not seen.
bool fs_visible_entry(const fs_drive& d, int dir_fd, const std::string& rel, const dirent* e, struct stat& st);
// The same in two steps, for a listing that stats many entries at once.
// The first looks at the entry itself (one stat-family call at most) and
// touches no state of the disk services, so it may run on any thread; a
// link it leaves to the second, which looks up below the drive's root.
enum fs_entry_look { fs_look_hidden, fs_look_seen, fs_look_link };
fs_entry_look fs_look_at_entry(int dir_fd, const char* name, unsigned char d_type, struct stat& st);
bool fs_visible_link(const fs_drive& d, const std::string& rel, const char* name, struct stat& st);
// The directory rel opened for reading, dir_st (when given) its own stat;
// not ok() when it cannot be opened.
host_fd fs_open_host_dir(const fs_drive& d, const std::string& rel, struct stat* dir_st);
// Reads the directory open as dir once, calling each for every entry
// until it gives false. False when it cannot be read (or each stopped).
bool fs_read_dir_fd(int dir, bool (*each)(void* context, const dirent* e, int dir_fd), void* context);

// One read of the directory open as dir (getdents64: records of
// fs_dirent64): the bytes read, 0 at the end, -1 with errno set when it
// cannot be read.
struct fs_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];  // as long as the record holds, zero-terminated
};
long fs_read_dir_chunk(int dir, void* buffer, std::size_t size);

// The kind-neutral entry of what st says.
void fs_host_entry_of(const struct stat& st, fs_entry& e);
// The attributes and size of st's entry, without its stamp.
void fs_host_found_of(const struct stat& st, fs_found_entry& e);

// A crew of threads working the slices of one job as the caller hands them
// out (fs_parallel.cpp). Slices are the numbers [0, slices) of the
// caller's own buffers: the caller takes a free one, fills it, hands it
// over; work(context, slice) runs on any thread, the caller's included,
// must keep to its slice and to calls that touch no state of the disk
// services, and must not throw. The crew starts with no thread: grow
// starts them as the job shows itself large, up to the CPUs the process
// may use beside its own thread (none for one CPU), and until then every
// slice is worked on the caller's thread as it is handed over.
struct fs_crew {
    void (*work)(void* context, std::size_t slice) = nullptr;
    void* context = nullptr;
    std::mutex m;
    std::condition_variable wake;   // a slice is queued, or the crew closes
    std::condition_variable freed;  // a slice is free again
    std::deque<std::size_t> queued;
    std::vector<std::size_t> free_slices;
    std::size_t slices = 0;  // of this job
    std::vector<std::thread> threads;
    unsigned most = 0;  // threads at most beside the caller's
    bool cpus_known = false;
    bool closing = false;
    fs_crew() = default;
    fs_crew(const fs_crew&) = delete;
    fs_crew& operator=(const fs_crew&) = delete;
    ~fs_crew();
};
void fs_crew_begin(fs_crew& c, void (*work)(void* context, std::size_t slice), void* context, std::size_t slices);
// Threads beside the caller's up to wanted (and the CPUs' limit).
void fs_crew_grow(fs_crew& c, unsigned wanted);
// A free slice; while none is, the caller works a queued one itself.
std::size_t fs_crew_free_slice(fs_crew& c);
void fs_crew_hand(fs_crew& c, std::size_t slice);
// Works what is still queued, on the caller's thread too, and waits until
// every slice is free again: the threads stay, for the next begin.
void fs_crew_wait(fs_crew& c);
// Works what is still queued, on the caller's thread too, and joins.
void fs_crew_finish(fs_crew& c);

// The canonical form of a host path; empty when it names nothing.
std::string fs_canonical(const char* path);
// The drive (deepest root) of the host drives and the host names below
// its root for a canonical host path; false when no drive holds it
// (fs_host_paths.cpp).
bool fs_place_host_path(const std::string& real, int& drive, std::vector<std::string>& parts);

// New files under a hidden name until they are whole, removed by the
// handlers of the ending signals (fs_host_unfinished.cpp): the slot of
// name in dir_fd (-1 when none is free), and the end of that care.
int fs_unfinished_add(int dir_fd, const char* name);
void fs_unfinished_drop(int slot);

// --- the kind's functions (fs_drive_kind) ---

// fs_host_dir.cpp
int fs_host_find_entry(const fs_drive& d, const std::vector<std::string>& dirs, const std::string& key,
                       std::string& spelling, fs_entry& out);
int fs_host_find_dir(const fs_drive& d, const std::vector<std::string>& dirs, fs_entry& out);
// fs_host_listing.cpp
int fs_host_read_listing(const fs_drive& d, const fs_resolved& dir, fs_listing& l);
bool fs_host_listing_current(const fs_drive& d, const fs_resolved& dir, const fs_listing& l);
// fs_host_file.cpp
int fs_host_open(fs_file& f, const fs_resolved& r, char kind, bool plus);
int fs_host_close(fs_file& f, bool keep);
// fs_host_io.cpp
int fs_host_read_at(fs_file& f, unsigned char* p, std::size_t n, off_t at, std::size_t& got);
int fs_host_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done);
int fs_host_size(fs_file& f, off_t& size);
int fs_host_set_size(fs_file& f, off_t length);
int fs_host_get_stamp(fs_file& f, uint16_t& time, uint16_t& date);
int fs_host_set_stamp(fs_file& f, uint16_t time, uint16_t date);
