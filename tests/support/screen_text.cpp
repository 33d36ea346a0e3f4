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
