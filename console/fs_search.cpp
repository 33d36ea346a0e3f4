// Directory search: fs_find_first reads the whole directory once, keeps
// the matching entries in one of a few search slots, and fs_find_next
// hands them out. The find_record's search bytes name the slot and the
// next entry, so a stale or foreign record is told apart and refused.
#include "fs_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Abandoned searches are normal (a caller may stop at the first match),
// so the oldest is reused when all are taken; its records go stale.
constexpr uint8_t search_magic[4] = {'f', 's', 'S', 'R'};

// name: the DOS name, or "." or "..".
fs_found_entry make_entry(const std::string& name, const struct stat& st)
{
    fs_found_entry e {};
    bool dir = S_ISDIR(st.st_mode);
    e.attrib = dir ? fs_attr_directory : fs_attr_archive;
    // Only the owner's write bit decides this; group and other permissions are not consulted.
    if (!(st.st_mode & S_IWUSR)) e.attrib |= fs_attr_read_only;
    fs_stamp_words(st.st_mtim, e.time, e.date);
    // A directory or special file keeps size 0 from the initializer. The record's field is 32 bits
    // wide, so a 5 GiB file reports 4294967295 rather than a wrapped value.
    if (!dir && S_ISREG(st.st_mode))
        e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    std::string shown = fs_upper_text(name);
    std::memcpy(e.name, shown.c_str(), std::min<std::size_t>(shown.size() + 1, sizeof e.name));
    // The copy is cut at the size of the field and may then lack its terminator, so one is forced
    // after twelve characters, the length of an 8.3 name.
    e.name[12] = '\0';
    return e;
}

// The eleven-byte blank-padded form of a name, as wildcards compare it.
void name_form(const std::string& name, char out[11])
{
    std::memset(out, ' ', 11);
    // Split at the first dot, "." would come out as all blanks and ".." as a lone dot in the
    // extension, so both are copied as they stand.
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    // Characters past the eighth are skipped, but the scan still runs on to the dot, so the
    // extension is found: "readme.txt" becomes "README  TXT".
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

// '?' also matches the blank padding, so "A?" finds "A" as well as "AB".
bool form_matches(const char pattern[11], const char name[11])
{
    for (int k = 0; k < 11; ++k)
        if (pattern[k] != '?' && pattern[k] != name[k]) return false;
    return true;
}

// The mask only holds back directories; plain files pass whatever their attributes, except when
// the mask is exactly the volume bit.
bool wanted_by_mask(uint8_t attrib, unsigned mask)
{
    if (mask == fs_attr_volume) return false;  // no volume labels here
    if ((attrib & fs_attr_directory) && !(mask & fs_attr_directory)) return false;
    return true;
}

// Layout: magic in bytes 0-3, slot in 4, serial in 5-8, next entry in 9-12. The numbers sit at odd
// offsets, hence memcpy; fs_find_next must read the same offsets.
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
    // Running out frees the slot at once, since the empty search has serial 0. A first search
    // without matches ends here too.
    if (next >= s.entries.size()) {
        s = fs_pending_search {};
        fs_st.last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    const fs_found_entry& e = s.entries[next];
    record.attrib = e.attrib;
    record.time = e.time;
    record.date = e.date;
    record.size = e.size;
    std::memcpy(record.name, e.name, sizeof record.name);
    // Stamped on each entry handed out, so the slot reused is the one least recently read from,
    // not the one opened first.
    s.last_use = ++fs_st.search_clock;
    put_search_id(record, slot, s.serial, next + 1);
    return 0;
}

}  // namespace

int fs_find_first(const char* pattern, find_record& record, unsigned mask) try
{
    // Cleared before anything can fail, so that after an error fs_find_next finds no magic and
    // refuses the record.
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
        // The backslash stays with the directory, so "C:\*.TXT" resolves "C:\" and not "C:", which
        // is the form the next branch passes on.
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
    std::vector<fs_found_entry> list;
    auto consider = [&](const std::string& name, const struct stat& st) {
        char form[11];
        name_form(name, form);
        if (!form_matches(want, form)) return;
        fs_found_entry e = make_entry(name, st);
        if (wanted_by_mask(e.attrib, mask)) list.push_back(e);
    };
    // A drive's root has no "." or ".." entries.
    if (!r.dirs.empty()) {
        consider(".", r.st);
        struct stat parent;
        if (fs_beneath_stat(d, fs_rel_of(r.dirs, r.dirs.size() - 1), parent)) consider("..", parent);
    }
    for (const fs_host_entry& e : fs_scan_host_dir(d, fs_rel_of(r.dirs, r.dirs.size()), nullptr))
        consider(e.key, e.st);

    // A slot is chosen only after the list is complete, so a failure while reading the directory
    // costs no pending search. The first free slot wins, otherwise the lowest last_use.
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
    fs_st.searches[slot].entries = std::move(list);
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
    // The slot is range-checked before it indexes the array. Serial 0 is refused because it would
    // equal that of a free slot.
    if (std::memcmp(record.search, search_magic, 4) != 0 || slot >= fs_search_slots || serial == 0 ||
        fs_st.searches[slot].serial != serial) {
        fs_st.last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    return fill_from_search(record, slot, next);
}
