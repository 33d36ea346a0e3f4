// What unit tests share: the program's end and an exhausted key script
// arrive as exceptions, and the screen model is read back as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Thrown where the program would have ended.
struct program_exit {
    int status;
};
// Thrown when the code under test reads a key the test did not script.
struct script_exhausted {};

// The characters of screen row `row` (1-based), columns from..to, as bytes.
std::string screen_text(int row, int from = 1, int to = 80);
// The attributes of the same cells, one byte each.
std::string screen_attrs(int row, int from = 1, int to = 80);
// The attributes of the cells as a string of hex pairs ("17 17 71"), for
// readable failure messages.
std::string screen_attr_hex(int row, int from, int to);
// Every attribute of the given cells equals attr.
bool screen_attr_all(int row, int from, int to, int attr);
// The same rows of a screen kept as bytes (two a cell, rows from the top,
// as the memory backend's snapshots keep it).
std::string shot_text(const std::string& screen, int row, int from = 1, int to = 80);
std::string shot_attr_hex(const std::string& screen, int row, int from, int to);

// Makes a character device node at host_path for the same device as
// `like` ("/dev/full", "/dev/zero"), so that a drive holds a device of its
// own. False when this user may not (it needs root).
bool make_device_like(const std::string& host_path, const char* like);
// The message for GTEST_SKIP when make_device_like gave false.
inline constexpr const char* device_skip_message = "needs root to make a device node inside a drive";

// A part of the screen drawn as a picture: rows of text (code page 437
// bytes) from column col, row row, and beside each row a map of its
// attributes, one letter a cell, each letter named in the legend ('.' in a
// map: any attribute). screen_matches compares the console's screen with
// it and, when they differ, prints both, the picture and what the screen
// shows, text and map side by side.
struct screen_picture {
    int col = 1;
    int row = 1;
    std::vector<std::pair<std::string, std::string>> rows;  // text, attribute map
    std::vector<std::pair<char, int>> legend;
};
::testing::AssertionResult screen_matches(const screen_picture& picture);
