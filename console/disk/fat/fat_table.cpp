// The file allocation table: entries read through a lazy cache of FAT 1 in
// blocks, written back to FAT 1 and then to every other copy so the copies
// stay equal. Chains are checked whole before use; the reserved entries 0
// and 1 are never written.
#include "fat_internal.h"

#include <algorithm>
#include <new>

namespace {

// Compared with the size of the whole cache, dirty blocks included. A trim drops only clean
// blocks, so between flushes the cache can grow past this.
constexpr std::size_t clean_block_limit = 512;  // clean blocks kept before the cache is trimmed

uint64_t fat_bytes(const fat_volume& v) { return uint64_t(v.fat_sectors) * v.sector_bytes; }

// Hands out a pointer into the cache. It survives later insertions, because unordered_map never
// moves its elements, but a later call may trim a clean block and leave the pointer dangling.
int load_block(fat_volume& v, uint32_t n, fat_block*& out)
{
    if (v.last && v.last_block == n) {  // a chain's next entry is mostly in the block of the one before
        out = v.last;
        return fat_ok;
    }
    auto it = v.cache.find(n);
    if (it != v.cache.end()) {
        out = v.last = &it->second;
        v.last_block = n;
        return fat_ok;
    }
    if (v.cache.size() > clean_block_limit) {
        // The remembered block may be among those erased. Cleared here, it also stays null if the
        // read below fails.
        v.last = nullptr;
        for (auto i = v.cache.begin(); i != v.cache.end();) i = i->second.dirty ? std::next(i) : v.cache.erase(i);
    }
    uint64_t at = uint64_t(n) * v.block_bytes, total = fat_bytes(v);
    // The last block is cut to the table's end: a table of 9 sectors of 512 bytes gives one block
    // of 4608 bytes, not 16384.
    std::size_t len = static_cast<std::size_t>(total - at < v.block_bytes ? total - at : v.block_bytes);
    fat_block b;
    b.data.resize(len);
    if (int e = fat_read_at(v, uint64_t(v.reserved) * v.sector_bytes + at, b.data.data(), len)) return e;
    // Inserted only after the read succeeded, so a failed read leaves no empty block behind.
    out = v.last = &v.cache.emplace(n, std::move(b)).first->second;
    v.last_block = n;
    return fat_ok;
}

int byte_at(fat_volume& v, uint64_t off, uint8_t*& p, bool write)
{
    fat_block* b = nullptr;
    if (int e = load_block(v, static_cast<uint32_t>(off / v.block_bytes), b)) return e;
    // Marked before the caller changes the byte, which also keeps a trim from erasing the block
    // while the caller holds p.
    if (write) b->dirty = true;
    p = &b->data[off % v.block_bytes];
    return fat_ok;
}

// The raw entry value and, for the writer, where its bytes are.
int raw_get(fat_volume& v, uint32_t c, uint32_t& raw)
{
    uint8_t *p = nullptr, *q = nullptr;
    if (v.type == 12) {
        // Two entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits of
        // bytes 6 and 7; cluster 5 starts at byte 7 and takes the high 12 bits of bytes 7 and 8.
        uint64_t off = uint64_t(c) * 3 / 2;
        if (int e = byte_at(v, off, p, false)) return e;
        // Copied out before the second lookup, which may load another block and trim this one:
        // with 16384-byte blocks, cluster 10922 has its bytes at 16383 and 16384.
        uint32_t lo = *p;
        if (int e = byte_at(v, off + 1, q, false)) return e;
        uint32_t w = lo | uint32_t(*q) << 8;
        raw = c & 1 ? w >> 4 : w & 0xFFF;
        return fat_ok;
    }
    uint64_t off = uint64_t(c) * (v.type / 8);
    if (int e = byte_at(v, off, p, false)) return e;  // blocks hold whole entries of 16 and 32 bits
    raw = v.type == 16 ? fat_get16(p) : fat_get32(p) & 0x0FFFFFFF;
    return fat_ok;
}

void bit_set(std::vector<uint8_t>& bits, uint32_t c, bool on)
{
    if (c / 8 >= bits.size()) return;
    if (on) bits[c / 8] = static_cast<uint8_t>(bits[c / 8] | 1u << (c % 8));
    else bits[c / 8] = static_cast<uint8_t>(bits[c / 8] & ~(1u << (c % 8)));
}

int raw_set(fat_volume& v, uint32_t c, uint32_t raw)
{
    uint8_t *p = nullptr, *q = nullptr;
    if (v.type == 12) {
        uint64_t off = uint64_t(c) * 3 / 2;
        if (int e = byte_at(v, off, p, true)) return e;
        // The neighbour's half of the shared byte is kept. Storing 0xABC for cluster 5 puts C in
        // the high half of byte 7 and 0xAB in byte 8.
        if (c & 1) *p = static_cast<uint8_t>((*p & 0x0F) | (raw << 4 & 0xF0));
        else *p = static_cast<uint8_t>(raw);
        if (int e = byte_at(v, off + 1, q, true)) return e;
        if (c & 1) *q = static_cast<uint8_t>(raw >> 4);
        else *q = static_cast<uint8_t>((*q & 0xF0) | (raw >> 8 & 0x0F));
        return fat_ok;
    }
    uint64_t off = uint64_t(c) * (v.type / 8);
    if (int e = byte_at(v, off, p, true)) return e;
    if (v.type == 16) fat_put16(p, raw);
    else fat_put32(p, (fat_get32(p) & 0xF0000000) | (raw & 0x0FFFFFFF));  // the top four bits are kept as they are
    return fat_ok;
}

// Calls each(c, raw) for every data cluster in order, a block at a time
// where entries never straddle blocks (16 and 32 bits), else one by one.
template <typename Each>
int scan_table(fat_volume& v, Each each)
{
    uint32_t last = v.clusters + 1;
    if (v.type == 12) {
        for (uint32_t c = 2; c <= last; ++c) {
            uint32_t raw = 0;
            if (int e = raw_get(v, c, raw)) return e;
            each(c, raw);
        }
        return fat_ok;
    }
    uint32_t width = static_cast<uint32_t>(v.type / 8), per_block = v.block_bytes / width;
    for (uint32_t c = 2; c <= last;) {
        fat_block* b = nullptr;
        if (int e = load_block(v, c / per_block, b)) return e;
        // The last entry of this block, or of the table if that comes first. With 8192 entries of
        // 16 bits to a block, the first pass covers 2 to 8191 and the next starts at 8192.
        uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(last, uint64_t(c / per_block + 1) * per_block - 1));
        // Since p points straight into the cached block, each must not look up other table blocks.
        const uint8_t* p = b->data.data() + std::size_t(c % per_block) * width;
        if (v.type == 16) {
            for (; c <= end; ++c, p += 2) each(c, uint32_t(fat_get16(p)));
        } else {
            for (; c <= end; ++c, p += 4) each(c, fat_get32(p) & 0x0FFFFFFF);
        }
    }
    return fat_ok;
}

