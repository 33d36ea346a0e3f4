// Directory search: fs_find_first takes the directory's listing
// (fs_listing.cpp) into one of a few search slots with its pattern, and
// fs_find_next hands out the entries that match, looking on from the last
// one handed out: a search holds nothing per entry. The find_record's search bytes
// name the slot and the next entry, so a stale or foreign record is told
// apart and refused.
#include "fs_listing.h"
#include "fs_names.h"
#include "fs_paths.h"
#include "fs_state.h"

#include <cstring>

namespace {

// Abandoned searches are normal (a caller may stop at the first match),
// so the oldest is reused when all are taken; its records go stale.
constexpr uint8_t search_magic[4] = {'f', 's', 'S', 'R'};
constexpr std::size_t next_at = 9;  // of the entry to look on from, in the search bytes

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

// The same of a listing's entry, whose name is upper case already and
// zero-padded to its twelve bytes.
void entry_form(const char name[12], char out[11])
{
    std::memset(out, ' ', 11);
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
        std::memcpy(out, name, name[1] == '\0' ? 1 : 2);
        return;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < 12 && name[i] != '\0' && name[i] != '.'; ++i)
        if (j < 8) out[j++] = name[i];
    if (i < 12 && name[i] == '.') ++i;
    for (j = 8; i < 12 && name[i] != '\0'; ++i)
        if (j < 11) out[j++] = name[i];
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

bool matches_all(const char pattern[11])
{
    for (int k = 0; k < 11; ++k)
        if (pattern[k] != '?') return false;
    return true;
}

// Attributes an entry is found with only when the mask asks for them.
constexpr unsigned special_attributes = fs_attr_hidden | fs_attr_system | fs_attr_directory;

bool wanted_by_mask(uint8_t attrib, unsigned mask)
{
    if (mask == fs_attr_volume) return false;  // no volume labels here
    // As the disk operating system searches: normal, read-only and archive
    // entries always; hidden, system and directory ones only when the mask
    // asks for each of their bits (host directories have none hidden).
    return (attrib & special_attributes & ~mask) == 0;
}

void put_search_id(find_record& record, std::size_t slot, uint32_t serial, uint32_t next)
{
    std::memset(record.search, 0, sizeof record.search);
    std::memcpy(record.search, search_magic, 4);
    record.search[4] = static_cast<uint8_t>(slot);
    std::memcpy(record.search + 5, &serial, 4);
    std::memcpy(record.search + next_at, &next, 4);
}

// The first entry from next on that the search wants, or the end. A
// pattern of wildcards only ("*.*") wants every name: no form is made.
[[gnu::noinline]] uint32_t next_match(const fs_pending_search& s, uint32_t next)
{
    const fs_entry_list& entries = s.listing->entries;
    for (; next < entries.size(); ++next) {
        const fs_found_entry& e = entries[next];
        if (!wanted_by_mask(e.attrib, s.mask)) continue;
        if (s.every_name) return next;
        char form[11];
        entry_form(e.name, form);
        if (form_matches(s.want, form)) return next;
    }
    return next;
}

[[gnu::noinline]] int end_search(fs_pending_search& s)
{
    s = fs_pending_search {};
    return fs_fail_code(fs_err_no_more_files);
}

// The search's next entry from the listing's entry next on; next becomes
// the entry after it, where the next call looks on, for the caller to
// put in the record. A search that wants every entry takes the one at
// next as it is.
[[gnu::always_inline]] inline int fill_from_search(find_record& record, std::size_t slot, uint32_t& next)
{
    fs_pending_search& s = fs_st.searches[slot];
    const fs_entry_list& entries = s.listing->entries;
    if (!(s.every_entry && next < entries.size())) next = next_match(s, next);
    if (next >= entries.size()) return end_search(s);
    const fs_found_entry& e = entries[next];
    record.attrib = e.attrib;
    record.time = e.time;
    record.date = e.date;
    record.size = e.size;
    std::memcpy(record.name, e.name, sizeof e.name);
    record.name[12] = '\0';
    s.last_use = ++fs_st.search_clock;
    ++next;
    return 0;
}

// The directory part of a pattern, and the name part.
void split_pattern(const std::string& text, std::string& dir_part, std::string& name_part)
{
    std::size_t cut = text.find_last_of('\\');
    if (cut != std::string::npos) {
        dir_part.assign(text, 0, cut + 1);
        name_part.assign(text, cut + 1);
    } else if (text.size() >= 2 && text[1] == ':') {
        dir_part.assign(text, 0, 2);
        name_part.assign(text, 2);
    } else {
        dir_part = ".";
        name_part = text;
    }
}

// A free slot, else the one used longest ago.
std::size_t take_slot()
{
    std::size_t slot = 0;
    for (std::size_t i = 0; i < fs_search_slots; ++i) {
        if (fs_st.searches[i].serial == 0) return i;
        if (fs_st.searches[i].last_use < fs_st.searches[slot].last_use) slot = i;
    }
    return slot;
}

// The slot of the search the record belongs to and the entry it looks on
// from, or false for a stale or foreign record.
bool search_of(const find_record& record, std::size_t& slot, uint32_t& next)
{
    uint32_t serial = 0;
    slot = record.search[4];
    std::memcpy(&serial, record.search + 5, 4);
    std::memcpy(&next, record.search + next_at, 4);
    return std::memcmp(record.search, search_magic, 4) == 0 && slot < fs_search_slots && serial != 0 &&
           fs_st.searches[slot].serial == serial;
}

}  // namespace

