// Directory search: fs_find_first reads the whole directory once, keeps
// the matching entries in one of a few search slots, and fs_find_next
// hands them out. The find_record's search bytes name the slot and the
// next entry, so a stale or foreign record is told apart and refused.
//
// A directory read serves two searches: a listing is made of a pass for
// the directories and one for the files, and the second gets the entries
// the first read, when the directory has not changed since. A third
// search, or one after the program changed the disk, reads it afresh.
#include "fs_internal.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace {

// Abandoned searches are normal (a caller may stop at the first match),
// so the oldest is reused when all are taken; its records go stale.
constexpr uint8_t search_magic[4] = {'f', 's', 'S', 'R'};

// The attributes and size of an entry from its stat (not its stamp: the
// local time takes a lock that threads would queue on).
void fill_entry(const struct stat& st, fs_found_entry& e)
{
    bool dir = S_ISDIR(st.st_mode);
    e.attrib = dir ? fs_attr_directory : fs_attr_archive;
    if (!(st.st_mode & S_IWUSR)) e.attrib |= fs_attr_read_only;
    e.size = !dir && S_ISREG(st.st_mode) ? (st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size)) : 0;
}

// name: the DOS name, or "." or "..".
void set_entry_name(const std::string& name, fs_found_entry& e)
{
    std::string shown = fs_upper_text(name);
    std::memcpy(e.name, shown.c_str(), std::min<std::size_t>(shown.size() + 1, sizeof e.name));
    e.name[12] = '\0';
}

fs_found_entry make_entry(const std::string& name, const struct stat& st)
{
    fs_found_entry e {};
    fill_entry(st, e);
    fs_stamp_words(st.st_mtim, e.time, e.date);
    set_entry_name(name, e);
    return e;
}

// The eleven-byte blank-padded form of a name, as wildcards compare it.
void name_form(const std::string& name, char out[11])
{
    std::memset(out, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < name.size() && name[i] != '.'; ++i)
        if (j < 8) out[j++] = fs_upper(name[i]);
    if (i < name.size()) ++i;
    for (j = 8; i < name.size(); ++i)
        if (j < 11) out[j++] = fs_upper(name[i]);
}

// The same for a pattern: '*' fills the rest of its field with '?'.
void pattern_form(const std::string& pattern, char out[11])
{
    if (pattern == "." || pattern == "..") {
        name_form(pattern, out);
        return;
    }
    std::memset(out, ' ', 11);
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < pattern.size() && pattern[i] != '.'; ++i) {
        if (j >= 8) continue;
        if (pattern[i] == '*') {
            while (j < 8) out[j++] = '?';
        } else {
            out[j++] = fs_upper(pattern[i]);
        }
    }
    if (i < pattern.size()) ++i;
    for (j = 8; i < pattern.size(); ++i) {
        if (j >= 11) continue;
        if (pattern[i] == '*') {
            while (j < 11) out[j++] = '?';
        } else {
            out[j++] = fs_upper(pattern[i]);
        }
    }
}

bool form_matches(const char pattern[11], const char name[11])
{
    for (int k = 0; k < 11; ++k)
        if (pattern[k] != '?' && pattern[k] != name[k]) return false;
    return true;
}

bool wanted_by_mask(uint8_t attrib, unsigned mask)
{
    if (mask == fs_attr_volume) return false;  // no volume labels here
    if ((attrib & fs_attr_directory) && !(mask & fs_attr_directory)) return false;
    return true;
}

void put_search_id(find_record& record, std::size_t slot, uint32_t serial, uint32_t next)
{
    std::memset(record.search, 0, sizeof record.search);
    std::memcpy(record.search, search_magic, 4);
    record.search[4] = static_cast<uint8_t>(slot);
    std::memcpy(record.search + 5, &serial, 4);
    std::memcpy(record.search + 9, &next, 4);
}

