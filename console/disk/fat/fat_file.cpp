// Open files: content read and written through the cluster chain a run of
// contiguous clusters at a time. A rewrite, a new file, and an update that
// must grow past its clusters or lose some of them write into a whole new
// chain that no entry names until fat_commit switches the entry over; the
// old chain is freed only after that switch is on the disk. A file is
// opened for writing only when its chain is its own alone in the volume.
#include "fat_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

uint32_t clusters_for(const fat_volume& v, uint64_t bytes)
{
    return static_cast<uint32_t>((bytes + v.cluster_bytes - 1) / v.cluster_bytes);
}

// Reads or writes (zeros when data is null) bytes of the content.
int transfer(fat_file& f, uint64_t off, uint8_t* in, const uint8_t* out, std::size_t n)
{
    fat_volume& v = *f.v;
    while (n > 0) {
        std::size_t ci = static_cast<std::size_t>(off / v.cluster_bytes), within = static_cast<std::size_t>(off % v.cluster_bytes);
        if (ci >= f.chain.size()) return fat_err_bad_image;
        std::size_t want = (within + n + v.cluster_bytes - 1) / v.cluster_bytes;
        std::size_t run = fat_run(f.chain, ci, want);
        std::size_t k = std::min(n, run * v.cluster_bytes - within);
        uint64_t at = fat_cluster_offset(v, f.chain[ci]) + within;
        int e = in ? fat_read_at(v, at, in, k) : out ? fat_write_at(v, at, out, k) : fat_zero_at(v, at, k);
        if (e) return e;
        if (in) in += k;
        if (out) out += k;
        off += k;
        n -= k;
    }
    return fat_ok;
}

// Moves the content to a new chain of count clusters, keeping its first
// keep bytes; the entry's chain stays untouched on the disk.
int switch_chain(fat_file& f, uint32_t count, uint32_t keep)
{
    fat_volume& v = *f.v;
    std::vector<uint32_t> fresh;
    if (int e = fat_alloc(v, count, fresh)) return e;
    std::vector<uint8_t> buf;
    try {
        buf.resize(std::max<std::size_t>(v.cluster_bytes, 65536));
    } catch (const std::bad_alloc&) {
        fat_free_chain(v, fresh, 0);
        return fat_err_no_memory;
    }
    std::vector<uint32_t> old = f.chain;
    int e = fat_ok;
    for (uint32_t at = 0; at < keep && e == fat_ok;) {
        std::size_t k = std::min<std::size_t>(buf.size(), keep - at);
        f.chain = old;
        e = transfer(f, at, buf.data(), nullptr, k);
        f.chain = fresh;
        if (e == fat_ok) e = transfer(f, at, nullptr, buf.data(), k);
        at += static_cast<uint32_t>(k);
    }
    if (e != fat_ok) {
        fat_free_chain(v, fresh, 0);
        f.chain = old;
        return e;
    }
    f.chain = std::move(fresh);
    f.chain_new = true;
    return fat_ok;
}

// Room for bytes of content; all or nothing.
int ensure_room(fat_file& f, uint64_t bytes)
{
    uint32_t need = clusters_for(*f.v, bytes);
    if (need <= f.chain.size()) return fat_ok;
    if (!f.chain_new) return switch_chain(f, need, f.size);
    return fat_alloc(*f.v, static_cast<uint32_t>(need - f.chain.size()), f.chain);
}

bool other_writer(const fat_volume& v, uint32_t dir, uint32_t index)
{
    for (const fat_file* g : v.files)
        if (g->writable && !g->is_new && g->dir == dir && g->index == index) return true;
    return false;
}

// The entry as it is on the disk now, checked against what the caller holds.
int current_entry(fat_volume& v, uint32_t dir, uint32_t index, const char* name, fat_dir_ref& d, const uint8_t*& raw)
{
    if (int e = fat_read_dir(v, dir, d)) return e;
    if (index >= d->bytes.size() / 32) return fat_err_not_found;
    raw = &d->bytes[32 * std::size_t(index)];
    if (raw[0] == 0 || raw[0] == 0xE5 || (raw[11] & 0x3F) == 0x0F) return fat_err_not_found;
    for (uint32_t i = 0; i < index; ++i)
        if (d->bytes[32 * std::size_t(i)] == 0) return fat_err_not_found;  // past the end marker
    fat_dirent now {};
    fat_entry_of(v, raw, dir, index, now);
    return std::strcmp(now.name, name) == 0 ? fat_ok : fat_err_not_found;
}

// The start shared with a sibling entry or reached from another chain is a cross-link.
int check_start(fat_volume& v, const fat_dir_data& d, uint32_t index, uint32_t first)
{
    if (first == 0) return fat_ok;
    bool pointed = false;
    if (int e = fat_pointed_at(v, first, pointed)) return e;
    if (pointed) return fat_err_bad_image;
    for (uint32_t i = 0; i < d.bytes.size() / 32; ++i) {
        const uint8_t* raw = &d.bytes[32 * std::size_t(i)];
        if (raw[0] == 0) break;
        if (i == index || raw[0] == 0xE5 || raw[0] == '.' || (raw[11] & 0x3F) == 0x0F || (raw[11] & 0x08)) continue;
        fat_dirent other {};
        fat_entry_of(v, raw, 0, i, other);
        if (other.cluster == first) return fat_err_bad_image;
    }
    return fat_ok;
}

