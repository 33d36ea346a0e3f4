// A part of a screen drawn as a picture: rows of text from column col,
// row row, and beside each row a map of its attributes, one letter a cell,
// each letter named in the legend ('.' in a map: any attribute). The
// matchers compare a screen with it and, when they differ, print both, the
// picture and what the screen shows, text and map side by side.
//
// The text of a picture is in the screen's own encoding: code page 437
// bytes for the console's screen and its snapshots, UTF-8 for a terminal's
// (one character a cell either way).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct screen_picture {
    int col = 1;
    int row = 1;
    std::vector<std::pair<std::string, std::string>> rows;  // text, attribute map
    std::vector<std::pair<char, int>> legend;
};

// text padded with blanks to a row of that many cells (characters when
// utf8, bytes otherwise).
std::string picture_line(const std::string& text, std::size_t cells = 80, bool utf8 = true);

// Lines of text from column col, row row, with any attributes.
screen_picture picture_text(int col, int row, const std::vector<std::string>& lines);

// What a screen shows under one row of a picture: the text of its cells,
// and each cell's attribute (-1: one that has no PC attribute).
struct picture_row_seen {
    std::string text;
    std::vector<int> attrs;
};

// The number of cells a picture row's text covers: bytes, or characters
// when utf8.
std::size_t picture_cells(const std::string& text, bool utf8);

// Compares the picture with what a screen shows under each of its rows
// (seen[i] under rows[i]).
::testing::AssertionResult picture_compare(const screen_picture& picture, const std::vector<picture_row_seen>& seen);
