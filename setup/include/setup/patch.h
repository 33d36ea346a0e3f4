// The search and patch of a program's configuration marker. The file is
// read in blocks of 4095 bytes that follow one another without overlap; a
// marker is found only when its 8 bytes lie in one block, and only the
// first one in file order is changed. Many blocks are read at once and
// searched where they lie; memory stays at one such read whatever the
// file's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/fs.h"

// The two values a marker can have, compared in this order. Both begin
// with the same byte, the one the scan looks for. The program holds them
// in its own data (ahead of its own marker); no library carries them.
struct marker_keys {
    char colour[9];  // "Morvel C" and its terminator
    char mono[9];    // "Morvel B"
};
inline constexpr std::size_t marker_length = 8;
inline constexpr std::size_t marker_letter_offset = 7;
inline constexpr std::size_t patch_block_read = 4095;  // the bytes of one block
inline constexpr std::size_t patch_block_size = 4096;  // a buffer of one block
// Blocks one read of the file asks for: about 1 MiB, so that each host
// read is large.
inline constexpr std::size_t patch_read_blocks = 256;

// Offset in block of the first position where either key stands whole
// within the count bytes, or -1.
long marker_find(const uint8_t* block, std::size_t count, const marker_keys& keys);

enum patch_outcome {
    patch_done,          // letter set, block written back, stamp given back
    patch_not_found,     // no marker before the end; nothing written
    patch_write_failed,  // the seek, write or flush of the block failed
    patch_stamp_failed,  // the block is written but the stamp could not be kept
};

// On a stream open for update at its start: keeps the file's stamp, finds
// the first marker, sets its letter (even when it already has that value),
// writes its block back in place and out of the stream's buffer, and sets
// the stamp again. Nothing past the length the file had on entry is read.
// The stream stays open; closing it is the caller's.
patch_outcome patch_marker(fs_file* f, const marker_keys& keys, char letter);
