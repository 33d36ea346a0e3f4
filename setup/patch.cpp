// The marker search. Both keys begin with "Morvel " in practice, and a
// program file has the letter M far more often than M followed six bytes
// later by a blank. So the scan takes a vector of start positions at a
// time and keeps those whose first byte is the keys' first byte and whose
// seventh byte is one of the keys' seventh bytes; 8 bytes are compared
// only at those positions, in order. The vector is the widest the
// processor has (16, 32 or 64 bytes), chosen once at run time, so that
// the program itself is built for the baseline. A block shorter than one
// vector goes through a portable 16-byte loop and memchr, one occurrence
// at a time.
//
// The patch hands the search of its blocks to the disk services
// (fs_find_block), which test each block where it lies: read many blocks
// at once (on several threads for a large host file, so the host copies
// the file's bytes once), or, on one CPU, in the host's page cache through
// mapped windows, with no copy at all.

#include "setup/patch.h"
#include "setup/patch_testing.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#define SETUP_WIDE_SEARCH 1
#endif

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

// The search from start position at on, for blocks whose starts
// positions have 8 bytes inside: 16 at a time while all 16 are starts
// (so their seventh bytes lie inside the block too), then memchr.
long find_from(const uint8_t* block, std::size_t starts, std::size_t at, const marker_keys& keys)
{
    const bytes16 first = splat(keys.colour[0]);
    const bytes16 seventh_colour = splat(keys.colour[seventh]);
    const bytes16 seventh_mono = splat(keys.mono[seventh]);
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

// The positions of a lane mask that hold a key, lowest first.
template <typename mask_type>
long first_key_in(mask_type hits, const uint8_t* block, std::size_t at, const marker_keys& keys)
{
    while (hits != 0) {
        const std::size_t lane = static_cast<std::size_t>(__builtin_ctzll(hits));
        if (key_at(block + at + lane, keys)) return static_cast<long>(at + lane);
        hits &= hits - 1;
    }
    return -1;
}

#ifdef SETUP_WIDE_SEARCH

// Each level takes two vectors of positions a turn, tests their joined
// masks once, and ends a block with the vector that ends at its last
// start (less the lanes already searched), or with a masked load. Where
// both keys have the same seventh byte, as the program's do, one compare
// of it serves both.

template <bool one_seventh>
uint32_t candidates_128(const uint8_t* p, __m128i first, __m128i colour, __m128i mono)
{
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + seventh));
    __m128i sevenths = _mm_cmpeq_epi8(b7, colour);
    if (!one_seventh) sevenths = _mm_or_si128(sevenths, _mm_cmpeq_epi8(b7, mono));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(b0, first), sevenths)));
}

template <bool one_seventh>
long find_128(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    constexpr std::size_t width = 16;
    if (starts < width) return find_from(block, starts, 0, keys);
    const __m128i first = _mm_set1_epi8(keys.colour[0]);
    const __m128i colour = _mm_set1_epi8(keys.colour[seventh]);
    const __m128i mono = _mm_set1_epi8(keys.mono[seventh]);
    std::size_t at = 0;
    for (; at + 2 * width <= starts; at += 2 * width) {
        const uint32_t hits = candidates_128<one_seventh>(block + at, first, colour, mono) |
                              candidates_128<one_seventh>(block + at + width, first, colour, mono) << width;
        if (hits == 0) continue;
        const long found = first_key_in(hits, block, at, keys);
        if (found >= 0) return found;
    }
    for (; at + width <= starts; at += width) {
        const uint32_t hits = candidates_128<one_seventh>(block + at, first, colour, mono);
        if (hits == 0) continue;
        const long found = first_key_in(hits, block, at, keys);
        if (found >= 0) return found;
    }
    if (at == starts) return -1;
    const std::size_t last = starts - width;
    const uint32_t hits = candidates_128<one_seventh>(block + last, first, colour, mono) & (~0u << (at - last));
    return first_key_in(hits, block, last, keys);
}

long find_sse2(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    if (keys.colour[seventh] == keys.mono[seventh]) return find_128<true>(block, starts, keys);
    return find_128<false>(block, starts, keys);
}

template <bool one_seventh>
__attribute__((target("avx2"), always_inline)) inline uint32_t candidates_256(const uint8_t* p, __m256i first,
                                                                            __m256i colour, __m256i mono)
{
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b7 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + seventh));
    __m256i sevenths = _mm256_cmpeq_epi8(b7, colour);
    if (!one_seventh) sevenths = _mm256_or_si256(sevenths, _mm256_cmpeq_epi8(b7, mono));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(b0, first), sevenths)));
}