uint32_t eoc_mark(const fat_volume& v) { return v.type == 12 ? 0xFFF : v.type == 16 ? 0xFFFF : 0x0FFFFFFF; }

}  // namespace

int fat_get(fat_volume& v, uint32_t c, uint32_t& next)
{
    if (!fat_in_range(v, c)) return fat_err_bad_image;
    uint32_t raw = 0;
    if (int e = raw_get(v, c, raw)) return e;
    // On FAT12, 0xFF8 to 0xFFF end a chain, while 0xFF7 and the value 1 are errors. Other values
    // pass without a range check, which fat_chain makes before it follows them.
    uint32_t bad = eoc_mark(v) - 8;  // 0xFF7 and its wider forms
    if (raw > bad) next = fat_end_of_chain;
    else if (raw == bad || raw == 1) return fat_err_bad_image;
    else next = raw;
    return fat_ok;
}

int fat_set(fat_volume& v, uint32_t c, uint32_t next)
{
    if (v.read_only) return fat_err_write_protect;
    if (!fat_in_range(v, c)) return fat_err_bad_image;
    // Has to come before the table changes, so that the stored free count is already unknown by
    // then.
    if (int e = fat_mark_fsinfo(v)) return e;
    if (v.pointed_built) {
        // The old link is read before raw_set overwrites it, to move the bit from the cluster it
        // named to the new one.
        uint32_t old = 0;
        if (raw_get(v, c, old) == fat_ok && fat_in_range(v, old)) bit_set(v.pointed, old, false);
        if (fat_in_range(v, next)) bit_set(v.pointed, next, true);
    }
    v.fat_changed = true;
    // Changes the cache only; the image gets it at the next fat_flush.
    return raw_set(v, c, next == fat_end_of_chain ? eoc_mark(v) : next);
}

int fat_flush(fat_volume& v)
{
    if (v.read_only) return fat_ok;
    uint64_t start = uint64_t(v.reserved) * v.sector_bytes;
    // The outer loop goes over the copies, so FAT 1 has all its dirty blocks written before the
    // second copy is begun.
    for (uint32_t copy = 0; copy < v.fat_count; ++copy) {
        for (auto& [n, b] : v.cache) {
            if (!b.dirty) continue;
            uint64_t at = start + uint64_t(copy) * fat_bytes(v) + uint64_t(n) * v.block_bytes;
            if (int e = fat_write_at(v, at, b.data.data(), b.data.size())) return e;
        }
    }
    // Cleared only once every copy is written. After an error all blocks stay dirty, and another
    // flush writes them again.
    for (auto& entry : v.cache) entry.second.dirty = false;
    return fat_ok;
}

