// What the disk services' own tests and fuzz targets reach beyond
// console/fs.h: switches to paths the host rarely takes on its own, and
// the name and stamp rules the tests check listings against. The
// programs never see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Host lookups by the walk of one name at a time alone, as on a kernel
// without openat2.
void fs_beneath_walk_only(bool on);
// Lookups that meet an absolute link walked to their end by the disk
// services, never handed to the kernel's own unconfined look; and how
// many lookups that look has answered so far.
void fs_beneath_no_shortcut(bool on);
long fs_beneath_shortcuts();
// Every read of a host directory fails with errno e from now on (0: none
// does), as where the host runs out of memory for one.
void fs_fail_dir_reads(int e);
// Called with the old file's descriptor just before a rewrite in place
// syncs it (none: nothing called).
extern void (*fs_test_sync_hook)(int fd);
// The read-ahead chunk of streams that start reading ahead from now on (at
// least the stream buffer's size).
void fs_set_read_ahead(std::size_t size);

// The DOS name of a host name; false when the host name is not one.
bool fs_dos_name_of_host(const std::string& host, std::string& dos);
// Upper case of a code page 437 name.
std::string fs_upper_text(const std::string& s);
// The DOS time and date words of a host time.
void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word);

// The DOS stamps of host seconds for one thread, the same words as
// fs_stamp_words: the offset from UTC of a few hundred days is kept, and
// a time in a kept day needs no look-up in the time zone (fs_stamp.cpp).
struct fs_stamp_cache {
    static constexpr std::size_t day_count = 256;
    struct kept_day {
        int64_t day = 0;  // UTC days since 1970
        long offset = 0;
        bool known = false;
        bool calendar = false;  // false: the day holds a change of offset
        // The date word of the last local day read in it (a UTC day spans
        // two at most), and whether that day's year is a DOS year.
        int64_t local_day = 0;
        uint16_t date_word = 0;
        bool date_known = false;
        bool dos_year = false;
    };
    kept_day days[day_count];
    // Seconds read lately, each in the slot of its low bits, with their
    // words: files made together share their seconds.
    static constexpr std::size_t second_count = 64;
    struct kept_second {
        int64_t secs = 0;
        uint16_t time = 0, date = 0;
        bool known = false;
    };
    kept_second seconds[second_count];
};
void fs_stamp_words_cached(fs_stamp_cache& cache, int64_t secs, uint16_t& time_word, uint16_t& date_word);

// A host name's DOS name upper-cased as a listing sorts it: zero-padded
// to twelve bytes (byte-wise the order of the names as strings), and the
// order of its spelling among the case variants of that name (smaller is
// the byte-wise smaller host spelling). False when the host name is no
// DOS name, as fs_dos_name_of_host (fs_names.cpp).
bool fs_dos_key_of_host(const char* host, char key[12], uint16_t& case_order);

// How many threads a listing may run: the CPUs of the affinity mask,
// capped by a cgroup's cpu.max text ("max" or empty: no cap; "QUOTA
// PERIOD": QUOTA/PERIOD rounded up), at least one (fs_parallel.cpp).
unsigned fs_cpus_allowed(unsigned affinity_cpus, const std::string& cpu_max);
// The same for this process now: its affinity and its cgroup's cpu.max.
unsigned fs_cpus_of_process();
// Called during every host listing while its threads run, if any (none:
// nothing called); the tests count the threads there.
extern void (*fs_test_listing_hook)();

// How fs_find_block searches from now on: as it chooses, always through the
// stream, by pieces of piece_blocks blocks (0: its own size) on the
// CPUs the process may use for any host file, however small, or through
// mapped windows for any regular host file, however small, whatever the
// CPUs.
enum fs_find_path : int { fs_find_auto, fs_find_sequential, fs_find_parallel, fs_find_mapped };
void fs_find_use_path(fs_find_path path, std::size_t piece_blocks = 0);
// Called on the searching thread before each piece of a search by threads
// (none: nothing called); a test delays a piece there.
extern void (*fs_test_piece_hook)(std::size_t piece);
// The windows of a mapped search from now on: bytes rounded up to whole
// pages (0: its own 4 MiB), so that window edges fall inside small files;
// slow_maps: every map counts as slow, so that the windows after it are
// read, then one is mapped again.
void fs_find_set_window(std::size_t bytes, bool slow_maps = false);
// Called before each window of a mapped search is mapped, with the offset
// in the file where its bytes begin (none: nothing called); a test cuts
// the file there.
extern void (*fs_test_window_hook)(long at);
