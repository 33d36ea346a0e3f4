// The directory scan. Both passes share scan_record and find_state: the
// directory pass runs its search to the end, which leaves find_state
// non-zero, so the file pass starts a search of its own. A scan that
// memory stops half-way sets find_state itself. When full, the records
// grow to hold every entry the search has still to look at, and by half
// at least: a fixed step costs a resize per few pages of records, which at
// a million entries is most of the scan's time, and each resize of a
// growing block copies it into pages the host has to give out afresh.
// Pages of the room that stay unused are never touched.

#include "selector/scan.h"

#include <cstdlib>
#include <cstring>

dir_entry* dir_entries = nullptr;
find_record scan_record;
int16_t find_state = 1;
int32_t scan_left_out = 0;
int16_t scan_cut = 0;
scan_realloc_fn scan_realloc = std::realloc;

namespace {

scan_compare_fn sort_order = nullptr;  // the caller's order while qsort runs

int sort_trampoline(const void* a, const void* b)
{
    return sort_order(*static_cast<const dir_entry*>(a), *static_cast<const dir_entry*>(b));
}

bool in_order(const dir_entry* entries, int32_t count, scan_compare_fn compare)
{
    for (int32_t i = 1; i < count; ++i)
        if (compare(entries[i - 1], entries[i]) > 0) return false;
    return true;
}

// Length of the directory part of path, up to and including its last
// backslash; 0 when it holds none.
std::size_t dir_part_length(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

// The array of the scan under way, with its capacity in records.
struct scan_array {
    int32_t count;
    int32_t capacity;
};

// The capacity after a, which is full.
int32_t next_capacity(const scan_array& a)
{
    const int32_t step = a.capacity / 2 > scan_growth ? a.capacity / 2 : scan_growth;
    return a.capacity <= INT32_MAX - step ? a.capacity + step : INT32_MAX;
}

// Room for the record in scan_record and every entry its search has
// still to look at.
int32_t room_for_search(const scan_array& a)
{
    const long left = fs_find_left(scan_record);
    return left < INT32_MAX - a.count ? static_cast<int32_t>(a.count + 1 + left) : INT32_MAX;
}

// False when the allocator refuses: dir_entries keeps the records it had.
bool resize(scan_array& a, int32_t capacity)
{
    void* block = scan_realloc(dir_entries, static_cast<std::size_t>(capacity) * sizeof(dir_entry));
    if (!block) return false;
    dir_entries = static_cast<dir_entry*>(block);
    a.capacity = capacity;
    return true;
}

// Stores the entry in scan_record behind the directory part of path.
// False only when the records can grow no further; an entry whose full
// path does not fit the record is passed over and counted.
bool store(scan_array& a, const char* path, std::size_t dir_length)
{
    std::size_t name_length = std::strlen(scan_record.name);
    if (dir_length + name_length >= sizeof(dir_entry::path)) {
        ++scan_left_out;
        return true;
    }
    if (a.count == a.capacity) {
        if (a.capacity == INT32_MAX) return false;
        const int32_t by_half = next_capacity(a);
        const int32_t whole = room_for_search(a);
        // The whole room refused, half again may still be had.
        if (!(whole > by_half && resize(a, whole)) && !resize(a, by_half)) return false;
    }
    dir_entry& e = dir_entries[a.count];
    std::memcpy(e.path, path, dir_length);
    std::memcpy(e.path + dir_length, scan_record.name, name_length + 1);
    e.attrib = scan_record.attrib;
    ++a.count;
    return true;
}

}  // namespace

namespace {

// find_entry, told whether pattern holds a backslash: a pass looks once.
int16_t find_step(const char* pattern, bool searchable)
{
    if (!searchable) return 1;
    int r = find_state != 0 ? fs_find_first(pattern, scan_record, 0xFFFF) : fs_find_next(scan_record);
    // Any failure must stay non-zero once narrowed.
    find_state = r == 0 ? int16_t{0} : (r > 0 && r <= INT16_MAX ? static_cast<int16_t>(r) : int16_t{1});
    return find_state;
}

bool searchable(const char* pattern) { return std::strchr(pattern, '\\') != nullptr; }

}  // namespace

int16_t find_entry(const char* pattern) { return find_step(pattern, searchable(pattern)); }

int32_t scan_directory(const char* path, scan_compare_fn compare, scan_filter_fn filter)
{
    scan_left_out = 0;
    scan_cut = 0;
    if (std::strlen(path) >= scan_path_size) return 0;
    std::size_t dir_length = dir_part_length(path);

    // The directory pattern: the same directory with "*.*". When that
    // would not fit its buffer the directory pass finds nothing.
    char dir_pattern[scan_path_size] = "";
    if (dir_length + 3 < scan_path_size) {
        std::memcpy(dir_pattern, path, dir_length);
        std::memcpy(dir_pattern + dir_length, "*.*", 4);
    }

    scan_array a = {0, 0};
    if (!resize(a, scan_growth)) {
        scan_release();
        return 0;
    }

    bool room = true;
    const bool dirs_searchable = searchable(dir_pattern);
    while (room && find_step(dir_pattern, dirs_searchable) == 0) {
        if (!(scan_record.attrib & fs_attr_directory)) continue;
        if (std::strcmp(scan_record.name, ".") == 0) continue;
        room = store(a, path, dir_length);
    }
    const bool files_searchable = searchable(path);
    while (room && find_step(path, files_searchable) == 0) {
        if (filter(scan_record) == 0) continue;
        if (scan_record.attrib & fs_attr_directory) continue;
        room = store(a, path, dir_length);
    }
    if (!room) {
        // The search stopped half-way: the next one must start afresh.
        scan_cut = 1;
        find_state = 1;
    }

    // The passes store the directories, then the files, each in the
    // order the disk services list them; when that is already the order
    // asked for, as it is for names in order with directories first, one
    // look along the records stands for the sort.
    if (a.count > 0 && !in_order(dir_entries, a.count, compare)) {
        sort_order = compare;
        std::qsort(dir_entries, static_cast<std::size_t>(a.count), sizeof(dir_entry), sort_trampoline);
        sort_order = nullptr;
    }
    return a.count;
}

void scan_release()
{
    std::free(dir_entries);
    dir_entries = nullptr;
}
