// The console's screen and its snapshots compared with pictures.
#include <cstdio>

#include "console/con_backend.h"
#include "test_support.h"

namespace {

// A snapshot holds two bytes a cell, character then attribute, row by row from column 1, row 1. So
// (1, 1) is at 0 and (3, 1) at 4.
std::size_t shot_at(int col, int row) { return static_cast<std::size_t>(((row - 1) * con_cols + col - 1) * 2); }

// The cells under each row of a picture, read by cell(col, row, text, attr).
template <typename Cell>
std::vector<picture_row_seen> seen_under(const screen_picture& p, Cell cell)
{
    std::vector<picture_row_seen> seen;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        picture_row_seen r;
        const int row = p.row + static_cast<int>(i);
        // The text's bytes decide how many cells are read; the map's length plays no part here.
        for (std::size_t c = 0; c < p.rows[i].first.size(); ++c) {
            int attr = 0;
            r.text.push_back(cell(p.col + static_cast<int>(c), row, attr));
            r.attrs.push_back(attr);
        }
        seen.push_back(std::move(r));
    }
    return seen;
}

}  // namespace

::testing::AssertionResult screen_matches(const screen_picture& p)
{
    return picture_compare(p, seen_under(p, [](int col, int row, int& attr) {
                               const con_cell c = con_cell_at(col, row);
                               attr = c.attr;
                               return static_cast<char>(c.ch);
                           }));
}

::testing::AssertionResult shot_matches(const std::string& screen, const screen_picture& p)
{
    return picture_compare(p, seen_under(p, [&screen](int col, int row, int& attr) {
                               // Taken as unsigned, an attribute such as 0xF0 stays 240 and can
                               // equal a legend value; as a signed char it would be -16.
                               attr = static_cast<unsigned char>(screen[shot_at(col, row) + 1]);
                               return screen[shot_at(col, row)];
                           }));
}
