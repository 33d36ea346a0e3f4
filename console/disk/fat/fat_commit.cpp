// Making a file durable, in the one order that an interruption at any
// moment cannot turn into a cross-link, a chain running into free clusters
// or a size beyond its chain: the content and its new chain first (every
// FAT copy), a sync; the directory entry switched by one sector write, a
// sync; the old chain freed, a sync. Cut anywhere, the entry names either
// the old chain whole or the new one whole; the rest is lost clusters.
#include "fat_internal.h"

#include <cstring>
#include <ctime>

namespace {

// The 32 bytes of the entry as the disk holds it now, checked to be the
// one this file opened: same name, same first cluster.
int read_entry(fat_file& f, uint8_t raw[32], uint64_t& offset)
{
    fat_volume& v = *f.v;
    if (f.is_new) {
        if (int e = fat_claim_slot(v, f.dir, f.index, offset)) return e;
        std::memset(raw, 0, 32);
        std::memcpy(raw, f.name, 11);
        raw[11] = 0x20;
        return fat_ok;
    }
    fat_dir_ref d;
    if (int e = fat_read_dir(v, f.dir, d)) return e;
    offset = fat_entry_offset(*d, f.index);
    if (offset == UINT64_MAX) return fat_err_bad_image;
    std::memcpy(raw, &d->bytes[32 * std::size_t(f.index)], 32);
    fat_dirent now {};
    fat_entry_of(v, raw, f.dir, f.index, now);
    if (std::memcmp(raw, f.name, 11) != 0 || now.cluster != f.old_first) return fat_err_bad_image;
    return fat_ok;
}

void fill_entry(fat_file& f, uint8_t raw[32])
{
    uint32_t first = f.chain.empty() ? 0 : f.chain[0];
    if (!f.stamp_set && (f.written || f.is_new)) fat_stamp_of_time(std::time(nullptr), f.time, f.date);
    if (f.written || f.is_new) raw[11] = static_cast<uint8_t>(raw[11] | 0x20);
    if (f.is_new) {
        fat_put16(raw + 14, f.time);  // created now too
        fat_put16(raw + 16, f.date);
        fat_put16(raw + 18, f.date);
    }
    fat_put16(raw + 20, f.v->type == 32 ? first >> 16 : 0);
    fat_put16(raw + 22, f.time);
    fat_put16(raw + 24, f.date);
    fat_put16(raw + 26, first & 0xFFFF);
    fat_put32(raw + 28, f.size);
}

void committed(fat_file& f, const uint8_t raw[32])
{
    if (f.is_new) fat_release_slot(*f.v, f.dir, f.index);
    f.is_new = f.chain_new = f.changed = f.written = f.stamp_set = false;
    f.old_chain = f.chain;
    f.old_first = f.chain.empty() ? 0 : f.chain[0];
    f.old_size = f.size;
    f.attrib = raw[11];
}

}  // namespace

int fat_commit(fat_file& f)
{
    fat_volume& v = *f.v;
    if (!f.writable || (!f.changed && !f.stamp_set && !f.is_new)) return fat_ok;
    uint8_t raw[32];
    uint64_t offset = 0;
    if (int e = read_entry(f, raw, offset)) return e;
    if (int e = fat_flush(v)) return e;
    if (int e = fat_sync(v)) return e;
    fill_entry(f, raw);
    if (int e = fat_write_entry(v, offset, raw)) return e;
    if (int e = fat_sync(v)) return e;
    bool free_old = f.chain_new && !f.old_chain.empty();
    std::vector<uint32_t> old = std::move(f.old_chain);
    committed(f, raw);
    if (!free_old) return fat_ok;
    if (int e = fat_free_chain(v, old, 0)) return e;
    if (int e = fat_flush(v)) return e;
    return fat_sync(v);
}
