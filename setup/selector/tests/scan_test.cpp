// The directory scan on a temporary drive: what each pass collects and in
// which order, the growth of the array up to counts past 32,767, memory
// running out, and paths that do not fit a record (counted).

#include <gtest/gtest.h>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "selector/scan.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

// Runs scan_directory over small temporary DOS drives and reads the outcome back from globals:
// dir_entries holds the records, while scan_cut and scan_left_out tell what is missing from them.
// The tests steer a scan through its comparison and filter arguments and through scan_realloc,
// which some replace with a function that logs or refuses requests. Because these globals outlive
// a test, the fixture sets the search state and the comparison counter before each one, then
// releases the array and restores the allocator. The last test drives find_entry directly.
int compare_calls = 0;

// strcmp promises only the sign of its result, so the value is reduced to -1, 0 or 1 before
// narrowing; a raw int cut to 16 bits could lose its sign or become 0.
int16_t by_path(const dir_entry& a, const dir_entry& b)
{
    ++compare_calls;
    int d = std::strcmp(a.path, b.path);
    return static_cast<int16_t>(d < 0 ? -1 : d > 0);
}

// Swapping the arguments reverses the order, and the call still counts in compare_calls.
int16_t by_path_reversed(const dir_entry& a, const dir_entry& b) { return by_path(b, a); }

int16_t accept_all(const find_record&) { return 1; }
int16_t accept_none(const find_record&) { return 0; }
// The match is case-sensitive and finds ".EXE" anywhere in the name. It works for host files made
// in lower case because the search reports their names in upper case.
int16_t accept_exe(const find_record& r) { return std::strstr(r.name, ".EXE") ? 1 : 0; }

// The records as "path d" for an entry with the directory bit, "path f"
// for any other.
std::vector<std::string> listing(int32_t count)
{
    std::vector<std::string> out;
    // Reads the global array, so the scan must have finished and count must be its result. A count
    // of 0 never touches dir_entries, which may then be null.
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
        // A non-zero state makes the next find_entry call begin a new search; 0 would make it
        // continue an earlier one, possibly left over from another test.
        find_state = 1;
    }
    void TearDown() override
    {
        scan_release();
        // The replacement allocators keep their counters in statics, so one left installed would
        // go on refusing or logging requests in later tests.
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
    // A directory whose name passes accept_exe: if the file pass collected directories as well, it
    // would be listed twice.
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
        int32_t count = scan_directory(c.path, c.compare, c.filter);
        // listing reads through this pointer, so a null array has to stop the test here.
        ASSERT_NE(dir_entries, nullptr);
        // Comparing whole vectors checks content, order, directory bit and absence of duplicates
        // in one step.
        EXPECT_EQ(listing(count), c.want);
    }
}

TEST_F(scan_test, nothing_collected_gives_zero_without_sorting)
{
    machine.put('C', "read.me", "x");
    // Three ways to collect nothing: the filter refuses the only file, the directory does not
    // exist, the drive does not exist.
    for (const char* path : {"C:\\*.*", "C:\\NOWHERE\\*.*", "X:\\*.*"}) {
        SCOPED_TRACE(path);
        compare_calls = 0;
        EXPECT_EQ(scan_directory(path, by_path, accept_none), 0);
        EXPECT_EQ(compare_calls, 0);
    }
}

