// Directories: read whole, a contiguous run of clusters at a time, checked
// before any entry is handed out; single entries rewritten by one sector
// write; slots for new entries found (never right after a live long-name
// entry, so no orphan long name attaches to a new file) or made by growing
// the directory by a zeroed cluster.
#include "fat_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t max_entries = 65536;

bool is_long_name(const uint8_t* raw) { return (raw[11] & 0x3F) == 0x0F; }
bool is_dot(const uint8_t* raw) { return raw[0] == '.'; }

uint32_t entry_cluster(const fat_volume& v, const uint8_t* raw)
{
    uint32_t c = fat_get16(raw + 26);
    if (v.type == 32) c |= uint32_t(fat_get16(raw + 20)) << 16;
    return c;
}

// Each run by one read into storage that is not cleared first: every byte
// of it is read over.
int read_runs(fat_volume& v, fat_dir_data& d)
{
    std::size_t total = 0;
    for (uint32_t n : d.run_length) total += n;
    try {
        d.bytes.reserve(total);
        d.bytes.resize(total);
    } catch (const std::bad_alloc&) {
        return fat_err_no_memory;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < d.run_offset.size(); ++i) {
        if (int e = fat_read_at(v, d.run_offset[i], d.bytes.data() + at, d.run_length[i])) return e;
        at += d.run_length[i];
    }
    return fat_ok;
}

// The live entries the listing gives, checked: a subdirectory's "." names
// itself, and no subdirectory points back at itself, its parent or the root.
int check_dir(const fat_volume& v, uint32_t dir, const fat_dir_data& d)
{
    uint32_t count = static_cast<uint32_t>(d.bytes.size() / 32);
    uint32_t self = dir == 0 ? (v.type == 32 ? v.root_cluster : 0) : dir, parent = 0;
    if (dir != 0) {
        const uint8_t* dot = d.bytes.data();
        if (count < 2 || std::memcmp(dot, ".          ", 11) != 0 || !(dot[11] & 0x10)) return fat_err_not_dir;
        if (entry_cluster(v, dot) != dir) return fat_err_bad_image;
        parent = entry_cluster(v, dot + 32);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* raw = d.bytes.data() + 32 * i;
        if (raw[0] == 0) break;
        if (raw[0] == 0xE5 || is_long_name(raw) || (raw[11] & 0x08) || !(raw[11] & 0x10) || is_dot(raw)) continue;
        uint32_t c = entry_cluster(v, raw);
        if (c == 0 || c == self || (dir != 0 && c == parent) || (v.type == 32 && c == v.root_cluster)) return fat_err_bad_image;
    }
    return fat_ok;
}

int load_dir(fat_volume& v, uint32_t dir, fat_dir_data& d)
{
    d.dir = dir;
    if (dir == 0 && v.type != 32) {
        d.run_offset.push_back(uint64_t(v.root_sector) * v.sector_bytes);
        d.run_length.push_back(v.root_sectors * v.sector_bytes);
        return read_runs(v, d);
    }
    uint32_t first = dir == 0 ? v.root_cluster : dir;
    if (!fat_in_range(v, first)) return fat_err_bad_image;
    if (int e = fat_chain(v, first, d.chain)) return e;
    uint64_t max_clusters = (uint64_t(max_entries) * 32 + v.cluster_bytes - 1) / v.cluster_bytes;
    if (d.chain.size() > max_clusters) return fat_err_bad_image;
    for (std::size_t i = 0; i < d.chain.size();) {
        std::size_t n = fat_run(d.chain, i, d.chain.size());
        d.run_offset.push_back(fat_cluster_offset(v, d.chain[i]));
        d.run_length.push_back(static_cast<uint32_t>(n * v.cluster_bytes));
        i += n;
    }
    return read_runs(v, d);
}

}  // namespace

int fat_read_dir(fat_volume& v, uint32_t dir, fat_dir_ref& out, bool check)
{
    out.reset();
    if (!v.dir_cache || v.dir_cache->dir != dir) {
        v.dir_cache.reset();
        std::shared_ptr<fat_dir_data> d;
        try {
            d = std::make_shared<fat_dir_data>();
        } catch (const std::bad_alloc&) {
            return fat_err_no_memory;
        }
        if (int e = load_dir(v, dir, *d)) return e;
        v.dir_cache = std::move(d);
    }
    if (check)
        if (int e = check_dir(v, dir, *v.dir_cache)) return e;
    out = v.dir_cache;
    return fat_ok;
}

