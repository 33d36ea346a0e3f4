// The directory scan on a temporary drive: what each pass collects and in
// which order, the growth of the array, memory running out, and paths that
// do not fit a record.

#include <gtest/gtest.h>


#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "selector/scan.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

int compare_calls = 0;

int16_t by_path(const dir_entry& a, const dir_entry& b)
{
    ++compare_calls;
    int d = std::strcmp(a.path, b.path);
    return static_cast<int16_t>(d < 0 ? -1 : d > 0);
}

int16_t by_path_reversed(const dir_entry& a, const dir_entry& b) { return by_path(b, a); }

int16_t accept_all(const find_record&) { return 1; }
int16_t accept_none(const find_record&) { return 0; }
int16_t accept_exe(const find_record& r) { return std::strstr(r.name, ".EXE") ? 1 : 0; }

// The records as "path d" for an entry with the directory bit, "path f"
// for any other.
std::vector<std::string> listing(int16_t count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::string(dir_entries[i].path) + (dir_entries[i].attrib & 0x10 ? " d" : " f"));
    return out;
}

struct scan_test : ::testing::Test {
    dos_machine machine{"C"};
    void SetUp() override
    {
        machine_map(machine, "C:\\");
        compare_calls = 0;
        find_state = 1;
    }
    void TearDown() override
    {
        scan_release();
        scan_realloc = std::realloc;
    }
};

struct pass_case {
    const char* what;
    const char* path;
    scan_filter_fn filter;
    scan_compare_fn compare;
    std::vector<std::string> want;
};

TEST_F(scan_test, directories_first_pass_then_accepted_files_sorted_once)
{
    machine.make_dir('C', "tools/util");
    machine.make_dir('C', "tools/games");
    machine.make_dir('C', "tools/dir.exe");
    machine.put('C', "tools/edit.exe", "x");
    machine.put('C', "tools/read.me", "x");
    machine.put('C', "tools/util/a.exe", "x");
    machine.put('C', "b.com", "x");
    machine.make_dir('C', "empty");

    const pass_case cases[] = {
        {"every entry of a subdirectory, \"..\" but not \".\"", "C:\\TOOLS\\*.*", accept_all, by_path,
         {"C:\\TOOLS\\.. d", "C:\\TOOLS\\DIR.EXE d", "C:\\TOOLS\\EDIT.EXE f", "C:\\TOOLS\\GAMES d",
          "C:\\TOOLS\\READ.ME f", "C:\\TOOLS\\UTIL d"}},
        {"the caller's order", "C:\\TOOLS\\*.*", accept_all, by_path_reversed,
         {"C:\\TOOLS\\UTIL d", "C:\\TOOLS\\READ.ME f", "C:\\TOOLS\\GAMES d", "C:\\TOOLS\\EDIT.EXE f",
          "C:\\TOOLS\\DIR.EXE d", "C:\\TOOLS\\.. d"}},
        {"a directory the filter would take comes once", "C:\\TOOLS\\*.*", accept_exe, by_path,
         {"C:\\TOOLS\\.. d", "C:\\TOOLS\\DIR.EXE d", "C:\\TOOLS\\EDIT.EXE f", "C:\\TOOLS\\GAMES d",
          "C:\\TOOLS\\UTIL d"}},
        {"directories whatever the filter says", "C:\\TOOLS\\*.*", accept_none, by_path,
         {"C:\\TOOLS\\.. d", "C:\\TOOLS\\DIR.EXE d", "C:\\TOOLS\\GAMES d", "C:\\TOOLS\\UTIL d"}},
        {"files by the path's own wildcard, directories by *.*", "C:\\TOOLS\\*.ME", accept_all, by_path,
         {"C:\\TOOLS\\.. d", "C:\\TOOLS\\DIR.EXE d", "C:\\TOOLS\\GAMES d", "C:\\TOOLS\\READ.ME f",
          "C:\\TOOLS\\UTIL d"}},
        {"the root has no parent entry", "C:\\*.*", accept_all, by_path,
         {"C:\\B.COM f", "C:\\EMPTY d", "C:\\TOOLS d"}},
        {"the directory part as given", "c:\\tools\\util\\*.*", accept_all, by_path,
         {"c:\\tools\\util\\.. d", "c:\\tools\\util\\A.EXE f"}},
    };
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.what);
        int16_t count = scan_directory(c.path, c.compare, c.filter);
        ASSERT_NE(dir_entries, nullptr);
        EXPECT_EQ(listing(count), c.want);
    }
}

