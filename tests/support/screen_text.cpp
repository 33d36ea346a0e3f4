/*
 * Turns rows of the console's live screen, or of a snapshot string, into text, attribute bytes or
 * hex that a test can compare, and matches both against pictures. The live side reads through
 * con_cell_at, the snapshot side through shot_at, and both feed the same hex and picture code.
 * Columns and rows count from 1, and a range includes both its ends.
 */
#include <cstdio>

#include "console/con_backend.h"
#include "test_support.h"

std::string screen_text(int row, int from, int to)
{
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(con_cell_at(c, row).ch));
    return s;
}

std::string screen_attrs(int row, int from, int to)
{
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(con_cell_at(c, row).attr));
    return s;
}

namespace {

// Attributes as hex pairs, "17 17 71".
std::string hex_pairs(const std::string& attrs)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        // A blank, two digits and the terminator fill buf exactly. Without the unsigned cast an
        // attribute from 0x80 up could be sign-extended and print as more than two digits.
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(attrs[i]));
        s += buf;
    }
    return s;
}

// Character and attribute alternate, so cell (2, 1) has its character at 2 and its attribute at 3.
std::size_t shot_at(int col, int row) { return static_cast<std::size_t>(((row - 1) * con_cols + col - 1) * 2); }

}  // namespace

std::string screen_attr_hex(int row, int from, int to) { return hex_pairs(screen_attrs(row, from, to)); }

std::string shot_text(const std::string& screen, int row, int from, int to)
{
    std::string s;
    // The index is not checked: the snapshot must reach as far as the cells asked for.
    for (int c = from; c <= to; ++c) s.push_back(screen[shot_at(c, row)]);
    return s;
}

std::string shot_attr_hex(const std::string& screen, int row, int from, int to)
{
    std::string attrs;
    for (int c = from; c <= to; ++c) attrs.push_back(screen[shot_at(c, row) + 1]);
    return hex_pairs(attrs);
}

bool screen_attr_all(int row, int from, int to, int attr)
{
    // An empty range, with to below from, gives true.
    for (int c = from; c <= to; ++c)
        if (con_cell_at(c, row).attr != attr) return false;
    return true;
}

namespace {

// The cells under each row of a picture, read by cell(col, row, text, attr).
template <typename Cell>
std::vector<picture_row_seen> seen_under(const screen_picture& p, Cell cell)
{
    std::vector<picture_row_seen> seen;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        picture_row_seen r;
        const int row = p.row + static_cast<int>(i);
        // One cell is read for each byte of the row's text, so both texts have the same length
        // when compared.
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
                               attr = static_cast<unsigned char>(screen[shot_at(col, row) + 1]);
                               return screen[shot_at(col, row)];
                           }));
}
