// Disk services: a disk operating system whose drives are host
// directories or FAT disk images. Paths are byte strings with an optional
// drive letter, backslashes and 8.3 names; no path ever reaches a host
// file outside the root directory of its drive (a link that leads outside
// is not there), nor anything outside an image's own bytes. A stream that
// makes or rewrites a file from the start leaves either the old file
// exactly as it was or the whole new one, never a cut file.
//
// Every failing call sets the last error, whose short description
// fs_error_report prints. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>

// --- errors ---
enum fs_error_code : int {
    fs_ok = 0,
    fs_err_file_not_found = 2,
    fs_err_path_not_found = 3,
    fs_err_too_many_open = 4,
    fs_err_access_denied = 5,
    fs_err_invalid_handle = 6,
    fs_err_not_enough_memory = 8,
    fs_err_invalid_access = 12,  // a mode string fs_open does not know
    fs_err_invalid_drive = 15,
    fs_err_no_more_files = 18,
    fs_err_write_protect = 19,  // a write to a disk image that may not be written
    fs_err_seek = 25,  // a position before the start, or one the host refused
    fs_err_write_fault = 29,  // the host refused a write for another reason
    fs_err_read_fault = 30,
    fs_err_general_failure = 31,  // a disk image whose structures fail their checks
    fs_err_disk_full = 39,  // a short write
};
int fs_last_error();
const char* fs_error_text(int code);  // "File not found", "Access denied", ...
void fs_set_last_error(int code);
// Writes text, ": ", the description of the last error and a line end on
// the standard error stream, or through the report sink when one is set.
void fs_error_report(const char* text);
// Where reports go instead of the standard error stream: the start-up sets
// one that writes on the console when the console's terminal is that
// stream, tests one that writes on the memory console. None: standard error.
using fs_report_sink_fn = void (*)(const char* line);
void fs_set_report_sink(fs_report_sink_fn sink);

// --- drives, set up once at start ---
// Reads DOS_DRIVE_A .. DOS_DRIVE_Z, each a host directory or a FAT disk
// image file (an empty one is not set; with none set, drive C: is the
// host's current directory), DOS_PARTITION_A .. _Z (1 to 4: the MBR entry
// of a whole-disk image to take instead of its first FAT partition) and
// DOS_CWD (the current drive and directory, "C:\DIST"; without it the
// host's current directory when it lies in a directory drive, else the
// root of the first drive). On failure returns false with a message for
// the user in message (size bytes).
bool fs_init_from_env(char* message, std::size_t size);
// What fs_init takes besides the roots.
struct fs_init_options {
    int partition[26] = {};         // for an image drive: 0 the first FAT partition (or the image itself), 1-4 that MBR entry
    const char* current = nullptr;  // the current drive and directory as a DOS path; none: from host_cwd
};
// For tests: the same from explicit roots (index 0 = A; null = unmapped),
// each a directory or an image file, and a host directory to take the
// current drive from (null: first drive).
bool fs_init(const char* const roots[26], const char* host_cwd, char* message, std::size_t size,
             const fs_init_options* options = nullptr);
// The DOS full path of a host file when it lies inside a mapped drive.
bool fs_dos_path_of_host(const char* host_path, char* out, std::size_t size);
// The host path a DOS path resolves to, for an existing entry or a new
// name in an existing directory. Returns false (and sets the error) when
// the path leaves no host path (bad drive, missing directory, bad name).
bool fs_host_path(const char* dos_path, char* out, std::size_t size);

int fs_current_drive();              // 0 = A
// The current directory of the current drive as a full path ("C:\UTIL",
// "C:\" at the root) in out (size bytes); false when it does not fit.
bool fs_current_dir(char* out, std::size_t size);
int fs_select_drive(int drive);      // makes it current; returns the number of drives
bool fs_exists(const char* path);    // a file or directory of that name
// The host variable DOS_<name> as code page 437 text (from UTF-8), or none
// when unset or empty; valid until the next look-up of the same name.
const char* env_lookup(const char* name);

// Tries the name itself, then the name in each PATH directory in order.
// The first that exists, as a full path (upper-case drive letter, directory
// from the root, the name in the case given), valid until the next call;
// none when nothing is found or the name holds wildcards.
const char* fs_locate(const char* name);