TEST_F(scan_test, nothing_collected_gives_zero_without_sorting)
{
    machine.put('C', "read.me", "x");
    for (const char* path : {"C:\\*.*", "C:\\NOWHERE\\*.*", "X:\\*.*"}) {
        SCOPED_TRACE(path);
        compare_calls = 0;
        EXPECT_EQ(scan_directory(path, by_path, accept_none), 0);
        EXPECT_EQ(compare_calls, 0);
    }
}

TEST_F(scan_test, the_array_grows_by_fifty_records_as_the_fiftieth_is_stored)
{
    static std::vector<std::size_t> sizes;
    scan_realloc = +[](void* block, std::size_t size) {
        sizes.push_back(size);
        return std::realloc(block, size);
    };
    struct growth_case {
        int entries;
        std::vector<std::size_t> want;
    };
    const growth_case cases[] = {{49, {4100}}, {50, {4100, 8200}}, {100, {4100, 8200, 12300}}};
    char name[16];
    for (const growth_case& g : cases) {
        SCOPED_TRACE(g.entries);
        dos_machine fresh{"C"};
        machine_map(fresh, "C:\\");
        for (int i = 0; i < g.entries; ++i) {
            std::snprintf(name, sizeof name, "f%03d.exe", i);
            fresh.put('C', name, "x");
        }
        sizes.clear();
        EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), g.entries);
        EXPECT_EQ(sizes, g.want);
    }
}

TEST_F(scan_test, memory_running_out_loses_the_records)
{
    static int allowed;
    scan_realloc = +[](void* block, std::size_t size) { return allowed-- > 0 ? std::realloc(block, size) : nullptr; };
    char name[16];
    for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "f%03d.exe", i);
        machine.put('C', name, "x");
    }
    for (int a : {0, 1}) {
        SCOPED_TRACE(a);
        allowed = a;
        EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), 0);
        EXPECT_EQ(dir_entries, nullptr);
    }
}

TEST_F(scan_test, entries_whose_full_path_passes_eighty_characters_are_left_out)
{
    // C:\\, seven directories of 8 letters and one of 3: 70 characters.
    std::string host = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    std::string dos = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH\\";
    ASSERT_EQ(dos.size(), 70u);
    machine.make_dir('C', host);
    machine.put('C', host + "/short.exe", "x");     // 79 characters in all
    machine.put('C', host + "/abcdef.exe", "x");    // 80
    machine.put('C', host + "/abcdefg.exe", "x");   // 81
    machine.make_dir('C', host + "/abcdefgh.exe");   // 82
    machine.make_dir('C', host + "/abcdefgh");       // 78
    EXPECT_EQ(listing(scan_directory((dos + "*.*").c_str(), by_path, accept_all)),
              (std::vector<std::string>{dos + ".. d", dos + "ABCDEF.EXE f", dos + "ABCDEFGH d",
                                        dos + "SHORT.EXE f"}));
}

TEST_F(scan_test, a_pattern_without_a_backslash_ends_at_once)
{
    machine.put('C', "a.exe", "x");
    find_state = 0;
    EXPECT_EQ(find_entry("C:*.*"), 1);
    EXPECT_EQ(find_state, 0);
    find_state = 1;
    EXPECT_EQ(find_entry("C:\\*.*"), 0);
    EXPECT_EQ(find_state, 0);
    EXPECT_STREQ(scan_record.name, "A.EXE");
    EXPECT_NE(find_entry("C:\\*.*"), 0);
    EXPECT_NE(find_state, 0);
}

}  // namespace