void fat_drop_dir_cache(fat_volume& v) { v.dir_cache.reset(); }

// A listing may hold the cached content while the engine writes under it:
// then the cache is let go, and the listing keeps the content it began with.
void fat_dir_written(fat_volume& v, uint64_t offset, const void* buffer, std::size_t n)
{
    fat_dir_data* d = v.dir_cache.get();
    if (!d) return;
    std::size_t at = 0;
    for (std::size_t i = 0; i < d->run_offset.size(); ++i) {
        uint64_t lo = std::max(offset, d->run_offset[i]), hi = std::min(offset + n, d->run_offset[i] + d->run_length[i]);
        if (lo < hi) {
            if (v.dir_cache.use_count() > 1) {
                v.dir_cache.reset();
                return;
            }
            std::memcpy(d->bytes.data() + at + (lo - d->run_offset[i]), static_cast<const uint8_t*>(buffer) + (lo - offset), hi - lo);
        }
        at += d->run_length[i];
    }
}

uint64_t fat_entry_offset(const fat_dir_data& d, uint32_t index)
{
    uint64_t at = uint64_t(index) * 32;
    for (std::size_t i = 0; i < d.run_offset.size(); ++i) {
        if (at < d.run_length[i]) return d.run_offset[i] + at;
        at -= d.run_length[i];
    }
    return UINT64_MAX;
}

void fat_entry_of(const fat_volume& v, const uint8_t* raw, uint32_t dir, uint32_t index, fat_dirent& out)
{
    std::size_t n = 0;
    int base_end = 8, ext_end = 11;
    while (base_end > 0 && raw[base_end - 1] == ' ') --base_end;
    while (ext_end > 8 && raw[ext_end - 1] == ' ') --ext_end;
    for (int i = 0; i < base_end; ++i) out.name[n++] = static_cast<char>(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]);
    if (ext_end > 8) out.name[n++] = '.';
    for (int i = 8; i < ext_end; ++i) out.name[n++] = static_cast<char>(raw[i]);
    out.name[n] = 0;
    out.attrib = raw[11];
    out.time = fat_get16(raw + 22);
    out.date = fat_get16(raw + 24);
    out.size = fat_get32(raw + 28);
    out.cluster = entry_cluster(v, raw);
    out.dir = dir;
    out.index = index;
}

int fat_write_entry(fat_volume& v, uint64_t offset, const uint8_t raw[32])
{
    std::vector<uint8_t> s(v.sector_bytes);
    uint64_t at = offset / v.sector_bytes * v.sector_bytes;
    if (int e = fat_read_at(v, at, s.data(), s.size())) return e;
    std::memcpy(&s[offset - at], raw, 32);
    return fat_write_at(v, at, s.data(), s.size());
}

bool fat_stored_name(const char* name, uint8_t out[11])
{
    static const char bad[] = "\"*+,./:;<=>?[\\]| ";
    std::memset(out, ' ', 11);
    std::size_t i = 0, n = 0;
    for (; name[i] && name[i] != '.'; ++i, ++n) {
        if (n >= 8 || static_cast<uint8_t>(name[i]) < 0x20 || std::strchr(bad, name[i])) return false;
        out[n] = static_cast<uint8_t>(name[i]);
    }
    if (n == 0) return false;
    if (name[i] == '.') {
        n = 8;
        for (++i; name[i]; ++i, ++n) {
            if (n >= 11 || static_cast<uint8_t>(name[i]) < 0x20 || std::strchr(bad, name[i])) return false;
            out[n] = static_cast<uint8_t>(name[i]);
        }
        if (n == 8) return false;  // "NAME." has no stored form of its own
    }
    if (out[0] == 0xE5) out[0] = 0x05;
    return true;
}

int fat_list(fat_volume& v, uint32_t dir, bool (*each)(void* context, const fat_dirent& e), void* context)
{
    fat_dir_ref d;
    if (int e = fat_read_dir(v, dir, d, true)) return e;
    uint32_t count = static_cast<uint32_t>(d->bytes.size() / 32);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* raw = d->bytes.data() + 32 * i;
        if (raw[0] == 0) break;
        if (raw[0] == 0xE5 || is_long_name(raw) || (raw[11] & 0x08)) continue;
        fat_dirent ent {};
        fat_entry_of(v, raw, dir, i, ent);
        if (!each(context, ent)) break;
    }
    return fat_ok;
}