TEST_F(scan_test, a_full_array_grows_to_what_the_search_has_left_or_else_by_half)
{
    // The replacement allocator must convert to a plain function pointer, so it cannot capture;
    // what it shares with the test has to be static.
    static std::vector<std::size_t> sizes;
    static std::size_t refuse_above;  // the first request above it is refused; 0: none
    scan_realloc = +[](void* block, std::size_t size) {
        sizes.push_back(size);
        // The refusal disarms itself, so a later request of the same size succeeds. The last
        // growth case needs this to reach its full 150 records.
        if (refuse_above != 0 && size > refuse_above) {
            refuse_above = 0;
            return static_cast<void*>(nullptr);
        }
        return std::realloc(block, size);
    };
    struct growth_case {
        int entries;
        std::size_t refuse_above;
        std::vector<std::size_t> want;
    };
    // A record takes 82 bytes, so 4100 is the first block of 50. With 101 files, 51 are left when
    // it is full and the next request is for exactly 101 records, 8282 bytes. With 150 files, room
    // for all 150 (12300) is refused, 100 records (8200) are granted, and once those are full the
    // remaining 50 lead to 12300 again.
    const growth_case cases[] = {
        {49, 0, {4100}},
        {50, 0, {4100}},
        {51, 0, {4100, 8200}},  // half again holds more than the one left
        {101, 0, {4100, 8282}},
        {151, 0, {4100, 12382}},
        {150, 8200, {4100, 12300, 8200, 12300}},  // the whole room refused, half again had
    };
    char name[16];
    for (const growth_case& g : cases) {
        SCOPED_TRACE(g.entries);
        // A new drive for each case keeps the files of the previous case out of the count. The
        // root has no parent entry, so the result equals the number of files.
        dos_machine fresh{"C"};
        machine_map(fresh, "C:\\");
        for (int i = 0; i < g.entries; ++i) {
            std::snprintf(name, sizeof name, "f%03d.exe", i);
            fresh.put('C', name, "x");
        }
        sizes.clear();
        refuse_above = g.refuse_above;
        EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), g.entries);
        EXPECT_EQ(sizes, g.want);
    }
}

// Where many files are made fastest: a tmpfs when the host has one.
std::string quick_parent()
{
    struct stat st;
    return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

// Empty files NAME00000.EXT ... in dir, made at host speed.
void make_files(const std::string& dir, const char* name, const char* ext, int count)
{
    char path[512];
    for (int i = 0; i < count; ++i) {
        std::snprintf(path, sizeof path, "%s/%s%05d.%s", dir.c_str(), name, i, ext);
        int fd = ::open(path, O_CREAT | O_WRONLY, 0644);
        // A fatal assertion returns from this helper only; the calling test goes on, and its check
        // of the count then fails too.
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
}

TEST_F(scan_test, counts_past_the_sixteen_bit_range_are_listed_whole_in_few_resizes)
{
    static std::vector<std::size_t> sizes;
    scan_realloc = +[](void* block, std::size_t size) {
        sizes.push_back(size);
        return std::realloc(block, size);
    };
    struct big_case {
        int dirs, files;
    };
    // With the parent entry the totals are 32,769 and 40,101, both beyond what a signed 16-bit
    // counter can hold.
    const big_case cases[] = {{0, 32768}, {100, 40000}};
    char name[32];
    for (const big_case& b : cases) {
        SCOPED_TRACE(::testing::Message() << b.dirs << " directories, " << b.files << " files");
        dos_machine fresh{"C", quick_parent()};
        fresh.make_dir('C', "big");
        for (int i = 0; i < b.dirs; ++i) {
            std::snprintf(name, sizeof name, "big/d%05d", i);
            fresh.make_dir('C', name);
        }
        make_files(fresh.root('C') + "/big", "f", "exe", b.files);
        machine_map(fresh, "C:\\");
        sizes.clear();
        const int32_t count = scan_directory("C:\\BIG\\*.*", by_path, accept_all);
        const int32_t want = b.dirs + 1 + b.files;  // with ".."
        ASSERT_EQ(count, want);
        EXPECT_STREQ(dir_entries[0].path, "C:\\BIG\\..");
        // '.' sorts before letters and D before F, so the parent entry is at index 0, the
        // directories at 1 to b.dirs, and the first file right behind them.
        EXPECT_STREQ(dir_entries[b.dirs + 1].path, "C:\\BIG\\F00000.EXE");
        std::snprintf(name, sizeof name, "C:\\BIG\\F%05d.EXE", b.files - 1);
        EXPECT_STREQ(dir_entries[count - 1].path, name);
        // Growing by half keeps the resizes few and the spare records
        // under half of the count.
        EXPECT_LE(sizes.size(), 20u);
        // Calling back() on an empty vector is undefined, so this check has to come first and be
        // fatal. Growing in fixed steps of 50 would need 656 requests for 32,769 records, far over
        // the limit of 20.
        ASSERT_FALSE(sizes.empty());
        EXPECT_LT(sizes.back(), static_cast<std::size_t>(want) * sizeof(dir_entry) * 3 / 2);
        EXPECT_EQ(scan_cut, 0);
    }
}

TEST_F(scan_test, memory_running_out_keeps_what_was_collected)
{
    static int allowed;
    // Grants the first allowed requests and refuses all later ones. A refusal never reaches
    // realloc, so the block already held stays valid.
    scan_realloc = +[](void* block, std::size_t size) { return allowed-- > 0 ? std::realloc(block, size) : nullptr; };
    char name[16];
    for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "f%03d.exe", i);
        machine.put('C', name, "x");
    }
    struct memory_case {
        int allowed;
        int32_t count;  // 0: no records at all
        int16_t cut;
    };
    // Nothing collected is as if nothing were there; a refused growth
    // keeps the first 50 records, sorted.
    const memory_case cases[] = {{0, 0, 0}, {1, 50, 1}, {2, 60, 0}};
    for (const memory_case& m : cases) {
        SCOPED_TRACE(m.allowed);
        allowed = m.allowed;
        EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), m.count);
        EXPECT_EQ(scan_cut, m.cut);
        if (m.count == 0) {
            EXPECT_EQ(dir_entries, nullptr);
            continue;
        }
        ASSERT_NE(dir_entries, nullptr);
        std::vector<std::string> got = listing(m.count);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        // In a sorted list equal entries are neighbours, so finding no adjacent pair proves that
        // no file was recorded twice.
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        // The next scan starts a search of its own and lists everything.
        allowed = 100;
        EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), 60);
        EXPECT_EQ(scan_cut, 0);
    }
}

