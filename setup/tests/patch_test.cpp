// The marker search over one block and the patch of a file, around the
// 4095-byte block boundaries and at the ends of the file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "setup/patch.h"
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

TEST(marker_find, the_first_whole_key_within_the_count)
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

struct patch_test : ::testing::Test {
    dos_machine machine{"C"};
    void SetUp() override { machine_map(machine, "C:\\"); }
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

TEST_F(patch_test, the_first_marker_whose_bytes_share_a_block_gets_the_letter)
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
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.what);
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

}  // namespace
