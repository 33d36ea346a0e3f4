// Display mode and the configuration marker. Each program carries one
// marker, "Morvel B" as shipped, followed by the option strings "-c" and
// "-b", as initialised data whose bytes stand verbatim in its executable;
// setup rewrites the mode letter in the file, and the program honours it
// at its next start.
#pragma once

#include <cstdint>

using display_mode = int16_t;  // 1 colour, 0 monochrome
inline constexpr display_mode display_colour = 1;
inline constexpr display_mode display_mono = 0;

struct config_marker {
    char maker_word[6];  // "Morvel"
    char blank;          // ' '
    char mode_letter;    // 'C' colour, 'B' monochrome
};
static_assert(sizeof(config_marker) == 8);

// The marker as it lies in a program's data: zero-terminated, then the
// two option strings.
struct program_marker_data {
    config_marker marker;
    char terminator;
    char option_colour[3];  // "-c"
    char option_mono[3];    // "-b"
};

// Each program defines this once, with TEXTWIN_DEFINE_PROGRAM_MARKER.
extern const volatile program_marker_data program_marker;

#define TEXTWIN_DEFINE_PROGRAM_MARKER()                                          \
    extern const volatile program_marker_data program_marker;                    \
    __attribute__((used)) const volatile program_marker_data program_marker = { \
        {{'M', 'o', 'r', 'v', 'e', 'l'}, ' ', 'B'}, '\0', "-c", "-b"}

display_mode choose_display_mode(int16_t argc, char** argv);
