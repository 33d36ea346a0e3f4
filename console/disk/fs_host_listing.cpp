// The host kind's listing of a directory: the names in one pass, then the
// stats of the entries that have DOS names (on a few threads for a large
// directory), then one sort. A kept listing is current while the
// directory is the same one with the same times.
#include "console/fs.h"
#include "fs_host.h"
#include "fs_listing.h"
#include "fs_names.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// An entry of a directory being read: its name from the reading of the
// directory, the rest from its stat.
struct pending_entry {
    fs_found_entry entry;
    int64_t mtime;     // seconds, for the stamp (two-second steps: no fraction needed)
    uint32_t host_at;  // where its host spelling starts in the reading's hosts
    uint8_t type;      // the directory's word on its type (d_type)
    uint8_t look;      // an fs_entry_look
};

struct reading {
    std::vector<pending_entry> pending;
    std::string hosts;  // the host spellings, each ended by a zero
    std::string key;
    int dir_fd = -1;
};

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

// The first pass: every name that is a DOS name, nothing looked at yet.
bool take_name(void* context, const dirent* e, int)
{
    reading& s = *static_cast<reading*>(context);
    if (!fs_dos_name_of_host(e->d_name, s.key)) return true;  // also "." and ".."
    pending_entry p {};
    fs_set_entry_name(s.key, p.entry);
    p.host_at = static_cast<uint32_t>(s.hosts.size());
    p.type = e->d_type;
    s.pending.push_back(p);
    s.hosts.append(e->d_name).push_back('\0');
    return true;
}

// The stats of a slice of the entries: run on any thread (fs_in_parallel).
void look_at_entries(void* context, std::size_t from, std::size_t to)
{
    reading& s = *static_cast<reading*>(context);
    for (std::size_t i = from; i < to; ++i) {
        pending_entry& p = s.pending[i];
        struct stat st;
        p.look = static_cast<uint8_t>(fs_look_at_entry(s.dir_fd, s.hosts.c_str() + p.host_at, p.type, st));
        if (p.look == fs_look_seen) {
            fs_host_found_of(st, p.entry);
            p.mtime = st.st_mtim.tv_sec;
        }
    }
}

// On this thread: the links (looked up below the drive's root, which
// only this thread may do) and the stamps; what is not seen goes.
void settle_entries(const fs_drive& d, const std::string& rel, reading& s)
{
    std::vector<pending_entry>& found = s.pending;
    std::size_t kept = 0;
    struct timespec last {-1, 0};  // files made together share their second
    uint16_t last_time = 0, last_date = 0;
    for (pending_entry& p : found) {
        struct stat st;
        if (p.look == fs_look_link && fs_visible_link(d, rel, s.hosts.c_str() + p.host_at, st)) {
            fs_host_found_of(st, p.entry);
            p.mtime = st.st_mtim.tv_sec;
            p.look = fs_look_seen;
        }
        if (p.look != fs_look_seen) continue;
        if (p.mtime != last.tv_sec) {
            last.tv_sec = static_cast<std::time_t>(p.mtime);
            fs_stamp_words(last, last_time, last_date);
        }
        p.entry.time = last_time;
        p.entry.date = last_date;
        found[kept++] = p;
    }
    found.resize(kept);
}

// By name, once. Where host names differ only in case, the one seen is
// the byte-wise smallest host spelling, the same every time.
void sort_into(reading& s, std::vector<fs_found_entry>& entries)
{
    const char* hosts = s.hosts.c_str();
    std::sort(s.pending.begin(), s.pending.end(), [hosts](const pending_entry& a, const pending_entry& b) {
        int by_name = std::strcmp(a.entry.name, b.entry.name);
        if (by_name != 0) return by_name < 0;
        return std::strcmp(hosts + a.host_at, hosts + b.host_at) < 0;
    });
    const std::size_t dots = entries.size();
    entries.reserve(dots + s.pending.size());
    for (const pending_entry& p : s.pending) {
        if (entries.size() > dots && std::strcmp(entries.back().name, p.entry.name) == 0) continue;
        entries.push_back(p.entry);
    }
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
    struct stat dir_st;
    host_fd opened = fs_open_host_dir(d, rel, &dir_st);
    if (!opened.ok()) return errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    reading state;
    state.dir_fd = opened.get();
    // A directory that cannot be read lists empty, but memory that ran out
    // is said as such: an empty listing would say the files are not there.
    if (!fs_read_dir_fd(opened.get(), take_name, &state)) return errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    fs_in_parallel(state.pending.size(), look_at_entries, &state);
    settle_entries(d, rel, state);
    l.host.dev = dir_st.st_dev;
    l.host.ino = dir_st.st_ino;
    l.host.mtime = dir_st.st_mtim;
    l.host.ctime = dir_st.st_ctim;
    sort_into(state, l.entries);
    return fs_ok;
}

bool fs_host_listing_current(const fs_drive&, const fs_resolved& dir, const fs_listing& l)
{
    const struct stat& st = dir.entry.place.host.st;
    return l.host.dev == st.st_dev && l.host.ino == st.st_ino && same_time(l.host.mtime, st.st_mtim) &&
           same_time(l.host.ctime, st.st_ctim);
}
