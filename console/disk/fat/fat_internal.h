// What the FAT engine's modules share: the mounted volume, the open file,
// the image byte I/O every read and write of the image goes through, the
// FAT table cache and the directory access. Not part of the API.
#pragma once

#include "fat/fat.h"
#include "fat/fat_testing.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct fat_block {
    std::vector<uint8_t> data;
    bool dirty = false;
};

// Directories: the whole content read at once, and entries by index.
struct fat_dir_data {
    uint32_t dir = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> run_offset;  // image offset of each run of the content
    std::vector<uint32_t> run_length;
    std::vector<uint32_t> chain;       // empty for the fixed root
};
using fat_dir_ref = std::shared_ptr<const fat_dir_data>;

struct fat_reservation {
    uint32_t dir, index;
    uint8_t name[11];
};

struct fat_volume {
    int fd = -1;
    bool read_only = false;
    uint64_t base = 0;        // the volume's first byte in the image file
    uint64_t limit = 0;       // the volume's length in bytes (within the image)
    uint32_t sector_bytes = 0, cluster_sectors = 0, cluster_bytes = 0;
    uint32_t reserved = 0, fat_count = 0, fat_sectors = 0;
    uint32_t root_entries = 0, root_sector = 0, root_sectors = 0, data_sector = 0;
    uint32_t clusters = 0;    // data clusters: numbers 2 .. clusters + 1
    int type = 0;             // 12, 16, 32
    uint32_t root_cluster = 0;  // FAT32
    uint32_t fsinfo_sector = 0;  // FAT32, 0 when missing or not valid
    bool fsinfo_marked = false;  // free count written as unknown
    bool fat_changed = false;
    uint32_t next_free = 2;
    uint32_t block_bytes = 0;  // FAT cache unit
    std::unordered_map<uint32_t, fat_block> cache;
    uint32_t last_block = UINT32_MAX;  // the block looked up last, and where it is in cache
    fat_block* last = nullptr;
    bool unsynced = false;             // written since the last sync
    // The directory read last, as the disk holds it: our lock keeps other
    // writers out, our own writes go through to it, and a change of its
    // chain drops it.
    std::shared_ptr<fat_dir_data> dir_cache;
    // The walk of the whole tree, made once before the first chain is freed:
    // its outcome, and the clusters it found in more than one chain.
    bool walked = false;
    int walk_error = fat_ok;
    std::vector<uint32_t> shared;
    std::vector<uint8_t> pointed;  // one bit per cluster: some FAT entry names it (built on demand)
    bool pointed_built = false;
    std::vector<fat_reservation> reservations;
    std::vector<fat_file*> files;
};

struct fat_file {
    fat_volume* v = nullptr;
    bool writable = false;
    bool is_new = false;        // no entry yet: the slot is reserved
    uint32_t dir = 0, index = 0;
    uint8_t name[11] {};
    uint8_t attrib = 0;
    uint32_t old_first = 0, old_size = 0;  // what the entry holds on the disk
    std::vector<uint32_t> old_chain;
    std::vector<uint32_t> chain;  // the content's clusters now
    bool chain_new = false;       // chain is not the entry's: freed at close without commit
    uint32_t size = 0;
    uint16_t time = 0, date = 0;
    bool stamp_set = false, written = false, changed = false;
};

// Image bytes at a volume offset. Past the volume's end is
// fat_err_bad_image; a refused read or write fat_err_io.
int fat_read_at(fat_volume& v, uint64_t offset, void* buffer, std::size_t n);
int fat_write_at(fat_volume& v, uint64_t offset, const void* buffer, std::size_t n);
int fat_zero_at(fat_volume& v, uint64_t offset, std::size_t n);
int fat_sync(fat_volume& v);

inline uint16_t fat_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t fat_get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline void fat_put16(uint8_t* p, uint32_t x) { p[0] = static_cast<uint8_t>(x); p[1] = static_cast<uint8_t>(x >> 8); }
inline void fat_put32(uint8_t* p, uint32_t x) { fat_put16(p, x); fat_put16(p + 2, x >> 16); }

inline uint64_t fat_cluster_offset(const fat_volume& v, uint32_t c)
{
    return (static_cast<uint64_t>(v.data_sector) + static_cast<uint64_t>(c - 2) * v.cluster_sectors) * v.sector_bytes;
}
inline bool fat_in_range(const fat_volume& v, uint32_t c) { return c >= 2 && c <= v.clusters + 1; }

// The FAT table, through a lazy cache of FAT 1 that writes back to every copy.
constexpr uint32_t fat_end_of_chain = 0xFFFFFFFF;
int fat_get(fat_volume& v, uint32_t c, uint32_t& next);  // next: 0 free, a cluster, or fat_end_of_chain; a bad-cluster mark is fat_err_bad_image
int fat_set(fat_volume& v, uint32_t c, uint32_t next);   // next: 0, a cluster, or fat_end_of_chain
int fat_flush(fat_volume& v);                            // dirty blocks to FAT 1, then to the others
int fat_chain(fat_volume& v, uint32_t first, std::vector<uint32_t>& out);  // checked whole
// count free clusters, linked after last (0: a new chain), appended to chain.
// On failure nothing is taken.
int fat_alloc(fat_volume& v, uint32_t count, std::vector<uint32_t>& chain);
int fat_free_chain(fat_volume& v, const std::vector<uint32_t>& chain, std::size_t from);
int fat_count_free(fat_volume& v, uint32_t& free);
int fat_mark_fsinfo(fat_volume& v);  // the FAT32 free count marked unknown, once, before a FAT changes
int fat_pointed_at(fat_volume& v, uint32_t c, bool& pointed);
// fat_ok when no entry of the volume but the one holding chain starts in
// or runs through it, so that freeing it cannot cut another file; the
// volume is walked once, at the first call.
int fat_sole_owner(fat_volume& v, const std::vector<uint32_t>& chain);

// The content of a directory, checked when check is set: "." names
// itself, no subdirectory points back at itself, its parent or the root.
int fat_read_dir(fat_volume& v, uint32_t dir, fat_dir_ref& out, bool check = false);
void fat_drop_dir_cache(fat_volume& v);
// Our own write of image bytes, carried into the cached directory.
void fat_dir_written(fat_volume& v, uint64_t offset, const void* buffer, std::size_t n);
uint64_t fat_entry_offset(const fat_dir_data& d, uint32_t index);
void fat_entry_of(const fat_volume& v, const uint8_t* raw, uint32_t dir, uint32_t index, fat_dirent& out);
int fat_write_entry(fat_volume& v, uint64_t offset, const uint8_t raw[32]);  // by one sector write
int fat_reserve_slot(fat_volume& v, uint32_t dir, const uint8_t name[11], uint32_t& index);
int fat_claim_slot(fat_volume& v, uint32_t dir, uint32_t index, uint64_t& offset);
void fat_release_slot(fat_volume& v, uint32_t dir, uint32_t index);
bool fat_stored_name(const char* name, uint8_t out[11]);

// Run contiguous clusters chain[i .. ] as far as count allows: the number of clusters in the run.
std::size_t fat_run(const std::vector<uint32_t>& chain, std::size_t i, std::size_t count);