TEST_F(scan_test, entries_whose_full_path_passes_eighty_characters_are_left_out)
{
    // C:\\, seven directories of 8 letters and one of 3: 70 characters.
    std::string host = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    std::string dos = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH\\";
    // The lengths noted below count from this prefix: 70 plus the 10 characters of ABCDEF.EXE
    // gives 80, the longest path still listed.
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
    // The over-long directory counts once although accept_all would take it in the file pass too;
    // otherwise this would be 3.
    EXPECT_EQ(scan_left_out, 2) << "ABCDEFG.EXE and the directory ABCDEFGH.EXE";
    // Leaving out a long path is reported apart from running out of memory, so the cut flag stays
    // clear.
    EXPECT_EQ(scan_cut, 0);
    // Every scan counts afresh.
    EXPECT_EQ(scan_directory("C:\\*.*", by_path, accept_all), 1);
    EXPECT_EQ(scan_left_out, 0);
}

TEST_F(scan_test, a_pattern_without_a_backslash_ends_at_once)
{
    machine.put('C', "a.exe", "x");
    find_state = 0;
    // The pattern fails even though the state asks to continue a search, and the state is left as
    // it was.
    EXPECT_EQ(find_entry("C:*.*"), 1);
    EXPECT_EQ(find_state, 0);
    find_state = 1;
    EXPECT_EQ(find_entry("C:\\*.*"), 0);
    EXPECT_EQ(find_state, 0);
    EXPECT_STREQ(scan_record.name, "A.EXE");
    // With the state at 0 this call continues the search instead of restarting it, so A.EXE is not
    // found again. Reaching the end makes the state non-zero, ready for a new search.
    EXPECT_NE(find_entry("C:\\*.*"), 0);
    EXPECT_NE(find_state, 0);
}

}  // namespace
