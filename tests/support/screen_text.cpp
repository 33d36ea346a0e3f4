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
        std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(attrs[i]));
        s += buf;
    }
    return s;
}

std::size_t shot_at(int col, int row) { return static_cast<std::size_t>(((row - 1) * con_cols + col - 1) * 2); }

}  // namespace

std::string screen_attr_hex(int row, int from, int to) { return hex_pairs(screen_attrs(row, from, to)); }

std::string shot_text(const std::string& screen, int row, int from, int to)
{
    std::string s;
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
    for (int c = from; c <= to; ++c)
        if (con_cell_at(c, row).attr != attr) return false;
    return true;
}

namespace {

// The picture's letter for an attribute, '?' for one its legend lacks.
char letter_of(const screen_picture& p, int attr)
{
    for (const auto& [letter, value] : p.legend)
        if (value == attr) return letter;
    return '?';
}

int attr_of(const screen_picture& p, char letter)
{
    for (const auto& [l, value] : p.legend)
        if (l == letter) return value;
    return -1;
}

}  // namespace

::testing::AssertionResult screen_matches(const screen_picture& p)
{
    std::string wanted;
    std::string shown;
    bool same = true;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        const auto& [text, map] = p.rows[i];
        const int row = p.row + static_cast<int>(i);
        const int to = p.col + static_cast<int>(text.size()) - 1;
        const std::string got = screen_text(row, p.col, to);
        const std::string attrs = screen_attrs(row, p.col, to);
        std::string got_map;
        for (std::size_t c = 0; c < text.size(); ++c) {
            const char letter = c < map.size() ? map[c] : '.';
            const int want = letter == '.' ? -1 : attr_of(p, letter);
            const int have = static_cast<unsigned char>(attrs[c]);
            got_map.push_back(letter == '.' ? '.' : letter_of(p, have));
            if (want >= 0 && want != have) same = false;
        }
        if (got != text) same = false;
        char at[16];
        std::snprintf(at, sizeof at, "%3d| ", row);
        wanted += at + text + "  " + map + "\n";
        shown += at + got + "  " + got_map + "\n";
    }
    if (same) return ::testing::AssertionSuccess();
    std::string legend;
    char item[16];
    for (const auto& [letter, value] : p.legend) {
        std::snprintf(item, sizeof item, " %c=%02x", letter, value);
        legend += item;
    }
    return ::testing::AssertionFailure() << "the screen differs from the picture (legend:" << legend
                                         << ", ? = another attribute)\npicture:\n"
                                         << wanted << "screen:\n"
                                         << shown;
}