int load_file(fat_volume& v, const fat_dirent& e, fat_open_mode mode, fat_file& f)
{
    fat_dir_ref d;
    const uint8_t* raw = nullptr;
    if (int err = current_entry(v, e.dir, e.index, e.name, d, raw)) return err;
    fat_dirent now {};
    fat_entry_of(v, raw, e.dir, e.index, now);
    if (now.attrib & 0x10) return fat_err_is_dir;
    if ((now.attrib & 0x08) || (mode != fat_read && (now.attrib & 0x01))) return fat_err_access;
    if (mode != fat_read && other_writer(v, e.dir, e.index)) return fat_err_busy;
    if (now.cluster == 0 && now.size != 0) return fat_err_bad_image;
    if (now.cluster != 0)
        if (int err = fat_chain(v, now.cluster, f.old_chain)) return err;
    if (now.size > uint64_t(f.old_chain.size()) * v.cluster_bytes) return fat_err_bad_image;
    if (int err = check_start(v, *d, e.index, now.cluster)) return err;
    // A writer changes its chain in place or frees it at commit: no other
    // entry anywhere may hold a part of it.
    if (mode != fat_read && !f.old_chain.empty())
        if (int err = fat_sole_owner(v, f.old_chain)) return err;
    f.v = &v;
    f.writable = mode != fat_read;
    f.dir = e.dir;
    f.index = e.index;
    std::memcpy(f.name, raw, 11);
    f.attrib = now.attrib;
    f.old_first = now.cluster;
    f.old_size = now.size;
    f.time = now.time;
    f.date = now.date;
    if (mode == fat_rewrite) {
        f.chain_new = true;
        f.changed = f.written = true;
    } else {
        f.chain = f.old_chain;
        f.size = now.size;
    }
    return fat_ok;
}

int add_file(fat_volume& v, fat_file* f, fat_file*& out)
{
    try {
        v.files.push_back(f);
    } catch (const std::bad_alloc&) {
        delete f;
        return fat_err_no_memory;
    }
    out = f;
    return fat_ok;
}

}  // namespace

int fat_open(fat_volume& v, const fat_dirent& e, fat_open_mode mode, fat_file*& out)
{
    out = nullptr;
    if (mode != fat_read && mode != fat_update && mode != fat_rewrite) return fat_err_access;
    if (mode != fat_read && v.read_only) return fat_err_write_protect;
    auto* f = new (std::nothrow) fat_file;
    if (!f) return fat_err_no_memory;
    if (int err = load_file(v, e, mode, *f)) {
        delete f;
        return err;
    }
    return add_file(v, f, out);
}

int fat_create(fat_volume& v, uint32_t dir, const char* name, fat_file*& out)
{
    out = nullptr;
    uint8_t stored[11];
    if (!name || !fat_stored_name(name, stored)) return fat_err_bad_name;
    if (v.read_only) return fat_err_write_protect;
    auto* f = new (std::nothrow) fat_file;
    if (!f) return fat_err_no_memory;
    uint32_t index = 0;
    if (int e = fat_reserve_slot(v, dir, stored, index)) {
        delete f;
        return e;
    }
    f->v = &v;
    f->writable = f->is_new = f->chain_new = f->changed = true;
    f->dir = dir;
    f->index = index;
    std::memcpy(f->name, stored, 11);
    f->attrib = 0x20;
    return add_file(v, f, out);
}

int fat_pread(fat_file& f, uint32_t offset, void* buffer, std::size_t n, std::size_t& got)
{
    got = 0;
    if (offset >= f.size || n == 0) return fat_ok;
    std::size_t k = std::min<std::size_t>(n, f.size - offset);
    if (int e = transfer(f, offset, static_cast<uint8_t*>(buffer), nullptr, k)) return e;
    got = k;
    return fat_ok;
}

int fat_pwrite(fat_file& f, uint32_t offset, const void* buffer, std::size_t n)
{
    if (!f.writable) return fat_err_access;
    if (n == 0) return fat_ok;
    uint64_t end = uint64_t(offset) + n;
    if (end > 0xFFFFFFFFu) return fat_err_disk_full;
    if (int e = ensure_room(f, std::max<uint64_t>(end, f.size))) return e;
    f.changed = f.written = true;
    if (offset > f.size)
        if (int e = transfer(f, f.size, nullptr, nullptr, offset - f.size)) return e;
    if (int e = transfer(f, offset, nullptr, static_cast<const uint8_t*>(buffer), n)) return e;
    f.size = std::max(f.size, static_cast<uint32_t>(end));
    return fat_ok;
}

int fat_set_size(fat_file& f, uint32_t size)
{
    if (!f.writable) return fat_err_access;
    if (size == f.size) return fat_ok;
    uint32_t need = clusters_for(*f.v, size);
    if (size > f.size) {
        if (int e = ensure_room(f, size)) return e;
        if (int e = transfer(f, f.size, nullptr, nullptr, size - f.size)) return e;
    } else if (need < f.chain.size() && f.chain_new) {
        if (int e = fat_free_chain(*f.v, f.chain, need)) return e;
        f.chain.resize(need);
    } else if (need < f.chain.size()) {
        if (int e = switch_chain(f, need, size)) return e;
    }
    f.size = size;
    f.changed = f.written = true;
    return fat_ok;
}

uint32_t fat_size(const fat_file& f) { return f.size; }

void fat_get_stamp(const fat_file& f, uint16_t& time, uint16_t& date)
{
    time = f.time;
    date = f.date;
}

void fat_set_stamp(fat_file& f, uint16_t time, uint16_t date)
{
    f.time = time;
    f.date = date;
    f.stamp_set = true;
}

void fat_close(fat_file* f)
{
    if (!f) return;
    fat_volume& v = *f->v;
    if (f->chain_new && !f->chain.empty()) {
        fat_free_chain(v, f->chain, 0);
        fat_flush(v);  // unreferenced clusters: no sync needed, at worst they stay lost
    }
    if (f->is_new) fat_release_slot(v, f->dir, f->index);
    v.files.erase(std::remove(v.files.begin(), v.files.end(), f), v.files.end());
    delete f;
}
