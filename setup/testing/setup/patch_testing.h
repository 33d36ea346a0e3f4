// What setup's own tests and fuzz target reach beyond setup/patch.h: the
// instruction level the marker search runs at, and how many blocks one
// read of a patch asks for. The program never sets either.
#pragma once

#include <cstddef>

// The widths of the search, narrowest first. The program takes the widest
// this processor has.
enum marker_level : int { marker_level_sse2, marker_level_avx2, marker_level_avx512bw };
inline constexpr marker_level marker_levels[] = {marker_level_sse2, marker_level_avx2, marker_level_avx512bw};

const char* marker_level_name(marker_level level);  // "SSE2", "AVX2", "AVX-512BW"
bool marker_level_available(marker_level level);     // whether this processor runs it
// From now on marker_find searches at this level; false, with nothing
// changed, when the processor lacks it.
bool marker_use_level(marker_level level);
// Back to the widest level the processor has.
void marker_use_best_level();

// The blocks each read of a patch asks for from now on (0: the program's
// own number, patch_read_blocks).
void patch_set_read_blocks(std::size_t blocks);
