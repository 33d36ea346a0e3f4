// What the files of the disk services share: the one state record, the
// host descriptors they hold, and the few helpers more than one of them
// calls. Nothing here is seen outside console/.
//
// Every host access goes through a descriptor of a drive's root and the
// kernel's confinement below it (fs_beneath.cpp); no host path string is
// ever handed to a system call that could walk out of a drive.
#pragma once

#include "console/fs.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// A host descriptor closed when it goes out of scope.
class host_fd {
public:
    host_fd() = default;
    explicit host_fd(int fd) : fd_(fd) {}
    ~host_fd() { reset(); }
    host_fd(host_fd&& other) noexcept : fd_(other.release()) {}
    host_fd& operator=(host_fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    host_fd(const host_fd&) = delete;
    host_fd& operator=(const host_fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// --- drives ---

struct fs_drive {
    bool mapped = false;
    std::string root;               // canonical host directory, no trailing '/' unless "/"
    host_fd root_fd;                // O_PATH descriptor of root: every lookup starts here
    std::vector<std::string> cwd;   // host names of the current directory, from the root
};

// A DOS path resolved against the host listings. dirs and name are host
// spellings read from the host, never the caller's text, except name for
// an entry that does not exist yet.
struct fs_resolved {
    int drive = 0;
    std::vector<std::string> dirs;  // host names from the root
    std::string name;               // empty: the path names the directory itself
    bool exists = false;
    struct stat st {};
};

// --- directory search ---

struct fs_found_entry {
    uint8_t attrib;
    uint16_t time, date;
    uint32_t size;
    char name[13];
};

// One read of a host directory: every entry a listing can show, "." and
// ".." first where the directory has them, then by name.
struct fs_listing {
    int drive = 0;
    std::string rel;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {}, ctime {};  // the directory's, when read
    int searches = 0;                    // how many searches it served
    std::vector<fs_found_entry> entries;
};

struct fs_pending_search {
    uint32_t serial = 0;  // 0: free
    uint32_t last_use = 0;
    std::shared_ptr<const fs_listing> listing;
    std::vector<uint32_t> picks;  // the listing's entries that match, in order
};

inline constexpr std::size_t fs_search_slots = 8;

// --- streams ---

inline constexpr std::size_t fs_stream_buffer_size = 512;
// A stream that reads blocks of the buffer's size or more reads ahead of
// them from the host in chunks of this size (fs_state::read_ahead): large
// enough that the host calls cost next to nothing, small enough that what
// the host copies in is still in the processor's cache when it is copied
// out (from 128 KiB up, setup's patch of a 1 GiB file took 2.7 times as
// long here as with 32 or 64 KiB).
inline constexpr std::size_t fs_read_ahead_size = 64 * 1024;
inline constexpr int fs_max_streams = 20;
inline constexpr int fs_first_handle = 5;  // after the standard handles

enum class fs_io_state { idle, reading, writing };

// What a stream's close does with what was written.
enum class fs_commit {
    none,      // written where it lands: an update stream, a device
    created,   // a new file made under its name at once, removed again if the stream fails
    link_new,  // an unnamed new file, given its name when whole
    replace,   // an unnamed copy renamed over the old file when whole
    in_place,  // the new content in memory, written over the old file when whole and room is reserved
};

struct fs_file {
    host_fd fd;
    int slot = 0;
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool text = false;
    fs_io_state state = fs_io_state::idle;
    off_t fd_pos = 0;        // where the host descriptor stands
    std::size_t rpos = 0;    // next unread byte of the read buffer
    std::size_t rlen = 0;    // bytes in the read buffer, ending at fd_pos
    unsigned char* rbuf = buf;                  // the read buffer: buf, or ahead
    std::size_t rcap = fs_stream_buffer_size;   // its size
    std::unique_ptr<unsigned char[]> ahead;     // made at the first large read
    std::size_t wlen = 0;    // pending bytes, to be written at fd_pos
    bool at_eof = false;
    bool failed = false;
    bool lost_write = false;          // bytes that never reached the file, for good
    int error = fs_ok;                // why the stream failed
    struct timespec opened_mtime {};  // the host time seen at the open
    fs_commit commit = fs_commit::none;
    host_fd dir_fd;                   // link_new, replace: the directory of the name
    std::string host_name;            // link_new, replace: the name in it
    host_fd target_fd;                // in_place: the old file
    bool stamp_set = false;           // in_place: a stamp to give the old file at the close
    struct timespec stamp {};
    unsigned char buf[fs_stream_buffer_size];  // pending writes; small reads
};

// --- the one state record ---

struct fs_state {
    int last_error = fs_ok;
    fs_report_sink_fn report_sink = nullptr;  // none: standard error
    std::array<fs_drive, 26> drives;
    int current_drive = 0;
    std::array<fs_pending_search, fs_search_slots> searches;
    uint32_t search_serial = 0;
    uint32_t search_clock = 0;
    std::shared_ptr<fs_listing> kept;  // the last directory read, for the search after
    std::size_t read_ahead = fs_read_ahead_size;

    std::array<std::unique_ptr<fs_file>, fs_max_streams> streams;
};

extern fs_state fs_st;

// --- errors (fs_error.cpp) ---

int fs_error_of_errno(int e, int fallback);
// Sets the last error and gives -1, for the many "0, or -1" results.
int fs_fail(int code);
// The same from errno.
int fs_fail_errno(int fallback);

// --- host access below a drive's root (fs_beneath.cpp) ---

// Opens rel (host names joined by '/', "" for the root itself) below the
// drive's root; no step of the walk, links included, may leave the root.
// -1 with errno set (EXDEV for a step that would leave it).
int fs_beneath_open(const fs_drive& d, const std::string& rel, int flags, mode_t mode = 0);
// For tests: lookups by the walk alone, as on a kernel without openat2.
void fs_beneath_walk_only(bool on);
// What rel is, its links followed inside the drive. False when it is
// missing or cannot be reached without leaving the drive.
bool fs_beneath_stat(const fs_drive& d, const std::string& rel, struct stat& st);

// --- names (fs_names.cpp) ---

// Upper case of a code page 437 byte, and of a name.
char fs_upper(char c);
std::string fs_upper_text(const std::string& s);
// A DOS name (code page 437) in the 8.3 form.
bool fs_valid_83(const std::string& name);
// The DOS name of a host name; false when the host name is not one.
bool fs_dos_name_of_host(const std::string& host, std::string& dos);
// The host spelling (UTF-8) for a DOS name that the program gives.
std::string fs_host_name_of_dos(const std::string& dos);

// --- drives and path resolution (fs_drives.cpp) ---
// rel of a directory's host names, for fs_beneath_open.
std::string fs_rel_of(const std::vector<std::string>& dirs, std::size_t count);
std::string fs_rel_of(const fs_resolved& r);
// Resolves a DOS path; an fs_error_code (fs_ok on success). A missing last
// component is no error: r.exists stays false and r.name holds the caller's
// spelling for a new file.
int fs_resolve(const char* path, fs_resolved& r);
std::string fs_dos_dir_text(int drive, const std::vector<std::string>& dirs);

struct dirent;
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
// Calls work over slices [from, to) that together cover [0, count), on a
// few threads when count is large (fs_parallel.cpp). work must keep to its
// slice and to calls that touch no state of the disk services.
void fs_in_parallel(std::size_t count, void (*work)(void* context, std::size_t from, std::size_t to), void* context);
// Reads the directory rel once, calling each for every entry until it
// gives false; dir_st, when given, receives the directory's own stat.
// False when the directory cannot be read (or each stopped).
bool fs_read_host_dir(const fs_drive& d, const std::string& rel, bool (*each)(void* context, const dirent* e, int dir_fd),
                      void* context, struct stat* dir_st);
// The directory rel opened for reading, dir_st (when given) its own stat;
// not ok() when it cannot be opened.
host_fd fs_open_host_dir(const fs_drive& d, const std::string& rel, struct stat* dir_st);
// The same for a directory already open as dir.
bool fs_read_dir_fd(int dir, bool (*each)(void* context, const dirent* e, int dir_fd), void* context);

// One visible entry of a host directory.
struct fs_host_entry {
    std::string name;  // host spelling
    std::string key;   // the DOS name, upper case
    struct stat st;
};
// The visible entries of the directory rel of drive d whose upper-case
// name equals want (all of them when want is null), one per upper-case
// name: the byte-wise smallest host spelling, so the choice is the same
// every time. Visible: directories, regular files and character devices
// that are reached without leaving the drive.
std::vector<fs_host_entry> fs_scan_host_dir(const fs_drive& d, const std::string& rel, const std::string* want);

// --- directory search (fs_search.cpp) ---

// Forgets the directory read kept for the next search: the program has
// changed something on the disk.
void fs_forget_listing();

// --- stamps (fs_handle.cpp) ---

void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word);

// --- streams (fs_stream.cpp) ---

// For tests: the read-ahead chunk of streams that start reading ahead from
// now on (at least the stream buffer's size).
void fs_set_read_ahead(std::size_t size);
bool fs_flush_pending(fs_file* f);
bool fs_settle(fs_file* f);
off_t fs_logical_pos(const fs_file* f);
fs_file* fs_stream_of_handle(int handle);

// --- the host file under a stream (fs_host_file.cpp) ---

// Opens the host file for a stream of kind 'r', 'w' or 'a' (plus: for
// reading and writing) on r, an entry that exists or a new name in an
// existing directory. Fills f's descriptors, commit and opened_mtime. An
// fs_error_code.
int fs_open_host_file(fs_file& f, const fs_resolved& r, char kind, bool plus);
// Finishes what the stream wrote: a new file gets its name, a rewrite
// replaces the old file, only when everything written reached the disk.
// ok says whether it did so far; false when the old file stays.
bool fs_commit_close(fs_file& f, bool ok);