// --- directory search ---
#pragma pack(push, 1)
struct find_record {
    uint8_t search[21];  // belongs to the search
    uint8_t attrib;      // offset 21
    uint16_t time;       // offset 22
    uint16_t date;       // offset 24
    uint32_t size;       // offset 26
    char name[13];       // offset 30: 8.3 name, upper case, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(find_record) == 43);

inline constexpr uint8_t fs_attr_read_only = 0x01;
inline constexpr uint8_t fs_attr_hidden = 0x02;
inline constexpr uint8_t fs_attr_system = 0x04;
inline constexpr uint8_t fs_attr_volume = 0x08;
inline constexpr uint8_t fs_attr_directory = 0x10;
inline constexpr uint8_t fs_attr_archive = 0x20;

// 0 when the next entry matching the wildcard pattern is in the record,
// non-zero when none is left.
int fs_find_first(const char* pattern, find_record& record, unsigned mask);
int fs_find_next(find_record& record);
// How many entries the search of the record has still to look at, those
// that do not match too: the most fs_find_next can still give. 0 for a
// record of no search under way.
long fs_find_left(const find_record& record);

// --- streams ---
struct fs_file;  // a buffered byte stream

enum fs_whence : int { fs_seek_set = 0, fs_seek_cur = 1, fs_seek_end = 2 };

// Modes: "rb", "wb", "r+b", "w+b", "a+b", "rt", "wt", "r+t", "w+t", "a+t"
// (and "r", "w", "a" forms without b/t as text). None on failure.
fs_file* fs_open(const char* path, const char* mode);
// 0, or -1 when buffered data could not be written, or when a stream that
// makes or rewrites a file could not finish it (the old file then stays).
int fs_close(fs_file* f);
std::size_t fs_read(void* buffer, std::size_t size, std::size_t count, fs_file* f);
std::size_t fs_write(const void* buffer, std::size_t size, std::size_t count, fs_file* f);
int fs_getc(fs_file* f);              // the byte, or -1 at the end or on error
int fs_putc(int ch, fs_file* f);      // the byte, or -1
int fs_puts(const char* text, fs_file* f);  // >= 0, or -1
int fs_seek(fs_file* f, long offset, int whence);  // 0, or -1
long fs_tell(fs_file* f);
void fs_rewind(fs_file* f);
int fs_flush(fs_file* f);  // 0, or -1
bool fs_eof(fs_file* f);
bool fs_failed(fs_file* f);  // an error happened on the stream
int fs_handle(fs_file* f);
// The offset of the first block of block bytes, from the stream's position
// on and up to end (the last block may be shorter), that accepts(context,
// bytes, size) takes, or -1 when none does; fs_find_failed when a read
// failed (the stream has failed, as fs_read would). Blocks follow one
// another without overlap; accepts sees one at a time and, on a large host
// file, runs on several threads at once, so it must be a pure function of
// its bytes. The stream is read blocks_per_read blocks at a time (the
// threads share that memory) and stands at the found block's start
// afterwards (on none, where the reading stopped). A binary stream of a host file of 64 MiB or more is searched
// by threads when the process may use several CPUs; otherwise one of
// 4 MiB or more is searched through mapped windows of its pages, with a
// SIGBUS handler of the search's own in place while it runs (the one
// before gets back every other SIGBUS); anything else reads through the
// stream.
using fs_block_test_fn = bool (*)(void* context, const uint8_t* bytes, std::size_t size);
inline constexpr long fs_find_failed = -2;
long fs_find_block(fs_file* f, std::size_t block, std::size_t blocks_per_read, long end, fs_block_test_fn accepts,
                   void* context);
// The host descriptor under a stream, for tests that check what was opened.
int fs_host_fd(const fs_file* f);

// --- handle services ---
int32_t fs_handle_pos(int handle);
int fs_truncate(int handle, int32_t length);  // 0, or -1
int fs_get_stamp(int handle, uint16_t& time, uint16_t& date);  // 0, or -1
int fs_set_stamp(int handle, uint16_t time, uint16_t date);    // 0, or -1

void fs_flush_all();
void fs_close_all();