template <bool one_seventh>
__attribute__((target("avx2"))) long find_256(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    constexpr std::size_t width = 32;
    if (starts < width) return find_from(block, starts, 0, keys);
    const __m256i first = _mm256_set1_epi8(keys.colour[0]);
    const __m256i colour = _mm256_set1_epi8(keys.colour[seventh]);
    const __m256i mono = _mm256_set1_epi8(keys.mono[seventh]);
    std::size_t at = 0;
    for (; at + 2 * width <= starts; at += 2 * width) {
        const uint64_t hits = candidates_256<one_seventh>(block + at, first, colour, mono) |
                              uint64_t{candidates_256<one_seventh>(block + at + width, first, colour, mono)} << width;
        if (hits == 0) continue;
        const long found = first_key_in(hits, block, at, keys);
        if (found >= 0) return found;
    }
    for (; at + width <= starts; at += width) {
        const uint32_t hits = candidates_256<one_seventh>(block + at, first, colour, mono);
        if (hits == 0) continue;
        const long found = first_key_in(hits, block, at, keys);
        if (found >= 0) return found;
    }
    if (at == starts) return -1;
    const std::size_t last = starts - width;
    const uint32_t hits = candidates_256<one_seventh>(block + last, first, colour, mono) & (~0u << (at - last));
    return first_key_in(hits, block, last, keys);
}

__attribute__((target("avx2"))) long find_avx2(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    if (keys.colour[seventh] == keys.mono[seventh]) return find_256<true>(block, starts, keys);
    return find_256<false>(block, starts, keys);
}

template <bool one_seventh>
__attribute__((target("avx512bw"), always_inline)) inline uint64_t candidates_512(const uint8_t* p, __m512i first,
                                                                                __m512i colour, __m512i mono,
                                                                                __mmask64 lanes)
{
    const __m512i b0 = _mm512_maskz_loadu_epi8(lanes, p);
    const __m512i b7 = _mm512_maskz_loadu_epi8(lanes, p + seventh);
    const __mmask64 firsts = _mm512_mask_cmpeq_epi8_mask(lanes, b0, first);
    if (one_seventh) return _mm512_mask_cmpeq_epi8_mask(firsts, b7, colour);
    return _mm512_mask_cmpeq_epi8_mask(firsts, b7, colour) | _mm512_mask_cmpeq_epi8_mask(firsts, b7, mono);
}

template <bool one_seventh>
__attribute__((target("avx512bw"), always_inline)) inline uint64_t candidates_512(const uint8_t* p, __m512i first,
                                                                                __m512i colour, __m512i mono)
{
    const __m512i b0 = _mm512_loadu_si512(p);
    const __m512i b7 = _mm512_loadu_si512(p + seventh);
    const __mmask64 firsts = _mm512_cmpeq_epi8_mask(b0, first);
    if (one_seventh) return _mm512_mask_cmpeq_epi8_mask(firsts, b7, colour);
    return _mm512_mask_cmpeq_epi8_mask(firsts, b7, colour) | _mm512_mask_cmpeq_epi8_mask(firsts, b7, mono);
}

template <bool one_seventh>
__attribute__((target("avx512bw"))) long find_512(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    constexpr std::size_t width = 64;
    const __m512i first = _mm512_set1_epi8(keys.colour[0]);
    const __m512i colour = _mm512_set1_epi8(keys.colour[seventh]);
    const __m512i mono = _mm512_set1_epi8(keys.mono[seventh]);
    std::size_t at = 0;
    for (; at + 2 * width <= starts; at += 2 * width) {
        const uint64_t low = candidates_512<one_seventh>(block + at, first, colour, mono);
        const uint64_t high = candidates_512<one_seventh>(block + at + width, first, colour, mono);
        if ((low | high) == 0) continue;
        long found = first_key_in(low, block, at, keys);
        if (found < 0) found = first_key_in(high, block, at + width, keys);
        if (found >= 0) return found;
    }
    for (; at + width <= starts; at += width) {
        const uint64_t hits = candidates_512<one_seventh>(block + at, first, colour, mono);
        if (hits == 0) continue;
        const long found = first_key_in(hits, block, at, keys);
        if (found >= 0) return found;
    }
    if (at == starts) return -1;
    // A masked load reads nothing past its lanes.
    const __mmask64 lanes = (uint64_t{1} << (starts - at)) - 1;
    return first_key_in(candidates_512<one_seventh>(block + at, first, colour, mono, lanes), block, at, keys);
}

__attribute__((target("avx512bw"))) long find_avx512bw(const uint8_t* block, std::size_t starts,
                                                       const marker_keys& keys)
{
    if (keys.colour[seventh] == keys.mono[seventh]) return find_512<true>(block, starts, keys);
    return find_512<false>(block, starts, keys);
}