int fat_chain(fat_volume& v, uint32_t first, std::vector<uint32_t>& out)
{
    out.clear();
    for (uint32_t c = first; c != fat_end_of_chain;) {
        // A chain without repeats has at most v.clusters members, so one more proves a loop. A
        // first cluster of 0 fails here too, so an empty file's chain must not be asked for.
        if (!fat_in_range(v, c) || out.size() >= v.clusters) return fat_err_bad_image;  // out of range, or a loop
        out.push_back(c);
        uint32_t next = 0;
        if (int e = fat_get(v, c, next)) return e;
        if (next == 0) return fat_err_bad_image;  // runs into a free cluster
        c = next;
    }
    return fat_ok;
}

int fat_alloc(fat_volume& v, uint32_t count, std::vector<uint32_t>& chain)
{
    if (v.read_only) return fat_err_write_protect;
    std::size_t had = chain.size();
    // Frees what this call appended and makes the old last cluster the end again, then cuts the
    // vector to its old length.
    auto undo = [&](int e) {
        fat_free_chain(v, chain, had);
        chain.resize(had);
        return e;
    };
    uint32_t c = chain.empty() ? v.next_free : chain.back() + 1;  // after the chain's end, for one contiguous run
    // Wraps from the last cluster to 2 and probes each cluster at most once; seen reaching
    // v.clusters means too few were free.
    for (uint32_t seen = 0; chain.size() - had < count; ++seen, ++c) {
        if (seen >= v.clusters) return undo(fat_err_disk_full);
        if (!fat_in_range(v, c)) c = 2;
        uint32_t raw = 1;
        if (int e = raw_get(v, c, raw)) return undo(e);
        if (raw != 0) continue;
        // Marked as the end before the previous cluster links to it, which makes it taken and
        // keeps the chain terminated.
        int e = fat_set(v, c, fat_end_of_chain);
        if (e == fat_ok && !chain.empty()) e = fat_set(v, chain.back(), c);
        if (e != fat_ok) {
            // Not yet in chain, so undo would miss it.
            fat_set(v, c, 0);
            return undo(e);
        }
        chain.push_back(c);
        // The search for the next new chain starts here, and fat_unmount writes it as the FSInfo
        // hint.
        v.next_free = c;
    }
    return fat_ok;
}

// Keeps the first from clusters and frees the rest: for 5, 6, 9 and from 1, cluster 5 becomes the
// end while 6 and 9 become 0. An error does not stop the loop; the first one is returned.
int fat_free_chain(fat_volume& v, const std::vector<uint32_t>& chain, std::size_t from)
{
    fat_drop_dir_cache(v);  // the chain may be a directory's, in a damaged volume
    int first_error = fat_ok;
    if (from > 0 && from <= chain.size()) first_error = fat_set(v, chain[from - 1], fat_end_of_chain);
    for (std::size_t i = from; i < chain.size(); ++i) {
        int e = fat_set(v, chain[i], 0);
        if (first_error == fat_ok) first_error = e;
    }
    return first_error;
}

int fat_count_free(fat_volume& v, uint32_t& free)
{
    uint32_t n = 0;
    int e = scan_table(v, [&n](uint32_t, uint32_t raw) { n += raw == 0; });
    // Set even when the scan fails, and then only a partial count, so callers must look at the
    // result first.
    free = n;
    return e;
}

int fat_pointed_at(fat_volume& v, uint32_t c, bool& pointed)
{
    if (!v.pointed_built) {
        try {
            // One bit for each number from 0 to clusters + 1, rounded up to bytes: 100 clusters
            // need 102 bits, so 13 bytes.
            v.pointed.assign((uint64_t(v.clusters) + 2 + 7) / 8, 0);
        } catch (const std::bad_alloc&) {
            return fat_err_no_memory;
        }
        if (int e = scan_table(v, [&v](uint32_t, uint32_t raw) {
                if (fat_in_range(v, raw)) bit_set(v.pointed, raw, true);
            }))
            return e;
        // Set only after a full scan. A failed one is started over from zeros at the next call;
        // from here on fat_set keeps the bits current.
        v.pointed_built = true;
    }
    // Cluster 10 is bit 2 of byte 1. The caller must pass a cluster within the volume.
    pointed = (v.pointed[c / 8] >> (c % 8)) & 1;
    return fat_ok;
}

std::size_t fat_run(const std::vector<uint32_t>& chain, std::size_t i, std::size_t count)
{
    // The cluster at i counts without a test, so i must be a valid index and the result is at
    // least 1. For 5, 6, 7, 9 from index 0 with count 4 it is 3.
    std::size_t n = 1;
    while (n < count && i + n < chain.size() && chain[i + n] == chain[i] + n) ++n;
    return n;
}
