// Reading images the reference tools made: every FAT type and sector size,
// attributes and dot entries as stored, fragmented files, partitions.
#include "fat_test_util.h"
#include "local_time.h"

#include <cstring>

namespace {

// Builds disk images with command-line tools, mounts them read-only through the engine and
// compares names, attributes and bytes with what was put in. The fixture makes the same small tree
// for each row of the format table, so a new layout is covered by adding a row. The fragmentation
// and partition tests build their own images, and the last test needs none, as it checks only how
// a host time is packed into stamp words.
struct format {
    const char* label;
    std::vector<std::string> mkfs;
    int kib;
};

const format formats[] = {
    {"fat12_floppy", {}, 1440},
    {"fat16", {"-F", "16"}, 20000},
    {"fat32", {"-F", "32"}, 40000},
    {"fat12_4096_sectors", {"-S", "4096"}, 8192},
    {"fat32_1024_sectors", {"-F", "32", "-S", "1024"}, 80000},
};

class formats_test : public ::testing::TestWithParam<format> {
protected:
    // Must stay declared before img, whose initializer calls it: members are initialized in the
    // order of their declaration.
    temp_dir tmp;
    std::string img = tmp.file("disk.img");
    void SetUp() override
    {
        make_image(img, GetParam().mkfs, GetParam().kib);
        // The order of these steps is the order of the root's entries, which the listing test
        // checks by index: SUB, READ.ME, HIDDEN.SYS.
        ASSERT_EQ(run_tool({"mmd", "-i", img, "::SUB"}).status, 0);
        put_file(img, "READ.ME", "read only\r\n");
        put_file(img, "HIDDEN.SYS", pattern(3000, 1));
        put_file(img, "SUB/INNER.DAT", pattern(70000, 2));
        ASSERT_EQ(run_tool({"mattrib", "-i", img, "+r", "::READ.ME"}).status, 0);
        ASSERT_EQ(run_tool({"mattrib", "-i", img, "+h", "+s", "-a", "::HIDDEN.SYS"}).status, 0);
    }
};

TEST_P(formats_test, lists_entries_as_stored)
{
    mounted m(img, false);
    ASSERT_EQ(m.error, fat_ok) << fat_error_text(m.error);
    auto root = list_all(*m.v, 0);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_STREQ(root[0].name, "SUB");
    EXPECT_EQ(root[0].attrib, 0x10);
    EXPECT_STREQ(root[1].name, "READ.ME");
    // Archive 0x20, set when the file was made, plus read-only 0x01. HIDDEN.SYS lost its archive
    // bit to "-a" and keeps hidden 0x02 and system 0x04, hence 0x06.
    EXPECT_EQ(root[1].attrib, 0x21);
    EXPECT_EQ(root[1].size, 11u);
    EXPECT_STREQ(root[2].name, "HIDDEN.SYS");
    EXPECT_EQ(root[2].attrib, 0x06);
    for (uint32_t i = 0; i < root.size(); ++i) EXPECT_EQ(root[i].dir, 0u);

    auto sub = list_all(*m.v, root[0].cluster);
    ASSERT_EQ(sub.size(), 3u);
    EXPECT_STREQ(sub[0].name, ".");
    EXPECT_EQ(sub[0].cluster, root[0].cluster);
    EXPECT_STREQ(sub[1].name, "..");
    // A ".." that leads to the root stores cluster 0, on FAT32 too, where the root has a cluster
    // chain of its own.
    EXPECT_EQ(sub[1].cluster, 0u);
    EXPECT_STREQ(sub[2].name, "INNER.DAT");
    EXPECT_EQ(sub[2].index, 2u);
}

TEST_P(formats_test, reads_what_mtools_wrote)
{
    mounted m(img, false);
    ASSERT_EQ(m.error, fat_ok);
    EXPECT_EQ(read_named(*m.v, 0, "READ.ME"), "read only\r\n");
    EXPECT_EQ(read_named(*m.v, 0, "HIDDEN.SYS"), pattern(3000, 1));
    fat_dirent sub {};
    ASSERT_EQ(fat_find(*m.v, 0, "SUB", sub), fat_ok);
    EXPECT_EQ(read_named(*m.v, sub.cluster, "INNER.DAT"), pattern(70000, 2));

    fat_dirent e {};
    EXPECT_EQ(fat_find(*m.v, 0, "read.me", e), fat_err_not_found);  // exact, as stored
    opened dir;
    EXPECT_EQ(fat_open(*m.v, sub, fat_read, dir.f), fat_err_is_dir);
    // A callback that returns false ends the listing early, which counts as success and not as an
    // error.
    EXPECT_EQ(fat_list(*m.v, e.cluster = 0, [](void*, const fat_dirent&) { return false; }, nullptr), fat_ok);
}

TEST_P(formats_test, odd_reads_at_every_boundary)
{
    mounted m(img, false);
    ASSERT_EQ(m.error, fat_ok);
    fat_dirent sub {}, e {};
    ASSERT_EQ(fat_find(*m.v, 0, "SUB", sub), fat_ok);
    ASSERT_EQ(fat_find(*m.v, sub.cluster, "INNER.DAT", e), fat_ok);
    opened o;
    ASSERT_EQ(fat_open(*m.v, e, fat_read, o.f), fat_ok);
    // Steps of 777 bytes drift across sector and cluster ends: 90 of them reach 69930, the next
    // read is cut to 70 bytes, and an empty one ends the loop.
    EXPECT_EQ(read_all(*o.f, 777), pattern(70000, 2));
    char c = 0;
    // Starts at 1 so that the 0 expected below can only come from the call.
    std::size_t got = 1;
    EXPECT_EQ(fat_pread(*o.f, 70000, &c, 1, got), fat_ok);
    EXPECT_EQ(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(fat, formats_test, ::testing::ValuesIn(formats),
    [](const ::testing::TestParamInfo<format>& p) { return std::string(p.param.label); });

TEST(fat_read, fragmented_file)
{
    temp_dir tmp;
    std::string img = tmp.file("frag.img");
    make_image(img, {}, 1440);
    for (const char* n : {"A", "B", "C", "D"}) put_file(img, n, pattern(1024, 9));
    ASSERT_EQ(run_tool({"mdel", "-i", img, "::A", "::C"}).status, 0);
    std::string big = pattern(10000, 3);
    put_file(img, "BIG", big);  // takes A's hole, C's hole, then the space after D
    mounted m(img, false);
    ASSERT_EQ(m.error, fat_ok);
    fat_dirent e {};
    ASSERT_EQ(fat_find(*m.v, 0, "BIG", e), fat_ok);
    // Clusters are numbered from 2, so this shows that BIG begins in the hole A left and really is
    // fragmented.
    EXPECT_EQ(e.cluster, 2u);
    EXPECT_EQ(read_named(*m.v, 0, "BIG"), big);
}

TEST(fat_read, partitions_of_an_mbr_disk)
{
    temp_dir tmp;
    std::string img = tmp.file("hd.img");
    write_file_bytes(img, std::string(8 << 20, '\0'));
    // The partition starts at 2048 sectors, which is 1 MiB and so the "@@1M" below. Its 14336
    // sectors of 512 bytes are the 7168 KiB given to mkfs.fat, and end exactly at the 8 MiB of the
    // image.
    ASSERT_EQ(run_tool({"sfdisk", "-q", img}, "start=2048, size=14336, type=06\n").status, 0);
    ASSERT_EQ(run_tool({"mkfs.fat", "--offset", "2048", img, "7168"}).status, 0);
    ASSERT_EQ(run_tool({"mcopy", "-i", img + "@@1M", "/dev/null", "::EMPTY.TXT"}).status, 0);
    // Partition 0 reaches the same volume as 1 here. Slot 2 of the table is empty, while 5 is past
    // the four slots an MBR has, so the two fail differently.
    struct {
        int partition, error;
    } cases[] = {{0, fat_ok}, {1, fat_ok}, {2, fat_err_not_found}, {5, fat_err_bad_image}};
    for (auto c : cases) {
        mounted m(img, false, c.partition);
        ASSERT_EQ(m.error, c.error) << c.partition;
        if (!m.v) continue;
        fat_dirent e {};
        EXPECT_EQ(fat_find(*m.v, 0, "EMPTY.TXT", e), fat_ok);
        EXPECT_EQ(e.size, 0u);
    }
}

TEST(fat_read, stamp_words_of_host_times)
{
    const std::time_t when = local_time(2024, 3, 9, 13, 45, 59);
    uint16_t time = 0, date = 0;
    fat_stamp_of_time(when, time, date);
    // Seconds are stored in units of two, so 59 becomes 29; the year counts from 1980, so 2024
    // becomes 44.
    EXPECT_EQ(time, 13 << 11 | 45 << 5 | 29);
    EXPECT_EQ(date, 44 << 9 | 3 << 5 | 9);
    fat_stamp_of_time(0, time, date);
    // 1970 lies before the first year a stamp can hold, so the date becomes 1 January 1980: year
    // 0, month 1, day 1.
    EXPECT_EQ(date, 1 << 5 | 1);
}

}  // namespace