#else

long find_sse2(const uint8_t* block, std::size_t starts, const marker_keys& keys)
{
    return find_from(block, starts, 0, keys);
}

#endif

using find_fn = long (*)(const uint8_t* block, std::size_t starts, const marker_keys& keys);

find_fn find_of(marker_level level)
{
#ifdef SETUP_WIDE_SEARCH
    if (level == marker_level_avx512bw) return find_avx512bw;
    if (level == marker_level_avx2) return find_avx2;
#endif
    (void)level;
    return find_sse2;
}

marker_level best_level()
{
    static const marker_level best = [] {
        for (marker_level level : {marker_level_avx512bw, marker_level_avx2})
            if (marker_level_available(level)) return level;
        return marker_level_sse2;
    }();
    return best;
}

find_fn chosen_find = nullptr;  // none yet: the best level at the first search
std::size_t read_blocks = patch_read_blocks;

bool block_has_marker(void* context, const uint8_t* bytes, std::size_t size)
{
    return marker_find(bytes, size, *static_cast<const marker_keys*>(context)) >= 0;
}

// Writes the block that holds the marker back in place with the letter
// set, then gives the stamp back.
patch_outcome write_back(fs_file* f, long start, uint8_t* block, std::size_t count, long at, char letter,
                         bool stamp_known, uint16_t time, uint16_t date)
{
    block[at + static_cast<long>(marker_letter_offset)] = static_cast<uint8_t>(letter);
    // The flush puts the block on the disk before the stamp is set, so
    // that the close has nothing left to write over it.
    if (fs_seek(f, start, fs_seek_set) != 0 || fs_write(block, 1, count, f) != count || fs_flush(f) != 0)
        return patch_write_failed;
    if (!stamp_known || fs_set_stamp(fs_handle(f), time, date) != 0) return patch_stamp_failed;
    return patch_done;
}

}  // namespace

const char* marker_level_name(marker_level level)
{
    switch (level) {
    case marker_level_sse2: return "SSE2";
    case marker_level_avx2: return "AVX2";
    case marker_level_avx512bw: return "AVX-512BW";
    }
    return "?";
}

bool marker_level_available(marker_level level)
{
#ifdef SETUP_WIDE_SEARCH
    __builtin_cpu_init();
    switch (level) {
    case marker_level_sse2: return true;
    case marker_level_avx2: return __builtin_cpu_supports("avx2");
    case marker_level_avx512bw: return __builtin_cpu_supports("avx512bw");
    }
    return false;
#else
    return level == marker_level_sse2;
#endif
}

bool marker_use_level(marker_level level)
{
    if (!marker_level_available(level)) return false;
    chosen_find = find_of(level);
    return true;
}

void marker_use_best_level() { chosen_find = find_of(best_level()); }

void patch_set_read_blocks(std::size_t blocks) { read_blocks = blocks == 0 ? patch_read_blocks : blocks; }

long marker_find(const uint8_t* block, std::size_t count, const marker_keys& keys)
{
    if (count < marker_length) return -1;
    if (!chosen_find) marker_use_best_level();
    return chosen_find(block, count - marker_length + 1, keys);  // the positions with 8 bytes inside
}

patch_outcome patch_marker(fs_file* f, const marker_keys& keys, char letter)
{
    uint16_t time = 0, date = 0;
    const bool stamp_known = fs_get_stamp(fs_handle(f), time, date) == 0;

    // The scan ends at the length the file had when it was opened: a
    // device reads on for ever, and a file that grows meanwhile is not
    // chased.
    const long origin = fs_tell(f);
    long length = -1;
    if (fs_seek(f, 0, fs_seek_end) == 0) length = fs_tell(f);
    if (origin < 0 || fs_seek(f, origin, fs_seek_set) != 0 || length < 0) return patch_not_found;

    // The level is chosen here, before the search's threads test blocks.
    if (!chosen_find) marker_use_best_level();
    const long start = fs_find_block(f, patch_block_read, read_blocks, length, block_has_marker,
                                     const_cast<marker_keys*>(&keys));
    if (start < 0) return patch_not_found;
    // The search leaves the stream at the block: read once more, it gives
    // the marker's place for the write back.
    uint8_t block[patch_block_size];
    const auto size = static_cast<std::size_t>(std::min(static_cast<long>(patch_block_read), length - start));
    const std::size_t count = fs_read(block, 1, size, f);  // less when the file was cut meanwhile
    const long at = marker_find(block, count, keys);
    if (at < 0) return patch_not_found;  // changed under us meanwhile
    return write_back(f, start, block, count, at, letter, stamp_known, time, date);
}