namespace {

struct find_state {
    const char* name;
    fat_dirent* out;
    bool found;
};

bool match(void* context, const fat_dirent& e)
{
    auto* s = static_cast<find_state*>(context);
    if (std::strcmp(e.name, s->name) != 0) return true;
    *s->out = e;
    s->found = true;
    return false;
}

}  // namespace

int fat_find(fat_volume& v, uint32_t dir, const char* name, fat_dirent& out)
{
    find_state s {name, &out, false};
    if (int e = fat_list(v, dir, match, &s)) return e;
    return s.found ? fat_ok : fat_err_not_found;
}

namespace {

bool reserved_slot(const fat_volume& v, uint32_t dir, uint32_t index)
{
    for (const auto& r : v.reservations)
        if (r.dir == dir && r.index == index) return true;
    return false;
}

bool name_taken(const fat_volume& v, uint32_t dir, const fat_dir_data& d, const uint8_t name[11])
{
    for (const auto& r : v.reservations)
        if (r.dir == dir && std::memcmp(r.name, name, 11) == 0) return true;
    for (std::size_t i = 0; i + 32 <= d.bytes.size(); i += 32) {
        const uint8_t* raw = &d.bytes[i];
        if (raw[0] == 0) break;
        if (raw[0] != 0xE5 && !is_long_name(raw) && !(raw[11] & 0x08) && std::memcmp(raw, name, 11) == 0) return true;
    }
    return false;
}

// The first free slot not reserved and not following a live long-name
// entry; UINT32_MAX when the directory has none.
uint32_t free_slot(const fat_volume& v, uint32_t dir, const fat_dir_data& d)
{
    uint32_t count = static_cast<uint32_t>(d.bytes.size() / 32);
    bool after_long = false, ended = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* raw = &d.bytes[32 * i];
        ended = ended || raw[0] == 0;
        bool free = ended || raw[0] == 0xE5;
        if (free && !after_long && !reserved_slot(v, dir, i)) return i;
        after_long = !ended && raw[0] != 0xE5 && is_long_name(raw);
    }
    return UINT32_MAX;
}

// One more cluster for a directory: zeroed, marked as a chain's end, and
// only then linked, each step on the disk before the next.
int grow_dir(fat_volume& v, const fat_dir_data& d)
{
    if (d.chain.empty() || d.bytes.size() / 32 + v.cluster_bytes / 32 > max_entries) return fat_err_dir_full;
    fat_drop_dir_cache(v);  // its chain changes
    std::vector<uint32_t> fresh;
    if (int e = fat_alloc(v, 1, fresh)) return e;
    int e = fat_zero_at(v, fat_cluster_offset(v, fresh[0]), v.cluster_bytes);
    if (e == fat_ok) e = fat_flush(v);
    if (e == fat_ok) e = fat_sync(v);
    if (e == fat_ok) e = fat_set(v, d.chain.back(), fresh[0]);
    if (e != fat_ok) {
        fat_set(v, fresh[0], 0);
        return e;
    }
    if ((e = fat_flush(v))) return e;
    return fat_sync(v);
}

}  // namespace

int fat_reserve_slot(fat_volume& v, uint32_t dir, const uint8_t name[11], uint32_t& index)
{
    fat_dir_ref d;
    if (int e = fat_read_dir(v, dir, d, true)) return e;
    if (name_taken(v, dir, *d, name)) return fat_err_exists;
    index = free_slot(v, dir, *d);
    if (index == UINT32_MAX) {
        if (v.read_only) return fat_err_write_protect;
        index = static_cast<uint32_t>(d->bytes.size() / 32);
        if (int e = grow_dir(v, *d)) return e;
    }
    fat_reservation r {dir, index, {}};
    std::memcpy(r.name, name, 11);
    try {
        v.reservations.push_back(r);
    } catch (const std::bad_alloc&) {
        return fat_err_no_memory;
    }
    return fat_ok;
}

// The reserved slot's offset, with any end marker before it turned into a
// deleted entry: another new file that took an earlier slot may have been
// closed without commit, and a listing stops at the first end marker.
int fat_claim_slot(fat_volume& v, uint32_t dir, uint32_t index, uint64_t& offset)
{
    fat_dir_ref d;
    if (int e = fat_read_dir(v, dir, d)) return e;
    offset = fat_entry_offset(*d, index);
    if (offset == UINT64_MAX) return fat_err_bad_image;
    uint8_t at = d->bytes[32 * std::size_t(index)];
    if (at != 0 && at != 0xE5) return fat_err_bad_image;  // someone else wrote into our slot
    std::vector<uint32_t> ends;
    for (uint32_t i = 0; i < index; ++i)
        if (d->bytes[32 * std::size_t(i)] == 0) ends.push_back(i);
    for (uint32_t i : ends) {
        uint8_t raw[32];
        std::memcpy(raw, &d->bytes[32 * std::size_t(i)], 32);
        raw[0] = 0xE5;
        if (int e = fat_write_entry(v, fat_entry_offset(*d, i), raw)) return e;
    }
    return fat_ok;
}

