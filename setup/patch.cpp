// The marker search. The first byte of the keys is looked for with memchr,
// and 8 bytes are compared only where it stands.

#include "patch.h"

#include <cstring>

long marker_find(const uint8_t* block, std::size_t count, const marker_keys& keys)
{
    if (count < marker_length) return -1;
    const uint8_t* const last = block + (count - marker_length);  // last start that keeps 8 bytes inside
    const uint8_t* p = block;
    const int first = static_cast<uint8_t>(keys.colour[0]);
    while (p <= last) {
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(last - p) + 1);
        if (!hit) return -1;
        p = static_cast<const uint8_t*>(hit);
        if (std::memcmp(p, keys.colour, marker_length) == 0 || std::memcmp(p, keys.mono, marker_length) == 0)
            return p - block;
        ++p;
    }
    return -1;
}

patch_outcome patch_marker(fs_file* f, const marker_keys& keys, char letter)
{
    const int handle = fs_handle(f);
    uint16_t time = 0, date = 0;
    const bool stamp_known = fs_get_stamp(handle, time, date) == 0;

    uint8_t block[patch_block_size];
    for (;;) {
        long start = fs_tell(f);
        std::size_t count = fs_read(block, 1, patch_block_read, f);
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
