/*
 * Fills dir_entries from plain names, and turns a rectangle of console cells into rows of text,
 * each paired with a map of attribute letters. Building entries replaces the list that was there,
 * while taking a picture only reads the console. The letters have meaning only through the legend
 * returned in the same picture.
 */
#include "selector_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/con_backend.h"

#include "test_support.h"

void make_entries(const std::vector<std::string>& names, const std::string& dir)
{
    scan_release();
    // calloc leaves a zeroed record after the last one, and keeps a path terminated when strncpy
    // cuts it short.
    dir_entries = static_cast<dir_entry*>(std::calloc(names.size() + 1, sizeof(dir_entry)));
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        bool directory = !name.empty() && name.back() == '\\';
        if (directory) name.pop_back();
        std::string path = dir + name;
        std::strncpy(dir_entries[i].path, path.c_str(), sizeof dir_entries[i].path - 1);
        dir_entries[i].attrib = directory ? 0x10 : 0x20;
    }
}

screen_picture screen_as_picture(int left, int top, int right, int bottom)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    screen_picture p{left, top, {}, {}};
    for (int r = top; r <= bottom; ++r) {
        std::string text, map;
        for (int c = left; c <= right; ++c) {
            const con_cell cell = con_cell_at(c, r);
            auto known = std::find_if(p.legend.begin(), p.legend.end(),
                                      [&](const std::pair<char, int>& l) { return l.second == cell.attr; });
            if (known == p.legend.end()) {
                // sizeof counts the terminator, so 62 letters give 63: a 62nd attribute still gets
                // '9', a 63rd fails the test and returns only the finished rows.
                if (p.legend.size() + 1 >= sizeof letters) {
                    ADD_FAILURE() << "more attributes on the screen than letters for them";
                    return p;
                }
                p.legend.push_back({letters[p.legend.size()], cell.attr});
                // push_back may move the legend's storage, so the iterator is taken afresh.
                known = p.legend.end() - 1;
            }
            text.push_back(static_cast<char>(cell.ch));
            map.push_back(known->first);
        }
        p.rows.push_back({text, map});
    }
    return p;
}
