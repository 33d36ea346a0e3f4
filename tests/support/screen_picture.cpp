/*
 * Builds pictures of a part of a screen and compares them with the cells seen there. The
 * comparison walks the picture's rows, draws both sides as text beside a map of legend letters,
 * and notes a difference without stopping, so a failure shows the whole picture and not just the
 * first bad row. Reading the cells is left to the callers, who hand in the seen rows in the
 * picture's order.
 */
#include "screen_picture.h"

#include <cstdio>

namespace {

// The picture's letter for an attribute, '?' for one its legend lacks.
char letter_of(const screen_picture& p, int attr)
{
    for (const auto& [letter, value] : p.legend)
        if (value == attr) return letter;
    return '?';
}

// -1 would not do for a missing letter, since a seen cell may carry it for having no PC attribute.
int attr_of(const screen_picture& p, char letter)
{
    for (const auto& [l, value] : p.legend)
        if (l == letter) return value;
    return -2;  // a letter the legend lacks matches nothing
}

}  // namespace

std::string picture_line(const std::string& text, std::size_t cells, bool utf8)
{
    const std::size_t have = picture_cells(text, utf8);
    // The test avoids an unsigned wrap: a text wider than cells comes back whole.
    return text + std::string(cells > have ? cells - have : 0, ' ');
}

screen_picture picture_text(int col, int row, const std::vector<std::string>& lines)
{
    screen_picture p{col, row, {}, {}};
    for (const std::string& line : lines) p.rows.push_back({line, std::string(picture_cells(line, false), '.')});
    return p;
}

std::size_t picture_cells(const std::string& text, bool utf8)
{
    if (!utf8) return text.size();
    std::size_t n = 0;
    // UTF-8 continuation bytes, 10xxxxxx, are skipped, so the two bytes C3 A9 count as one cell.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

::testing::AssertionResult picture_compare(const screen_picture& p, const std::vector<picture_row_seen>& seen)
{
    std::string wanted;
    std::string shown;
    bool same = seen.size() == p.rows.size();
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        const auto& [text, map] = p.rows[i];
        const picture_row_seen empty;
        const picture_row_seen& got = i < seen.size() ? seen[i] : empty;
        std::string got_map;
        for (std::size_t c = 0; c < got.attrs.size(); ++c) {
            // Cells past the end of a short map count as '.', any attribute; a map longer than the
            // seen cells fails below.
            const char letter = c < map.size() ? map[c] : '.';
            got_map.push_back(letter == '.' ? '.' : letter_of(p, got.attrs[c]));
            if (letter != '.' && attr_of(p, letter) != got.attrs[c]) same = false;
        }
        if (got.text != text || map.size() > got.attrs.size()) same = false;
        char at[16];
        std::snprintf(at, sizeof at, "%3d| ", p.row + static_cast<int>(i));
        wanted += at + text + "  " + map + "\n";
        shown += at + got.text + "  " + got_map + "\n";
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
