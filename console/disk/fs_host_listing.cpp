// The host kind's listing of a directory: the directory read in slices,
// each slice's names turned into DOS names and stat'ed (on a crew of
// threads for a large directory, fs_parallel.cpp) while the next slice is
// read, the entries straight into the listing, then one sort. A kept
// listing is current while the directory is the same one with the same
// times.
//
// Memory is the listing's 24 bytes an entry and a few slices' buffers:
// a host spelling is needed only while its entry is stat'ed (and for a
// link, looked up afterwards), and the order of case variants, the one
// thing the sort needs of the spellings, rides in the entry itself.
#include "console/fs.h"
#include "fs_host.h"
#include "fs_listing.h"
#include "fs_names.h"

#include "console/fs_testing.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

void (*fs_test_listing_hook)() = nullptr;

namespace {

constexpr std::size_t slice_bytes = 32 * 1024;
// The shortest record getdents64 gives is 24 bytes: no slice holds more.
constexpr std::size_t slice_entries = slice_bytes / 24;
// Slices in flight: enough that no thread waits for the reading.
constexpr std::size_t slice_count = 32;
// Names read before a thread pays for its start; one more per as many.
constexpr std::size_t parallel_minimum = 1024;

// A link: looked up on the caller's thread at the end, below the drive's
// root (which only that thread may do).
struct pending_link {
    fs_found_entry entry;
    std::string host;
};

struct slice {
    std::unique_ptr<char[]> names;  // getdents64's records
    std::size_t size = 0;
    std::unique_ptr<fs_found_entry[]> found;
    fs_stamp_cache stamps;
};

struct reading {
    int dir_fd = -1;
    slice slices[slice_count];
    std::mutex m;  // for what follows, which every slice adds to
    fs_entry_list* entries = nullptr;
    std::vector<pending_link> links;
    bool out_of_memory = false;
};

const char* name_at(const char* record) { return record + offsetof(fs_dirent64, d_name); }

unsigned short length_at(const char* record)
{
    unsigned short length;
    std::memcpy(&length, record + offsetof(fs_dirent64, d_reclen), sizeof length);
    return length;
}

unsigned char type_at(const char* record) { return static_cast<unsigned char>(record[offsetof(fs_dirent64, d_type)]); }

std::size_t records_in(const char* at, std::size_t size)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < size; pos += length_at(at + pos)) ++count;
    return count;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

fs_found_entry dot_entry(const char* name, const struct stat& st)
{
    fs_found_entry e {};
    fs_host_found_of(st, e);
    fs_stamp_words(st.st_mtim, e.time, e.date);
    fs_set_entry_name(name, e);
    return e;
}

// One slice, on any thread: every name that is a DOS name, what it is,
// and what is seen added to the listing ("." and ".." are no DOS names).
void work_slice(void* context, std::size_t number)
{
    reading& r = *static_cast<reading*>(context);
    slice& s = r.slices[number];
    std::vector<pending_link> links;
    try {
        std::size_t kept = 0;
        for (std::size_t pos = 0; pos < s.size; pos += length_at(s.names.get() + pos)) {
            const char* record = s.names.get() + pos;
            const char* host = name_at(record);
            fs_found_entry e {};
            if (!fs_dos_key_of_host(host, e.name, e.case_order)) continue;
            struct stat st;
            const fs_entry_look look = fs_look_at_entry(r.dir_fd, host, type_at(record), st);
            if (look == fs_look_link) links.push_back({e, host});
            if (look != fs_look_seen) continue;
            fs_host_found_of(st, e);
            fs_stamp_words_cached(s.stamps, st.st_mtim.tv_sec, e.time, e.date);
            s.found[kept++] = e;
        }
        std::lock_guard<std::mutex> lock(r.m);
        r.entries->append(s.found.get(), kept);
        for (pending_link& link : links) r.links.push_back(std::move(link));
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(r.m);
        r.out_of_memory = true;
    }
}

// On this thread: the links, where they lead inside the drive; what does
// not lead to a seen entry goes.
void settle_links(const fs_drive& d, const std::string& rel, reading& r)
{
    fs_stamp_cache stamps;
    for (pending_link& link : r.links) {
        struct stat st;
        if (!fs_visible_link(d, rel, link.host.c_str(), st)) continue;
        fs_host_found_of(st, link.entry);
        fs_stamp_words_cached(stamps, st.st_mtim.tv_sec, link.entry.time, link.entry.date);
        r.entries->push_back(link.entry);
    }
}

