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

std::string screen_attr_hex(int row, int from, int to)
{
    std::string s;
    char buf[4];
    for (int c = from; c <= to; ++c) {
        std::snprintf(buf, sizeof buf, c == from ? "%02x" : " %02x", con_cell_at(c, row).attr);
        s += buf;
    }
    return s;
}

bool screen_attr_all(int row, int from, int to, int attr)
{
    for (int c = from; c <= to; ++c)
        if (con_cell_at(c, row).attr != attr) return false;
    return true;
}
