#include "selector_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console/con_backend.h"
#include "console/con_memory.h"
#include "console/fs.h"

#include "test_support.h"

void make_entries(const std::vector<std::string>& names, const std::string& dir)
{
    scan_release();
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

temp_drive::temp_drive(bool with_d) : machine(with_d ? "CD" : "C"), root(machine.root('C'))
{
    machine_map(machine, "C:\\");
}

void temp_drive::dir(const std::string& relative) const { machine.make_dir('C', relative); }

void temp_drive::file(const std::string& relative, const std::string& content) const
{
    machine.put('C', relative, content);
}

void temp_drive::clear_files() const
{
    for (const std::string& name : machine.names('C'))
        if (!std::filesystem::is_directory(root + "/" + name)) machine.remove('C', name);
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
                if (p.legend.size() + 1 >= sizeof letters) {
                    ADD_FAILURE() << "more attributes on the screen than letters for them";
                    return p;
                }
                p.legend.push_back({letters[p.legend.size()], cell.attr});
                known = p.legend.end() - 1;
            }
            text.push_back(static_cast<char>(cell.ch));
            map.push_back(known->first);
        }
        p.rows.push_back({text, map});
    }
    return p;
}

const std::vector<snapshot>& snapshot_seen()
{
    static std::vector<snapshot> seen;
    const std::vector<con_memory_snapshot>& kept = con_memory_snapshots();
    seen.resize(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        seen[i].text.clear();
        seen[i].attrs.clear();
        const std::string& cells = kept[i].cells;  // two bytes a cell, row by row
        for (std::size_t at = 0; at + 2 * con_cols <= cells.size(); at += 2 * con_cols) {
            std::string text, attrs;
            for (std::size_t c = at; c < at + 2 * con_cols; c += 2) {
                text.push_back(cells[c]);
                attrs.push_back(cells[c + 1]);
            }
            seen[i].text.push_back(text);
            seen[i].attrs.push_back(attrs);
        }
    }
    return seen;
}

std::size_t snapshot_keys_left() { return con_memory_keys_left(); }

void give_keys(std::vector<uint16_t> keys) { con_memory_script(keys, true); }
