// Mounting and reading back through the engine, for the FAT tests.
#pragma once

#include "fat/fat.h"
#include "fat_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A mounted volume, unmounted (and checked to unmount cleanly) at the end.
struct mounted {
    fat_volume* v = nullptr;
    int error = fat_ok;
    mounted(const std::string& image, bool writable, int partition = 0)
    {
        error = fat_mount(image.c_str(), partition, writable, v);
    }
    ~mounted()
    {
        if (v) {
            EXPECT_EQ(fat_unmount(v), fat_ok);
        }
    }
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
};

// An open file, closed at the end.
struct opened {
    fat_file* f = nullptr;
    ~opened() { fat_close(f); }
};

// The file name of the root of m, opened in mode into o; a fatal failure
// when the volume is not mounted or the file cannot be opened.
inline void open_in_root(mounted& m, const char* name, fat_open_mode mode, opened& o)
{
    ASSERT_EQ(m.error, fat_ok) << fat_error_text(m.error);
    fat_dirent e {};
    ASSERT_EQ(fat_find(*m.v, 0, name, e), fat_ok) << name;
    ASSERT_EQ(fat_open(*m.v, e, mode, o.f), fat_ok) << name;
}

inline std::vector<fat_dirent> list_all(fat_volume& v, uint32_t dir, int* error = nullptr)
{
    std::vector<fat_dirent> all;
    int e = fat_list(v, dir, [](void* c, const fat_dirent& d) {
        static_cast<std::vector<fat_dirent>*>(c)->push_back(d);
        return true;
    }, &all);
    if (error) *error = e;
    else EXPECT_EQ(e, fat_ok) << fat_error_text(e);
    return all;
}

// The whole content of a file as the engine reads it, in pieces of step bytes.
inline std::string read_all(fat_file& f, std::size_t step = 4096)
{
    std::string s;
    std::vector<char> buf(step);
    for (;;) {
        std::size_t got = 0;
        int e = fat_pread(f, static_cast<uint32_t>(s.size()), buf.data(), buf.size(), got);
        EXPECT_EQ(e, fat_ok) << fat_error_text(e);
        if (e != fat_ok || got == 0) return s;
        s.append(buf.data(), got);
    }
}

inline std::string read_named(fat_volume& v, uint32_t dir, const char* name)
{
    fat_dirent e {};
    EXPECT_EQ(fat_find(v, dir, name, e), fat_ok) << name;
    opened o;
    EXPECT_EQ(fat_open(v, e, fat_read, o.f), fat_ok) << name;
    return o.f ? read_all(*o.f) : std::string();
}