int fs_find_first(const char* pattern, find_record& record, unsigned mask) try
{
    std::memset(record.search, 0, sizeof record.search);
    if (!pattern) return fs_fail_code(fs_err_file_not_found);
    std::string dir_part;
    std::string name_part;
    split_pattern(pattern, dir_part, name_part);
    fs_resolved r;
    int code = fs_resolve(dir_part.c_str(), r);
    if (code != fs_ok) return code;
    if (!r.exists || !r.entry.is_dir) return fs_fail_code(fs_err_path_not_found);

    char want[11];
    pattern_form(name_part, want);
    std::shared_ptr<const fs_listing> listing = fs_listing_of(r);
    if (!listing) return fs_last_error();

    std::size_t slot = take_slot();
    if (++fs_st.search_serial == 0) ++fs_st.search_serial;  // 0 marks a free slot
    fs_pending_search& s = fs_st.searches[slot];
    s.serial = fs_st.search_serial;
    s.listing = std::move(listing);
    std::memcpy(s.want, want, sizeof want);
    s.every_name = matches_all(want);
    s.mask = mask;
    // A mask that takes the hidden, system and directory entries takes every one.
    s.every_entry = s.every_name && wanted_by_mask(special_attributes, mask);
    const uint32_t serial = s.serial;
    uint32_t next = 0;
    const int found = fill_from_search(record, slot, next);
    if (found == 0) put_search_id(record, slot, serial, next);
    return found;
} catch (...) {
    // Only an allocation can fail in here.
    return fs_fail_code(fs_err_not_enough_memory);
}

int fs_find_next(find_record& record)
{
    std::size_t slot = 0;
    uint32_t next = 0;
    if (!search_of(record, slot, next)) return fs_fail_code(fs_err_no_more_files);
    // The record already names the search; only where it looks on moves.
    const int code = fill_from_search(record, slot, next);
    if (code == 0) std::memcpy(record.search + next_at, &next, sizeof next);
    return code;
}

long fs_find_left(const find_record& record)
{
    std::size_t slot = 0;
    uint32_t next = 0;
    if (!search_of(record, slot, next)) return 0;
    const std::size_t size = fs_st.searches[slot].listing->entries.size();
    return next < size ? static_cast<long>(size - next) : 0;
}