uint64_t high_word(const fs_found_entry& e)
{
    uint64_t v;
    std::memcpy(&v, e.name, 8);
    return __builtin_bswap64(v);
}

uint64_t low_word(const fs_found_entry& e)
{
    uint32_t v;
    std::memcpy(&v, e.name + 8, 4);
    return static_cast<uint64_t>(__builtin_bswap32(v)) << 16 | e.case_order;
}

// By name (the zero-padded names compare as the names do as strings),
// once; where host names differ only in case, the one seen is the
// byte-wise smallest host spelling, the same every time.
void sort_from(fs_entry_list& entries, std::size_t dots)
{
    std::sort(entries.begin() + dots, entries.end(), [](const fs_found_entry& a, const fs_found_entry& b) {
        const uint64_t ha = high_word(a);
        const uint64_t hb = high_word(b);
        if (ha != hb) return ha < hb;
        return low_word(a) < low_word(b);
    });
    std::size_t kept = dots;
    for (std::size_t i = dots; i < entries.size(); ++i) {
        if (kept > dots && std::memcmp(entries[kept - 1].name, entries[i].name, sizeof entries[i].name) == 0) continue;
        entries[kept] = entries[i];
        entries[kept++].case_order = 0;
    }
    entries.cut_to(kept);
}

}  // namespace

int fs_host_read_listing(const fs_drive& d, const fs_resolved& dir, fs_listing& l)
{
    const std::string rel = fs_rel_of(dir.dirs);
    if (!dir.dirs.empty()) {
        l.entries.push_back(dot_entry(".", dir.entry.place.host.st));
        struct stat parent;
        if (fs_beneath_stat(d, fs_rel_of(dir.dirs, dir.dirs.size() - 1), parent)) l.entries.push_back(dot_entry("..", parent));
    }
    const std::size_t dots = l.entries.size();
    struct stat dir_st;
    host_fd opened = fs_open_host_dir(d, rel, &dir_st);
    if (!opened.ok()) return errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    auto r = std::make_unique<reading>();
    r->dir_fd = opened.get();
    r->entries = &l.entries;
    int read_errno = 0;
    {
        fs_crew crew;
        fs_crew_begin(crew, work_slice, r.get(), slice_count);
        std::size_t names_read = 0;
        for (;;) {
            const std::size_t number = fs_crew_free_slice(crew);
            slice& s = r->slices[number];
            if (!s.names) {
                s.names = std::make_unique<char[]>(slice_bytes);
                s.found = std::make_unique<fs_found_entry[]>(slice_entries);
            }
            const long got = fs_read_dir_chunk(opened.get(), s.names.get(), slice_bytes);
            if (got <= 0) {
                read_errno = got < 0 ? errno : 0;
                break;
            }
            s.size = static_cast<std::size_t>(got);
            names_read += records_in(s.names.get(), s.size);
            if (names_read >= parallel_minimum) fs_crew_grow(crew, static_cast<unsigned>(names_read / parallel_minimum));
            fs_crew_hand(crew, number);
        }
        if (fs_test_listing_hook) fs_test_listing_hook();
        fs_crew_finish(crew);
    }
    if (r->out_of_memory) throw std::bad_alloc();
    // A directory that cannot be read lists empty, but memory that ran out
    // is said as such: an empty listing would say the files are not there.
    if (read_errno != 0) {
        l.entries.cut_to(dots);
        return read_errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    }
    settle_links(d, rel, *r);
    l.host.dev = dir_st.st_dev;
    l.host.ino = dir_st.st_ino;
    l.host.mtime = dir_st.st_mtim;
    l.host.ctime = dir_st.st_ctim;
    sort_from(l.entries, dots);
    return fs_ok;
}

bool fs_host_listing_current(const fs_drive&, const fs_resolved& dir, const fs_listing& l)
{
    const struct stat& st = dir.entry.place.host.st;
    return l.host.dev == st.st_dev && l.host.ino == st.st_ino && same_time(l.host.mtime, st.st_mtim) &&
           same_time(l.host.ctime, st.st_ctim);
}
