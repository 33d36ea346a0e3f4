// The marker search over one block and the patch of a file, around the
// 4095-byte block boundaries, the edges of the patch's reads and the ends
// of the file, at every instruction level the processor has.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup/patch.h"
#include "setup/patch_testing.h"
#include "console/fs_testing.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "test_support.h"
#include "setup/setup_flow.h"

namespace {

const marker_keys& keys = setup_marker_keys;

// Bytes in which the marker's first letter is frequent and its prefixes
// stand here and there, but neither key does.
std::vector<uint8_t> filler(std::size_t n)
{
    static const char pattern[] = "xMoMorveMorvel MMorvel AzMorvelB\x4D\x00MorvCl C";
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(pattern[i % (sizeof pattern - 1)]);
    return out;
}

void put(std::vector<uint8_t>& data, std::size_t at, const char* text)
{
    std::memcpy(data.data() + at, text, std::strlen(text));
}

// Each test of the search runs at one instruction level; a level the
// processor lacks is skipped.
struct marker_level_test : ::testing::TestWithParam<marker_level> {
    void SetUp() override
    {
        if (!marker_use_level(GetParam()))
            GTEST_SKIP() << marker_level_name(GetParam()) << " is not on this processor";
    }
    void TearDown() override { marker_use_best_level(); }
};

std::string level_test_name(const ::testing::TestParamInfo<marker_level>& info)
{
    std::string name;
    for (const char* p = marker_level_name(info.param); *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
    return name;
}

using marker_find_at = marker_level_test;

TEST_P(marker_find_at, the_first_whole_key_within_the_count)
{
    struct find_case {
        const char* what;
        std::size_t count;
        std::vector<std::pair<std::size_t, const char*>> put;
        long want;
    };
    const find_case cases[] = {
        {"none", 4095, {}, -1},
        {"at the start", 4095, {{0, "Morvel B"}}, 0},
        {"the colour key", 4095, {{100, "Morvel C"}}, 100},
        {"ending on the last byte", 4095, {{4087, "Morvel B"}}, 4087},
        {"one byte past the count", 4095, {{4088, "Morvel B"}}, -1},
        {"the first of two", 4095, {{3000, "Morvel C"}, {200, "Morvel B"}}, 200},
        {"the first of two in one vector", 4095, {{75, "Morvel C"}, {66, "Morvel B"}}, 66},
        {"where the 64-byte loop leaves off", 4095, {{4040, "Morvel C"}}, 4040},
        {"where the 32-byte loop leaves off", 4095, {{4070, "Morvel B"}}, 4070},
        {"after a prefix that fails", 4095, {{50, "MMorvel C"}}, 51},
        {"inside a longer run", 4095, {{50, "Morvel Morvel B"}}, 57},
        {"another letter is no key", 4095, {{50, "Morvel X"}, {60, "morvel C"}}, -1},
        {"a short block", 8, {{0, "Morvel C"}}, 0},
        {"shorter than a key", 7, {{0, "Morvel"}}, -1},
        {"empty", 0, {}, -1},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block = filler(patch_block_size);
        for (const auto& [at, text] : c.put) put(block, at, text);
        EXPECT_EQ(marker_find(block.data(), c.count, keys), c.want);
    }
}

// One key at every position of blocks of many counts, around the widths
// of every level, amid bytes dense with near misses: found exactly where
// its 8 bytes lie inside the count, the bytes past the count there to be
// misread. Then the same block copied to exactly its count, so that a
// search that reads past it is caught under the sanitizers.
TEST_P(marker_find_at, a_key_at_every_position_of_blocks_of_every_width)
{
    std::vector<std::size_t> counts = {4095, 4094, 4088, 200, 100};
    for (std::size_t n = 0; n <= 80; ++n) counts.push_back(n);
    for (std::size_t count : counts) {
        for (std::size_t at = 0; at < count; ++at) {
            std::vector<uint8_t> block = filler(std::max(count, at + marker_length));
            put(block, at, at % 2 ? "Morvel B" : "Morvel C");
            const long want = at + marker_length <= count ? static_cast<long>(at) : -1;
            ASSERT_EQ(marker_find(block.data(), count, keys), want) << "count " << count << ", key at " << at;
            std::unique_ptr<uint8_t[]> exact(new uint8_t[count]);
            std::memcpy(exact.get(), block.data(), count);
            ASSERT_EQ(marker_find(exact.get(), count, keys), want) << "cut to count " << count << ", key at " << at;
        }
    }
}

// Keys whose seventh bytes differ: the filter passes either one, in a
// block's wide loops and in its last positions.
TEST_P(marker_find_at, either_key_whatever_its_seventh_byte)
{
    const marker_keys other = {"Q12345aC", "Q12345bB"};
    struct other_case {
        const char* put;
        bool found;
    };
    const other_case cases[] = {{"Q12345aC", true}, {"Q12345bB", true}, {"Q12345aB", false}, {"Q12345bC", false}};
    for (const other_case& c : cases) {
        for (std::size_t at : {40, 4040, 4070, 4086}) {
            SCOPED_TRACE(std::string(c.put) + " at " + std::to_string(at));
            std::vector<uint8_t> block(4095, 'Q');
            put(block, at, c.put);
            EXPECT_EQ(marker_find(block.data(), block.size(), other), c.found ? static_cast<long>(at) : -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(levels, marker_find_at, ::testing::ValuesIn(marker_levels), level_test_name);

struct patch_drive {
    dos_machine machine{"C"};
    patch_drive() { machine_map(machine, "C:\\"); }
    // The file under test is C:\T.EXE.
    void write(const std::vector<uint8_t>& data) const
    {
        machine.put('C', "t.exe", std::string(data.begin(), data.end()));
        // A stamp with nanoseconds, which a second-based stamp would lose.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
        utimensat(AT_FDCWD, (machine.root('C') + "/t.exe").c_str(), times, 0);
    }
    std::vector<uint8_t> contents() const
    {
        const std::string bytes = machine.bytes('C', "t.exe");
        return {bytes.begin(), bytes.end()};
    }
    struct timespec stamp() const { return machine.status('C', "t.exe").mtime; }
    patch_outcome patch(char letter) const
    {
        fs_file* f = fs_open("C:\\T.EXE", "r+b");
        EXPECT_NE(f, nullptr);
        if (!f) return patch_write_failed;
        patch_outcome outcome = patch_marker(f, keys, letter);
        EXPECT_EQ(fs_close(f), 0);
        return outcome;
    }
};

struct patch_test : ::testing::Test, patch_drive {};

struct patch_at : marker_level_test, patch_drive {
    void TearDown() override
    {
        patch_set_read_blocks(0);
        fs_find_use_path(fs_find_auto);
        fs_find_set_window(0);
        marker_level_test::TearDown();
    }
};

constexpr std::size_t one_read = patch_read_blocks * patch_block_read;  // the bytes of one read

// Each row with reads of 1, 2 and 3 blocks and of the program's own
// number, so that a read ends on either side of the marker's block; each
// through the stream, by threads with pieces of 1 and 2 blocks and of
// their own size, so that a piece ends there too, and through mapped
// windows of one and two pages and of their own size, so that windows end
// inside blocks, the marker's among them, and blocks span two windows.
TEST_P(patch_at, the_first_marker_whose_bytes_share_a_block_gets_the_letter)
{
    struct patch_case {
        const char* what;
        std::size_t size;
        std::vector<std::pair<std::size_t, const char*>> put;
        char letter;
        long changed;  // offset of the mode letter that changes, or -1: file unchanged
    };
    const patch_case cases[] = {
        {"at the start", 10000, {{0, "Morvel B"}}, 'C', 7},
        {"ending on the last byte of block 0", 10000, {{4087, "Morvel B"}}, 'C', 4094},
        {"across the first boundary", 10000, {{4088, "Morvel B"}}, 'C', -1},
        {"across, then a later copy", 10000, {{4090, "Morvel B"}, {9000, "Morvel B"}}, 'C', 9007},
        {"at the start of block 1", 10000, {{4095, "Morvel C"}}, 'B', 4102},
        {"across the second boundary", 10000, {{8189, "Morvel C"}}, 'B', -1},
        {"ending on the last byte of the file", 9000, {{8992, "Morvel B"}}, 'C', 8999},
        {"in a last block of 8 bytes", 8198, {{8190, "Morvel B"}}, 'C', 8197},
        {"only the first of two", 10000, {{5000, "Morvel B"}, {6000, "Morvel B"}}, 'C', 5007},
        {"the colour key too", 10000, {{300, "Morvel C"}}, 'B', 307},
        {"already in that mode", 10000, {{300, "Morvel C"}}, 'C', 307},
        {"no marker", 10000, {}, 'C', -1},
        {"a file of 7 bytes", 7, {{0, "Morvel "}}, 'C', -1},
        {"an empty file", 0, {}, 'C', -1},
        {"a file of exactly one key", 8, {{0, "Morvel B"}}, 'C', 7},
        {"ending on the last byte of the first read", 2 * one_read + 100, {{one_read - 8, "Morvel B"}}, 'C',
         static_cast<long>(one_read - 1)},
        {"across the edge of the first read", 2 * one_read + 100,
         {{one_read - 4, "Morvel B"}, {one_read + 9000, "Morvel C"}}, 'B', static_cast<long>(one_read + 9007)},
        {"at the start of the second read", 2 * one_read + 100, {{one_read, "Morvel C"}}, 'B',
         static_cast<long>(one_read + 7)},
        {"in a last read of one short block", 2 * one_read + 100, {{2 * one_read + 50, "Morvel B"}}, 'C',
         static_cast<long>(2 * one_read + 57)},
    };
    struct search_path {
        fs_find_path path;
        std::size_t size;  // of a piece in blocks, of a window in bytes; 0: its own
        bool slow_maps;    // windows read after each map
    };
    const search_path paths[] = {{fs_find_sequential, 0, false}, {fs_find_parallel, 1, false},
                                 {fs_find_parallel, 2, false},   {fs_find_parallel, 0, false},
                                 {fs_find_mapped, 4096, false},  {fs_find_mapped, 8192, false},
                                 {fs_find_mapped, 0, false},     {fs_find_mapped, 4096, true},
                                 {fs_find_mapped, 8192, true},   {fs_find_mapped, std::size_t{1} << 20, true}};
    for (const auto& [path, size, slow_maps] : paths)
    for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{3}, patch_read_blocks})
    for (const patch_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", reads of " + std::to_string(blocks) + " blocks, " +
                     (path == fs_find_sequential ? "through the stream"
                      : path == fs_find_parallel ? "pieces of " + std::to_string(size)
                                                 : "windows of " + std::to_string(size) + (slow_maps ? ", read after maps" : "")));
        patch_set_read_blocks(blocks);
        fs_find_use_path(path, path == fs_find_parallel ? size : 0);
        fs_find_set_window(path == fs_find_mapped ? size : 0, slow_maps);
        std::vector<uint8_t> data = filler(c.size);
        for (const auto& [at, text] : c.put) put(data, at, text);
        write(data);
        struct timespec before = stamp();

        patch_outcome got = patch(c.letter);
        std::vector<uint8_t> want = data;
        if (c.changed >= 0) want[static_cast<std::size_t>(c.changed)] = static_cast<uint8_t>(c.letter);
        EXPECT_EQ(got, c.changed >= 0 ? patch_done : patch_not_found);
        EXPECT_TRUE(contents() == want) << "the file differs from the expected bytes";
        struct timespec after = stamp();
        EXPECT_EQ(after.tv_sec, before.tv_sec);
        EXPECT_EQ(after.tv_nsec, before.tv_nsec);
    }
}

// On a FAT32 image drive the reads of many blocks go through the image's
// own files: a marker in the second read gets its letter, nothing else
// changes, and the stored stamp stays.
TEST_F(patch_test, a_marker_past_the_first_read_on_an_image_drive)
{
    dos_machine images{"C"};
    images.image('C', "fat32");
    std::vector<uint8_t> data = filler(2 * one_read + 100);
    const std::size_t at = one_read + 3 * patch_block_read + 10;
    put(data, at, "Morvel B");
    images.mcopy('C', "T.EXE", std::string(data.begin(), data.end()), 780'000'000);
    dos_machine::image_entry before;
    ASSERT_TRUE(images.entry('C', "T.EXE", before));

    machine_map(images, "C:\\");
    fs_file* f = fs_open("C:\\T.EXE", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(patch_marker(f, keys, 'C'), patch_done);
    EXPECT_EQ(fs_close(f), 0);
    machine_map(machine, "C:\\");  // lets go of the image

    data[at + marker_letter_offset] = 'C';
    EXPECT_TRUE(images.mtype('C', "T.EXE") == std::string(data.begin(), data.end())) << "the file differs";
    dos_machine::image_entry after;
    ASSERT_TRUE(images.entry('C', "T.EXE", after));
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.date, before.date);
}

// A process file size limit below the marker's block makes the write of
// that block fail, as a full disk would.
struct file_size_limit {
    struct rlimit saved;
    explicit file_size_limit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }
};

TEST_F(patch_test, a_block_that_cannot_be_written_back_is_a_failure)
{
    std::vector<uint8_t> data = filler(10000);
    put(data, 9000, "Morvel B");
    write(data);
    patch_outcome got;
    {
        file_size_limit limit(8190);
        got = patch('C');
    }
    EXPECT_EQ(got, patch_write_failed);
    EXPECT_TRUE(contents() == data) << "the file changed";
}

// A device like /dev/zero answers every read with a full block; the alarm turns a scan
// that never ends into a failed test.
TEST_F(patch_test, a_device_is_read_no_further_than_its_length)
{
    if (!machine.make_device('C', "t.exe", "/dev/zero")) GTEST_SKIP() << device_skip;
    alarm(10);
    EXPECT_EQ(patch('C'), patch_not_found);
    alarm(0);
}

// The search by threads, forced onto small files with pieces of one block;
// the hook sees each piece start on its thread.
struct patch_threads : patch_test {
    static inline std::atomic<int> pieces{0};
    static inline void (*at_piece)(std::size_t piece) = nullptr;
    static void count_piece(std::size_t piece)
    {
        ++pieces;
        if (at_piece) at_piece(piece);
    }
    void SetUp() override
    {
        pieces = 0;
        at_piece = nullptr;
        fs_find_use_path(fs_find_parallel, 1);
        fs_test_piece_hook = count_piece;
    }
    void TearDown() override
    {
        fs_test_piece_hook = nullptr;
        fs_find_use_path(fs_find_auto);
    }
};

// Piece 0 waits while the later pieces run and find their markers first:
// the earliest still wins.
TEST_F(patch_threads, the_earliest_marker_wins_when_a_later_piece_finishes_first)
{
    if (fs_cpus_of_process() < 2) GTEST_SKIP() << "one CPU: no threads to race";
    at_piece = [](std::size_t piece) {
        if (piece == 0) usleep(50'000);
    };
    std::vector<uint8_t> data = filler(12 * patch_block_read);
    put(data, 100, "Morvel B");
    put(data, 3 * patch_block_read + 5, "Morvel B");
    put(data, 7 * patch_block_read + 5, "Morvel C");
    write(data);
    EXPECT_EQ(patch('C'), patch_done);
    data[100 + marker_letter_offset] = 'C';
    EXPECT_TRUE(contents() == data) << "the file differs from the expected bytes";
}

// Another process cuts the file inside piece 2 as it starts: what lies
// before the cut is searched as the stream would, nothing after counts.
TEST_F(patch_threads, a_file_cut_short_meanwhile_is_searched_up_to_the_cut)
{
    static std::string path;
    path = machine.root('C') + "/t.exe";
    struct cut_case {
        const char* what;
        std::size_t marker;
        long changed;
    };
    const std::size_t cut = 2 * patch_block_read + 1000;
    const cut_case cases[] = {
        {"before the cut", 2 * patch_block_read + 10, static_cast<long>(2 * patch_block_read + 17)},
        {"after the cut", 5 * patch_block_read, -1},
    };
    at_piece = [](std::size_t piece) {
        if (piece != 2) return;
        const pid_t child = fork();
        if (child == 0) _exit(truncate(path.c_str(), 2 * patch_block_read + 1000) == 0 ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = filler(8 * patch_block_read);
        put(data, c.marker, "Morvel B");
        write(data);
        const patch_outcome got = patch('C');
        EXPECT_EQ(got, c.changed >= 0 ? patch_done : patch_not_found);
        std::vector<uint8_t> want(data.begin(), data.begin() + static_cast<long>(cut));
        if (c.changed >= 0) want[static_cast<std::size_t>(c.changed)] = 'C';
        EXPECT_TRUE(contents() == want) << "the file differs from the cut bytes";
    }
}

// An image drive's file is read through its stream: no piece is handed out.
TEST_F(patch_threads, an_image_drive_is_searched_through_the_stream)
{
    dos_machine images{"C"};
    images.image('C', "fat32");
    std::vector<uint8_t> data = filler(20 * patch_block_read);
    put(data, 9 * patch_block_read, "Morvel B");
    images.mcopy('C', "T.EXE", std::string(data.begin(), data.end()), 780'000'000);
    machine_map(images, "C:\\");
    fs_file* f = fs_open("C:\\T.EXE", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(patch_marker(f, keys, 'C'), patch_done);
    EXPECT_EQ(fs_close(f), 0);
    machine_map(machine, "C:\\");
    EXPECT_EQ(pieces.load(), 0);
}

// A child held to one CPU searches through the stream, as on one thread,
// even with threads asked for: no piece is handed out.
TEST_F(patch_threads, a_process_on_one_cpu_starts_no_thread)
{
    std::vector<uint8_t> data = filler(20 * patch_block_read);
    put(data, 15 * patch_block_read + 3, "Morvel B");
    write(data);
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        sched_getaffinity(0, sizeof one, &one);
        int first = 0;
        while (!CPU_ISSET(first, &one)) ++first;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        const bool done = patch('C') == patch_done;
        _exit(done && pieces.load() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child handed out pieces, or failed";
    data[15 * patch_block_read + 3 + marker_letter_offset] = 'C';
    EXPECT_TRUE(contents() == data) << "the file differs from the expected bytes";
}

// With mapped windows asked for, a file of a host drive is looked at
// through them and one of an image drive through its reads alone.
struct patch_windows : patch_test {
    static inline int windows = 0;
    void SetUp() override
    {
        fs_find_use_path(fs_find_mapped);
        fs_find_set_window(4096);
        fs_test_window_hook = [](long) { ++windows; };
    }
    void TearDown() override
    {
        fs_test_window_hook = nullptr;
        fs_find_set_window(0);
        fs_find_use_path(fs_find_auto);
    }
};

TEST_F(patch_windows, an_image_drive_is_searched_through_reads_with_windows_asked_for)
{
    std::vector<uint8_t> data = filler(20 * patch_block_read);
    put(data, 9 * patch_block_read, "Morvel B");
    dos_machine images{"C"};
    images.image('C', "fat32");
    images.mcopy('C', "T.EXE", std::string(data.begin(), data.end()), 780'000'000);
    struct drive_case {
        const char* what;
        const dos_machine& drive;
        bool windows_seen;
    };
    const drive_case cases[] = {{"a host drive", machine, true}, {"an image drive", images, false}};
    write(data);
    for (const drive_case& c : cases) {
        SCOPED_TRACE(c.what);
        windows = 0;
        machine_map(c.drive, "C:\\");
        fs_file* f = fs_open("C:\\T.EXE", "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(patch_marker(f, keys, 'C'), patch_done);
        EXPECT_EQ(fs_close(f), 0);
        EXPECT_EQ(windows > 0, c.windows_seen);
    }
    machine_map(machine, "C:\\");
    data[9 * patch_block_read + marker_letter_offset] = 'C';
    EXPECT_TRUE(contents() == data) << "the host file differs from the expected bytes";
    EXPECT_TRUE(images.mtype('C', "T.EXE") == std::string(data.begin(), data.end())) << "the image's file differs";
}

INSTANTIATE_TEST_SUITE_P(levels, patch_at, ::testing::ValuesIn(marker_levels), level_test_name);

}  // namespace
