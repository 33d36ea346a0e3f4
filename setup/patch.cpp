// The marker search. Both keys begin with "Morvel " in practice, and a
// program file has the letter M far more often than M followed six bytes
// later by a blank. So the scan takes 16 start positions at a time and
// keeps those whose first byte is the keys' first byte and whose seventh
// byte is one of the keys' seventh bytes; 8 bytes are compared only at
// those occurrences of the first byte. The last few positions of a block
// go through memchr, one occurrence at a time.

#include "setup/patch.h"

#include <algorithm>
#include <cstring>

namespace {

using bytes16 = uint8_t __attribute__((vector_size(16)));
constexpr std::size_t lane_count = 16;
constexpr std::size_t seventh = 6;  // offset of the byte the wide scan also tests

bool key_at(const uint8_t* p, const marker_keys& keys)
{
    return std::memcmp(p, keys.colour, marker_length) == 0 || std::memcmp(p, keys.mono, marker_length) == 0;
}

bytes16 load(const uint8_t* p)
{
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bytes16 splat(char c)
{
    bytes16 v;
    std::memset(&v, c, sizeof v);
    return v;
}

}  // namespace

long marker_find(const uint8_t* block, std::size_t count, const marker_keys& keys)
{
    if (count < marker_length) return -1;
    const std::size_t starts = count - marker_length + 1;  // positions with 8 bytes inside
    const bytes16 first = splat(keys.colour[0]);
    const bytes16 seventh_colour = splat(keys.colour[seventh]);
    const bytes16 seventh_mono = splat(keys.mono[seventh]);

    // 16 starts at a time while all 16 are starts (so their seventh bytes
    // lie inside the count too).
    std::size_t at = 0;
    for (; at + lane_count <= starts; at += lane_count) {
        const bytes16 b7 = load(block + at + seventh);
        const auto hits = (load(block + at) == first) & ((b7 == seventh_colour) | (b7 == seventh_mono));
        uint64_t half[2];
        std::memcpy(half, &hits, sizeof half);
        if ((half[0] | half[1]) == 0) continue;
        for (std::size_t lane = 0; lane < lane_count; ++lane)
            if (hits[lane] && key_at(block + at + lane, keys)) return static_cast<long>(at + lane);
    }

    const int first_byte = static_cast<uint8_t>(keys.colour[0]);
    while (at < starts) {
        const void* hit = std::memchr(block + at, first_byte, starts - at);
        if (!hit) return -1;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - block);
        if (key_at(block + at, keys)) return static_cast<long>(at);
        ++at;
    }
    return -1;
}

patch_outcome patch_marker(fs_file* f, const marker_keys& keys, char letter)
{
    const int handle = fs_handle(f);
    uint16_t time = 0, date = 0;
    const bool stamp_known = fs_get_stamp(handle, time, date) == 0;

    // The scan ends at the length the file had when it was opened: a
    // device reads on for ever, and a file that grows meanwhile is not
    // chased.
    const long origin = fs_tell(f);
    long length = -1;
    if (fs_seek(f, 0, fs_seek_end) == 0) length = fs_tell(f);
    if (origin < 0 || fs_seek(f, origin, fs_seek_set) != 0 || length < 0) return patch_not_found;

    uint8_t block[patch_block_size];
    for (;;) {
        long start = fs_tell(f);
        if (start >= length) return patch_not_found;
        const long left = length - start;
        const auto want = static_cast<std::size_t>(std::min(left, static_cast<long>(patch_block_read)));
        std::size_t count = fs_read(block, 1, want, f);
        if (count == 0) return patch_not_found;
        long at = marker_find(block, count, keys);
        if (at < 0) continue;

        block[at + static_cast<long>(marker_letter_offset)] = static_cast<uint8_t>(letter);
        // The flush puts the block on the disk before the stamp is set, so
        // that the close has nothing left to write over it.
        if (fs_seek(f, start, fs_seek_set) != 0 || fs_write(block, 1, count, f) != count || fs_flush(f) != 0)
            return patch_write_failed;
        if (!stamp_known || fs_set_stamp(handle, time, date) != 0) return patch_stamp_failed;
        return patch_done;
    }
}