void fat_release_slot(fat_volume& v, uint32_t dir, uint32_t index)
{
    for (std::size_t i = 0; i < v.reservations.size(); ++i) {
        if (v.reservations[i].dir == dir && v.reservations[i].index == index) {
            v.reservations.erase(v.reservations.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

namespace {

bool seen_before(std::vector<uint8_t>& bits, uint32_t c)
{
    uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
    bool was = bits[c / 8] & bit;
    bits[c / 8] = static_cast<uint8_t>(bits[c / 8] | bit);
    return was;
}

// Marks every cluster of the chain from first; one met before is in two
// chains. No chain is longer than the volume, so a loop ends the walk.
int mark_chain(fat_volume& v, uint32_t first, std::vector<uint8_t>& seen, std::vector<uint32_t>& shared)
{
    uint32_t steps = 0;
    for (uint32_t c = first; c != fat_end_of_chain;) {
        if (!fat_in_range(v, c) || steps++ >= v.clusters) return fat_err_bad_image;
        if (seen_before(seen, c)) shared.push_back(c);
        uint32_t next = 0;
        if (int e = fat_get(v, c, next)) return e;
        if (next == 0) return fat_err_bad_image;
        c = next;
    }
    return fat_ok;
}

// Every chain that an entry of the tree names, each directory read once: a
// directory reached a second time is a loop (or one directory under two
// names) and ends the walk, so it is bounded by the volume's clusters.
int walk_volume(fat_volume& v, std::vector<uint32_t>& shared)
{
    std::vector<uint8_t> seen;
    std::vector<uint32_t> pending {0};
    try {
        seen.assign((uint64_t(v.clusters) + 2 + 7) / 8, 0);
    } catch (const std::bad_alloc&) {
        return fat_err_no_memory;
    }
    if (v.type == 32)
        if (int e = mark_chain(v, v.root_cluster, seen, shared)) return e;
    while (!pending.empty()) {
        uint32_t dir = pending.back();
        pending.pop_back();
        // The directory in use stays cached: the walk reads past it.
        fat_dir_ref d = v.dir_cache && v.dir_cache->dir == dir ? v.dir_cache : nullptr;
        if (!d) {
            auto own = std::make_shared<fat_dir_data>();
            if (int e = load_dir(v, dir, *own)) return e;
            d = std::move(own);
        }
        if (int e = check_dir(v, dir, *d)) return e == fat_err_not_dir ? fat_err_bad_image : e;
        for (std::size_t i = 0; i + 32 <= d->bytes.size(); i += 32) {
            const uint8_t* raw = &d->bytes[i];
            if (raw[0] == 0) break;
            if (raw[0] == 0xE5 || is_long_name(raw) || (raw[11] & 0x08) || is_dot(raw)) continue;
            uint32_t c = entry_cluster(v, raw);
            if (c == 0) continue;
            bool is_dir = raw[11] & 0x10;
            if (is_dir && fat_in_range(v, c) && (seen[c / 8] >> (c % 8) & 1)) return fat_err_bad_image;
            if (int e = mark_chain(v, c, seen, shared)) return e;
            if (is_dir) pending.push_back(c);
        }
    }
    return fat_ok;
}

}  // namespace

int fat_sole_owner(fat_volume& v, const std::vector<uint32_t>& chain)
{
    if (!v.walked) {
        // What the engine does afterwards keeps the outcome true: it takes
        // only free clusters, in no chain, and frees only chains that hold
        // no shared cluster.
        std::vector<uint32_t> shared;
        int e = fat_ok;
        try {
            e = walk_volume(v, shared);
            std::sort(shared.begin(), shared.end());
            shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
        } catch (const std::bad_alloc&) {
            e = fat_err_no_memory;
        }
        if (e == fat_err_io || e == fat_err_no_memory) return e;  // another try may get through
        v.walked = true;
        v.walk_error = e;
        v.shared = std::move(shared);
    }
    if (v.walk_error) return v.walk_error;
    for (uint32_t c : chain)
        if (std::binary_search(v.shared.begin(), v.shared.end(), c)) return fat_err_bad_image;
    return fat_ok;
}