int fill_from_search(find_record& record, std::size_t slot, uint32_t next)
{
    fs_pending_search& s = fs_st.searches[slot];
    if (next >= s.picks.size()) {
        s = fs_pending_search {};
        fs_st.last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    const fs_found_entry& e = s.listing->entries[s.picks[next]];
    record.attrib = e.attrib;
    record.time = e.time;
    record.date = e.date;
    record.size = e.size;
    std::memcpy(record.name, e.name, sizeof record.name);
    s.last_use = ++fs_st.search_clock;
    put_search_id(record, slot, s.serial, next + 1);
    return 0;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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

// The stats of a slice of the entries: run on any thread (fs_in_parallel).
void look_at_entries(void* context, std::size_t from, std::size_t to)
{
    reading& s = *static_cast<reading*>(context);
    for (std::size_t i = from; i < to; ++i) {
        pending_entry& p = s.pending[i];
        struct stat st;
        p.look = static_cast<uint8_t>(fs_look_at_entry(s.dir_fd, s.hosts.c_str() + p.host_at, p.type, st));
        if (p.look == fs_look_seen) {
            fill_entry(st, p.entry);
            p.mtime = st.st_mtim.tv_sec;
        }
    }
}

// Reads the directory r names (fs_resolve's result for it) into a listing:
// the names in one pass, then the stats of the entries that have DOS
// names, then one sort.
std::shared_ptr<fs_listing> read_listing(const fs_drive& d, const fs_resolved& r)
{
    auto l = std::make_shared<fs_listing>();
    l->drive = r.drive;
    l->rel = fs_rel_of(r.dirs, r.dirs.size());
    if (!r.dirs.empty()) {
        l->entries.push_back(make_entry(".", r.st));
        struct stat parent;
        if (fs_beneath_stat(d, fs_rel_of(r.dirs, r.dirs.size() - 1), parent)) l->entries.push_back(make_entry("..", parent));
    }
    const std::size_t dots = l->entries.size();
    struct stat dir_st;
    host_fd dir = fs_open_host_dir(d, l->rel, &dir_st);
    if (!dir.ok()) return l;
    reading state;
    state.dir_fd = dir.get();
    bool read = fs_read_dir_fd(
        dir.get(),
        [](void* context, const dirent* e, int) {
            reading& s = *static_cast<reading*>(context);
            if (!fs_dos_name_of_host(e->d_name, s.key)) return true;  // also "." and ".."
            pending_entry p {};
            set_entry_name(s.key, p.entry);
            p.host_at = static_cast<uint32_t>(s.hosts.size());
            p.type = e->d_type;
            s.pending.push_back(p);
            s.hosts.append(e->d_name).push_back('\0');
            return true;
        },
        &state);
    if (!read) return l;
    fs_in_parallel(state.pending.size(), look_at_entries, &state);
    std::vector<pending_entry>& found = state.pending;
    std::size_t kept = 0;
    struct timespec last {-1, 0};  // files made together share their second
    uint16_t last_time = 0, last_date = 0;
    for (pending_entry& p : found) {
        struct stat st;
        if (p.look == fs_look_link && fs_visible_link(d, l->rel, state.hosts.c_str() + p.host_at, st)) {
            fill_entry(st, p.entry);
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
    l->dev = dir_st.st_dev;
    l->ino = dir_st.st_ino;
    l->mtime = dir_st.st_mtim;
    l->ctime = dir_st.st_ctim;
    // By name, once. Where host names differ only in case, the one seen
    // is the byte-wise smallest host spelling, the same every time.
    const char* hosts = state.hosts.c_str();
    std::sort(found.begin(), found.end(), [hosts](const pending_entry& a, const pending_entry& b) {
        int by_name = std::strcmp(a.entry.name, b.entry.name);
        if (by_name != 0) return by_name < 0;
        return std::strcmp(hosts + a.host_at, hosts + b.host_at) < 0;
    });
    l->entries.reserve(dots + found.size());
    for (const pending_entry& p : found) {
        if (l->entries.size() > dots && std::strcmp(l->entries.back().name, p.entry.name) == 0) continue;
        l->entries.push_back(p.entry);
    }
    return l;
}

// The listing of the directory r names: the one kept when it was read for
// one search only and the directory is as it was then, else a new read.
std::shared_ptr<fs_listing> listing_of(const fs_drive& d, const fs_resolved& r)
{
    std::shared_ptr<fs_listing>& kept = fs_st.kept;
    if (kept && kept->searches == 1 && kept->drive == r.drive && kept->rel == fs_rel_of(r.dirs, r.dirs.size()) &&
        kept->dev == r.st.st_dev && kept->ino == r.st.st_ino && same_time(kept->mtime, r.st.st_mtim) &&
        same_time(kept->ctime, r.st.st_ctim)) {
        std::shared_ptr<fs_listing> l = std::move(kept);
        l->searches = 2;
        return l;
    }
    kept = read_listing(d, r);
    kept->searches = 1;
    return kept;
}

}  // namespace

void fs_forget_listing() { fs_st.kept.reset(); }

int fs_find_first(const char* pattern, find_record& record, unsigned mask) try
{
    std::memset(record.search, 0, sizeof record.search);
    if (!pattern) {
        fs_st.last_error = fs_err_file_not_found;
        return fs_st.last_error;
    }
    std::string text = pattern;
    std::size_t cut = text.find_last_of('\\');
    std::string dir_part;
    std::string name_part;
    if (cut != std::string::npos) {
        dir_part = text.substr(0, cut + 1);
        name_part = text.substr(cut + 1);
    } else if (text.size() >= 2 && text[1] == ':') {
        dir_part = text.substr(0, 2);
        name_part = text.substr(2);
    } else {
        dir_part = ".";
        name_part = text;
    }
    fs_resolved r;
    int code = fs_resolve(dir_part.c_str(), r);
    if (code == fs_ok && (!r.exists || !S_ISDIR(r.st.st_mode))) code = fs_err_path_not_found;
    if (code != fs_ok) {
        fs_st.last_error = code;
        return code;
    }
    const fs_drive& d = fs_st.drives[static_cast<std::size_t>(r.drive)];

    char want[11];
    pattern_form(name_part, want);
    std::shared_ptr<const fs_listing> listing = listing_of(d, r);
    std::vector<uint32_t> picks;
    for (uint32_t i = 0; i < listing->entries.size(); ++i) {
        const fs_found_entry& e = listing->entries[i];
        char form[11];
        name_form(e.name, form);
        if (form_matches(want, form) && wanted_by_mask(e.attrib, mask)) picks.push_back(i);
    }

    std::size_t slot = 0;
    for (std::size_t i = 0; i < fs_search_slots; ++i) {
        if (fs_st.searches[i].serial == 0) {
            slot = i;
            break;
        }
        if (fs_st.searches[i].last_use < fs_st.searches[slot].last_use) slot = i;
    }
    if (++fs_st.search_serial == 0) ++fs_st.search_serial;  // 0 marks a free slot
    fs_st.searches[slot].serial = fs_st.search_serial;
    fs_st.searches[slot].listing = std::move(listing);
    fs_st.searches[slot].picks = std::move(picks);
    return fill_from_search(record, slot, 0);
} catch (...) {
    // Only an allocation can fail in here.
    fs_st.last_error = fs_err_not_enough_memory;
    return fs_err_not_enough_memory;
}

int fs_find_next(find_record& record)
{
    uint32_t serial = 0;
    uint32_t next = 0;
    std::size_t slot = record.search[4];
    std::memcpy(&serial, record.search + 5, 4);
    std::memcpy(&next, record.search + 9, 4);
    if (std::memcmp(record.search, search_magic, 4) != 0 || slot >= fs_search_slots || serial == 0 ||
        fs_st.searches[slot].serial != serial) {
        fs_st.last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    return fill_from_search(record, slot, next);
}
