// The directory scan: one directory read into an array of 82-byte records,
// subdirectories first pass, accepted files second, then one sort in the
// caller's order. Every search of the module goes through the one find
// record and the one find state kept here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/fs.h"

// One directory entry, laid out as the painters and the browse index it.
struct dir_entry {
    char path[81];   // directory part of the search path, then the name; at most 80 characters
    uint8_t attrib;  // as the directory search reported it
};
static_assert(sizeof(dir_entry) == 82);

inline constexpr std::size_t scan_path_size = 82;  // a search path: at most 81 characters
inline constexpr int16_t scan_growth = 50;          // the first capacity, and the least a resize adds

// Non-zero to accept the entry in the file pass.
using scan_filter_fn = int16_t (*)(const find_record& record);
// Negative when a sorts before b, 0 when equal, positive after.
using scan_compare_fn = int16_t (*)(const dir_entry& a, const dir_entry& b);

extern dir_entry* dir_entries;       // the records of the last scan, or none; released by select_file
extern find_record scan_record;      // filled by every directory search of the module
extern int16_t find_state;           // 0: a search is under way; non-zero: the next step starts one
// What the last scan could not list: entries left out because their full
// path would pass 80 characters, and non-zero when memory ran out after
// records were collected (dir_entries then holds those, sorted).
extern int32_t scan_left_out;
extern int16_t scan_cut;

// The allocator behind dir_entries, so tests can watch its growth and make
// it fail. Same contract as realloc.
using scan_realloc_fn = void* (*)(void* block, std::size_t size);
extern scan_realloc_fn scan_realloc;

// One step of a search over pattern (mask 0xFFFF): 0 when an entry is in
// scan_record, non-zero at the end. A pattern without a backslash gives 1
// and leaves find_state alone.
int16_t find_entry(const char* pattern);

// Scans the directory of path (a directory part ending in a backslash, then
// a wildcard; at most 81 characters) into dir_entries. Returns the count,
// or 0 when nothing was collected or memory ran out before the first
// record (dir_entries is then none). When the records can grow no
// further, the scan ends with what it has and sets scan_cut. Entries
// whose full path would pass 80 characters are left out and counted in
// scan_left_out; a path longer than 81 characters scans nothing.
int32_t scan_directory(const char* path, scan_compare_fn compare, scan_filter_fn filter);

// Frees dir_entries; it becomes none.
void scan_release();
