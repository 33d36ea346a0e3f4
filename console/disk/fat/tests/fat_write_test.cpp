// Writing through the engine, each result read back by mtools and checked
// clean by fsck.fat: new files, rewrites, updates in place, growth, size
// changes, stamps, a full disk, a full root directory, write protection and
// the lock.
#include "fat_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Changes images through the engine, then has mtools and fsck.fat judge the result, so that an
// error the engine makes both in writing and in reading still shows. The fixture runs each of its
// tests on FAT12, FAT16 and FAT32 with one known file in the root. Most tests mount in an inner
// block: leaving it closes the files, then unmounts, and only then do the outside tools look at
// the image. Work becomes part of the volume at fat_commit, and several tests drop a file without
// it to check that nothing changed. The remaining tests cover locks, long names and large sectors
// on images of their own.
struct volume_test : ::testing::TestWithParam<int> {
    temp_dir tmp;
    std::string img = tmp.file("w.img");
    void SetUp() override
    {
        int fat = GetParam();
        if (fat == 12) make_image(img, {}, 1440);
        else if (fat == 16) make_image(img, {"-F", "16"}, 20000);
        else make_image(img, {"-F", "32"}, 40000);
        // Tests that edit this file rebuild its expected content with the same pattern(5000, 7),
        // so size and seed must change together with theirs.
        put_file(img, "OLD.TXT", pattern(5000, 7));
    }
    // Call it after the mounted object is gone, so that fsck.fat sees the image as the unmount
    // left it. What the tool printed goes into the failure message.
    void expect_clean()
    {
        std::string out;
        EXPECT_TRUE(fsck_clean(img, &out)) << out;
    }
};

// The image up to its data area: boot sector, FATs, fixed root; what
// stays equal when only free clusters were written.
std::string metadata(const std::string& image)
{
    std::string s = read_file_bytes(image);
    // Little-endian, as the boot sector stores its numbers. The casts to uint8_t keep bytes from
    // 0x80 up from turning negative where char is signed.
    auto u16 = [&](std::size_t at) { return std::size_t(uint8_t(s[at])) | std::size_t(uint8_t(s[at + 1])) << 8; };
    // The 16-bit count of sectors per FAT at offset 22 is zero on FAT32, which keeps a 32-bit one
    // at offset 36.
    std::size_t bps = u16(11), fat = u16(22) ? u16(22) : u16(36) | u16(38) << 16;
    // Reserved sectors and all FAT copies, then 32 bytes for each fixed root entry. The 1440 KiB
    // floppy gives (1 + 2 * 9) * 512 + 224 * 32 = 16896. FAT32 has no fixed root entries, so there
    // the result ends with the FATs and leaves the root directory out.
    std::size_t end = (u16(14) + uint8_t(s[16]) * fat) * bps + u16(17) * 32;
    return s.substr(0, end);
}

// Writes s from offset 0 in consecutive pieces and stops at the first error, which it returns.
// With 5000 bytes and a step of 3000 the pieces are 3000 and 2000. An empty s makes no call at all
// and gives fat_ok. The step must not be 0, or the loop would never advance.
int write_whole(fat_file& f, const std::string& s, std::size_t step)
{
    for (std::size_t at = 0; at < s.size(); at += step) {
        std::size_t n = std::min(step, s.size() - at);
        if (int e = fat_pwrite(f, static_cast<uint32_t>(at), s.data() + at, n)) return e;
    }
    return fat_ok;
}

TEST_P(volume_test, new_file_appears_at_commit)
{
    std::string data = pattern(60 * 1024, 11);
    {
        mounted m(img, true);
        ASSERT_EQ(m.error, fat_ok);
        opened o;
        ASSERT_EQ(fat_create(*m.v, 0, "NEW.BIN", o.f), fat_ok);
        ASSERT_EQ(write_whole(*o.f, data, 1000), fat_ok);
        fat_dirent e {};
        // The entry is made by the commit: until then the name cannot be found, though all the
        // data has been written.
        EXPECT_EQ(fat_find(*m.v, 0, "NEW.BIN", e), fat_err_not_found);
        // Packs 10:20:30, the seconds halved to 15, and 7 June 2020 as year 40 from 1980. The
        // mtools listing below must show the same date and minute.
        fat_set_stamp(*o.f, 10 << 11 | 20 << 5 | 15, 40 << 9 | 6 << 5 | 7);
        ASSERT_EQ(fat_commit(*o.f), fat_ok);
        ASSERT_EQ(fat_find(*m.v, 0, "NEW.BIN", e), fat_ok);
        EXPECT_EQ(e.attrib, 0x20);
        EXPECT_EQ(e.time, 10 << 11 | 20 << 5 | 15);
        EXPECT_EQ(e.date, 40 << 9 | 6 << 5 | 7);
        // A second handle, so that the two creates that must fail do not overwrite the pointer o
        // still has to close.
        opened again;
        EXPECT_EQ(fat_create(*m.v, 0, "NEW.BIN", again.f), fat_err_exists);
        EXPECT_EQ(fat_create(*m.v, 0, "BAD*.BIN", again.f), fat_err_bad_name);
    }
    expect_clean();
    EXPECT_EQ(type_file(img, "NEW.BIN"), data);
    EXPECT_NE(list_dir(img).find("NEW      BIN     61440 2020-06-07  10:20"), std::string::npos) << list_dir(img);
}

TEST_P(volume_test, uncommitted_new_file_leaves_nothing)
{
    std::string before = metadata(img);
    {
        mounted m(img, true);
        ASSERT_EQ(m.error, fat_ok);
        // Declared after m and so destroyed first: the file is closed without a commit while its
        // volume is still mounted.
        opened o;
        ASSERT_EQ(fat_create(*m.v, 0, "GONE.BIN", o.f), fat_ok);
        ASSERT_EQ(write_whole(*o.f, pattern(20000, 1), 4096), fat_ok);
    }
    expect_clean();
    if (GetParam() != 32) {
        EXPECT_TRUE(metadata(img) == before);  // FAT32 rewrites its free count
    }
}

struct rewrite_case {
    const char* label;
    std::size_t size;
};

TEST_P(volume_test, rewrites_shorter_longer_and_empty)
{
    // The cases run one after another on the same image, so each starts from what the last one
    // left: "longer" grows a file of 100 bytes, "empty" drops 50000, and "same", the size OLD.TXT
    // had at first, fills an empty file.
    const rewrite_case cases[] = {{"shorter", 100}, {"longer", 50000}, {"empty", 0}, {"same", 5000}};
    for (const auto& c : cases) {
        std::string data = pattern(c.size, static_cast<unsigned>(c.size));
        {
            mounted m(img, true);
            opened o;
            // A fatal failure inside the helper returns only from the helper. Without this wrapper
            // the test would go on and dereference a null o.f.
            ASSERT_NO_FATAL_FAILURE(open_in_root(m, "OLD.TXT", fat_rewrite, o));
            // A rewrite starts out empty at once, before anything is written or committed. In the
            // "empty" case no write follows, and the commit alone has to empty the file.
            EXPECT_EQ(fat_size(*o.f), 0u);
            ASSERT_EQ(write_whole(*o.f, data, 3000), fat_ok);
            ASSERT_EQ(fat_commit(*o.f), fat_ok);
        }
        expect_clean();
        EXPECT_EQ(type_file(img, "OLD.TXT"), data) << c.label;
    }
}

TEST_P(volume_test, updates_in_place_and_grows)
{
    std::string data = pattern(5000, 7);
    {
        mounted m(img, true);
        opened o;
        ASSERT_NO_FATAL_FAILURE(open_in_root(m, "OLD.TXT", fat_update, o));
        ASSERT_EQ(fat_pwrite(*o.f, 10, "middle", 6), fat_ok);
        data.replace(10, 6, "middle");
        ASSERT_EQ(fat_commit(*o.f), fat_ok);
        std::string tail = pattern(40000, 5);
        ASSERT_EQ(fat_pwrite(*o.f, 9000, tail.data(), tail.size()), fat_ok);  // a gap, then past the clusters
        // The file ended at 5000 and the write began at 9000, so the 4000 bytes between must read
        // as zeros, not as whatever the clusters held before.
        data += std::string(4000, '\0') + tail;
        ASSERT_EQ(fat_commit(*o.f), fat_ok);
        // Appends exactly at the end, 5000 + 4000 + 40000 = 49000, with no gap, through a handle
        // that has already committed twice.
        ASSERT_EQ(fat_pwrite(*o.f, static_cast<uint32_t>(data.size()), "end", 3), fat_ok);
        data += "end";
        ASSERT_EQ(fat_commit(*o.f), fat_ok);
        EXPECT_EQ(read_all(*o.f), data);
    }
    expect_clean();
    EXPECT_EQ(type_file(img, "OLD.TXT"), data);
}

TEST_P(volume_test, set_size_cuts_and_extends_with_zeros)
{
    // Each size starts from the one before, in a mount of its own. Going through 0 makes the 70000
    // bytes that follow all zeros, so old content that came back would show; 12 then cuts a long
    // file to a few bytes.
    const uint32_t sizes[] = {4000, 300, 0, 70000, 12};
    std::string data = pattern(5000, 7);
    for (uint32_t size : sizes) {
        {
            mounted m(img, true);
            opened o;
            ASSERT_NO_FATAL_FAILURE(open_in_root(m, "OLD.TXT", fat_update, o));
            ASSERT_EQ(fat_set_size(*o.f, size), fat_ok);
            EXPECT_EQ(fat_size(*o.f), size);
            data.resize(size, '\0');
            ASSERT_EQ(fat_commit(*o.f), fat_ok);
        }
        expect_clean();
        EXPECT_EQ(type_file(img, "OLD.TXT"), data) << size;
    }
}

TEST_P(volume_test, stamp_kept_unless_written)
{
    uint16_t time = 0, date = 0;
    {
        mounted m(img, true);
        ASSERT_EQ(m.error, fat_ok);
        fat_dirent e {};
        ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
        opened o;
        ASSERT_EQ(fat_open(*m.v, e, fat_update, o.f), fat_ok);
        fat_get_stamp(*o.f, time, date);
        EXPECT_EQ(time, e.time);
        EXPECT_EQ(date, e.date);
        ASSERT_EQ(fat_commit(*o.f), fat_ok);  // nothing written: nothing changes
        ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
        EXPECT_EQ(e.time, time);
        // Only the stamp changes here, with no data written, and the commit must still store it.
        // Time 0 and date 1 << 5 | 1 are midnight on 1 January 1980, as the listing at the end
        // shows.
        fat_set_stamp(*o.f, 0, 1 << 5 | 1);
        ASSERT_EQ(fat_commit(*o.f), fat_ok);
        ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
        EXPECT_EQ(e.time, 0);
        EXPECT_EQ(e.date, 1 << 5 | 1);
    }
    expect_clean();
    EXPECT_NE(list_dir(img).find("1980-01-01   0:00"), std::string::npos) << list_dir(img);
}

TEST_P(volume_test, full_disk_loses_nothing)
{
    std::string old = type_file(img, "OLD.TXT");
    {
        mounted m(img, true);
        opened o;
        ASSERT_NO_FATAL_FAILURE(open_in_root(m, "OLD.TXT", fat_rewrite, o));
        std::string chunk = pattern(1 << 20, 3);
        int error = fat_ok;
        // The limit of 100 MiB is more than the largest image here, 40000 KiB, so the disk must
        // fill first. If no write ever failed, the loop would still end and the check below would
        // report it.
        for (uint32_t at = 0; error == fat_ok && at < (100u << 20); at += static_cast<uint32_t>(chunk.size()))
            error = fat_pwrite(*o.f, at, chunk.data(), chunk.size());
        EXPECT_EQ(error, fat_err_disk_full);
        // The rewrite is still open and uncommitted, so the space it took is not free yet.
        // Creating a file succeeds, but its first write finds no room either.
        opened other;
        ASSERT_EQ(fat_create(*m.v, 0, "MORE.TXT", other.f), fat_ok);
        EXPECT_EQ(fat_pwrite(*other.f, 0, chunk.data(), chunk.size()), fat_err_disk_full);
    }
    expect_clean();
    // Neither file was committed, so OLD.TXT must keep the content it had before its rewrite, and
    // MORE.TXT must not appear.
    EXPECT_EQ(type_file(img, "OLD.TXT"), old);
    EXPECT_EQ(list_dir(img).find("MORE"), std::string::npos);
}

TEST_P(volume_test, directories_grow_and_fixed_roots_fill)
{
    ASSERT_EQ(run_tool({"mmd", "-i", img, "::SUB"}).status, 0);
    int root_error = fat_ok;
    {
        mounted m(img, true);
        ASSERT_EQ(m.error, fat_ok);
        fat_dirent sub {};
        ASSERT_EQ(fat_find(*m.v, 0, "SUB", sub), fat_ok);
        // Cluster 0 stands for the root. SUB must take all 600 files on every FAT type, because a
        // subdirectory grows by clusters.
        for (uint32_t dir : {sub.cluster, 0u}) {
            for (int i = 0; i < 600; ++i) {
                opened o;
                std::string name = "F" + std::to_string(i) + ".X";
                int e = fat_create(*m.v, dir, name.c_str(), o.f);
                if (e == fat_ok) e = fat_pwrite(*o.f, 0, name.data(), name.size());
                if (e == fat_ok) e = fat_commit(*o.f);
                // The root may fill up, so its first error is kept and judged after the unmount by
                // FAT type. In SUB an error fails the test at once.
                if (dir == 0 && e != fat_ok) {
                    root_error = e;
                    break;
                }
                ASSERT_EQ(e, fat_ok) << name << " " << fat_error_text(e);
            }
        }
        // The 600 files and the "." and ".." entries.
        EXPECT_EQ(list_all(*m.v, sub.cluster).size(), 602u);
    }
    expect_clean();
    EXPECT_EQ(type_file(img, "SUB/F599.X"), "F599.X");
    // The root of FAT12 and FAT16 has a fixed number of slots, 224 on the floppy, and must run
    // out. On FAT32 it is a cluster chain and grows like SUB.
    EXPECT_EQ(root_error, GetParam() == 32 ? fat_ok : fat_err_dir_full);
}

TEST_P(volume_test, read_only_attribute_and_directories_refuse_writes)
{
    ASSERT_EQ(run_tool({"mattrib", "-i", img, "+r", "::OLD.TXT"}).status, 0);
    ASSERT_EQ(run_tool({"mmd", "-i", img, "::DIR"}).status, 0);
    mounted m(img, true);
    ASSERT_EQ(m.error, fat_ok);
    fat_dirent ro {}, dir {};
    ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", ro), fat_ok);
    ASSERT_EQ(fat_find(*m.v, 0, "DIR", dir), fat_ok);
    // The read-only attribute stops both ways of writing but not reading, while a directory cannot
    // be opened as a file even to read.
    struct {
        const fat_dirent* e;
        fat_open_mode mode;
        int error;
    } cases[] = {{&ro, fat_update, fat_err_access}, {&ro, fat_rewrite, fat_err_access}, {&ro, fat_read, fat_ok},
        {&dir, fat_read, fat_err_is_dir}, {&dir, fat_rewrite, fat_err_is_dir}};
    for (auto c : cases) {
        opened o;
        EXPECT_EQ(fat_open(*m.v, *c.e, c.mode, o.f), c.error) << c.mode;
    }
}

TEST_P(volume_test, second_writer_of_a_file_is_refused)
{
    mounted m(img, true);
    ASSERT_EQ(m.error, fat_ok);
    fat_dirent e {};
    ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
    // The rewrite held by a blocks another writer of the same file, but a reader may still open
    // it. Declared after m, all three are closed before the unmount.
    opened a, b, c;
    ASSERT_EQ(fat_open(*m.v, e, fat_rewrite, a.f), fat_ok);
    EXPECT_EQ(fat_open(*m.v, e, fat_update, b.f), fat_err_busy);
    EXPECT_EQ(fat_open(*m.v, e, fat_read, c.f), fat_ok);
}

TEST_P(volume_test, long_names_survive_rewrite_and_update)
{
    put_file(img, "Long File Name.txt", pattern(3000, 2));
    std::string data = pattern(20000, 8);
    // The order matters: the update edits the 20000 bytes the rewrite left, and data carries the
    // same edit for the comparison.
    for (fat_open_mode mode : {fat_rewrite, fat_update}) {
        {
            mounted m(img, true);
            ASSERT_EQ(m.error, fat_ok);
            fat_dirent e {};
            // The engine is given the short name mtools made for the file. The long name lives in
            // entries of its own before the short one and shows up later only if the commit left
            // the pair matching.
            ASSERT_EQ(fat_find(*m.v, 0, "LONGFI~1.TXT", e), fat_ok);
            opened o;
            ASSERT_EQ(fat_open(*m.v, e, mode, o.f), fat_ok);
            if (mode == fat_update) data.replace(100, 5, "kept!");
            ASSERT_EQ(mode == fat_update ? fat_pwrite(*o.f, 100, "kept!", 5) : write_whole(*o.f, data, 4096), fat_ok);
            ASSERT_EQ(fat_commit(*o.f), fat_ok);
        }
        expect_clean();
        EXPECT_NE(list_dir(img).find("Long File Name.txt"), std::string::npos) << mode << "\n" << list_dir(img);
        EXPECT_EQ(type_file(img, "Long File Name.txt"), data) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(fat, volume_test, ::testing::Values(12, 16, 32),
    [](const ::testing::TestParamInfo<int>& p) { return "fat" + std::to_string(p.param); });

TEST(fat_lock, writers_exclude_everyone_readers_share)
{
    temp_dir tmp;
    std::string img = tmp.file("l.img");
    make_image(img, {}, 1440);
    {
        // w must go out of scope before the readers below mount, or its lock would refuse them as
        // well.
        mounted w(img, true);
        ASSERT_EQ(w.error, fat_ok);
        // Both mounts come from the process that already holds w, so the lock must tell mounts
        // apart and not just processes.
        mounted w2(img, true), r(img, false);
        EXPECT_EQ(w2.error, fat_err_busy);
        EXPECT_EQ(r.error, fat_err_busy);
        // Another program taking either kind of lock is refused too.
        EXPECT_NE(run_tool({"flock", "-n", "-s", img, "true"}).status, 0);
    }
    mounted r1(img, false), r2(img, false);
    EXPECT_EQ(r1.error, fat_ok);
    EXPECT_EQ(r2.error, fat_ok);
    mounted w(img, true);
    EXPECT_EQ(w.error, fat_err_busy);
    EXPECT_TRUE(fat_read_only(*r1.v));
}

// A file the process may not write mounts read-only. As root every file is
// writable, so the mount runs in a child that gives up root first.
TEST(fat_lock, unwritable_image_file_mounts_write_protected)
{
    temp_dir tmp;
    std::string img = tmp.file("ro.img");
    make_image(img, {}, 1440);
    put_file(img, "A.TXT", "a");
    ::chmod(tmp.path.c_str(), 0755);
    ::chmod(img.c_str(), 0444);
    std::string before = read_file_bytes(img);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        fat_volume* v = nullptr;
        // Asking for a writable mount succeeds all the same, and the volume reports itself as
        // read-only. Each step of the child has its own exit code, since a failed EXPECT there
        // would not reach the parent's results.
        if (fat_mount(img.c_str(), 0, true, v) != fat_ok || !fat_read_only(*v)) ::_exit(11);
        fat_file* f = nullptr;
        fat_dirent e {};
        if (fat_create(*v, 0, "B.TXT", f) != fat_err_write_protect) ::_exit(12);
        if (fat_find(*v, 0, "A.TXT", e) != fat_ok || fat_open(*v, e, fat_update, f) != fat_err_write_protect) ::_exit(13);
        // Reading still works. A write through this handle fails with fat_err_access, for how the
        // file was opened, and not with the write protection error the opens above give.
        if (fat_open(*v, e, fat_read, f) != fat_ok || fat_pwrite(*f, 0, "b", 1) != fat_err_access) ::_exit(14);
        fat_close(f);
        ::_exit(fat_unmount(v) == fat_ok ? 0 : 15);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without WIFEXITED, a child killed by a signal could pass for one that exited with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    EXPECT_TRUE(read_file_bytes(img) == before);
}

// A long name whose short entry is gone (deleted by a tool that left its
// long-name entries) is a live run with nothing after it: a new file put
// in the slot after it would take that long name. New files go around it.
TEST(fat_write, new_files_never_take_a_slot_after_a_live_long_name_run)
{
    temp_dir tmp;
    std::string img = tmp.file("lfn.img");
    make_image(img, {}, 1440);
    put_file(img, "A First Long Name.txt", "a");
    put_file(img, "Second Long Name.txt", "b");
    put_file(img, "Third Long Name.txt", "c");
    std::string s = read_file_bytes(img);
    // The fixed root of a 1440 KiB floppy follows one boot sector and two FATs of 9 sectors each.
    constexpr std::size_t root = 19 * 512;
    // Short names are stored as 8 + 3 characters padded with spaces, without the dot. The search
    // starts at the root so that no earlier bytes can match.
    std::size_t second = s.find("SECOND~1TXT", root);
    ASSERT_NE(second, std::string::npos);
    s[second] = static_cast<char>(0xE5);  // the short entry deleted, its long name left live
    write_file_bytes(img, s);
    {
        mounted m(img, true);
        ASSERT_EQ(m.error, fat_ok);
        // A slot marked 0xE5 normally counts as free, so a plain search for the first free one
        // could choose the slot just made, right behind the live run.
        for (const char* name : {"N1.TXT", "N2.TXT", "N3.TXT"}) {
            opened o;
            ASSERT_EQ(fat_create(*m.v, 0, name, o.f), fat_ok);
            ASSERT_EQ(fat_pwrite(*o.f, 0, name, 6), fat_ok);
            ASSERT_EQ(fat_commit(*o.f), fat_ok);
        }
    }
    s = read_file_bytes(img);
    // Starts at 1 because each slot is judged by the one before it. 224 is the number of slots in
    // this root.
    for (uint32_t i = 1; i < 224; ++i) {
        const char* raw = &s[root + 32 * i];
        bool ours = raw[0] == 'N' && raw[1] >= '1' && raw[1] <= '3';
        const char* before = raw - 32;
        // A live long-name entry: neither the end mark 0 nor the deleted mark 0xE5 in its first
        // byte, and 0x0F in the low six attribute bits.
        bool after_live_long = before[0] != 0 && uint8_t(before[0]) != 0xE5 && (before[11] & 0x3F) == 0x0F;
        EXPECT_FALSE(ours && after_live_long) << "slot " << i;
    }
    std::string listing = list_dir(img);
    for (const char* name : {"N1       TXT", "N2       TXT", "N3       TXT", "A First Long Name.txt", "Third Long Name.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_EQ(listing.find("Second Long Name.txt"), std::string::npos) << listing;
    EXPECT_EQ(type_file(img, "N2.TXT"), "N2.TXT");
}

// Sectors of 2048 bytes: read back and written, new, rewritten and updated.
TEST(fat_write, sectors_of_2048_bytes)
{
    // The FAT32 row needs its size: 300000 KiB make 150000 sectors of 2048 bytes, and with one
    // sector to a cluster that stays well above the minimum even after the FATs are taken off.
    struct {
        std::vector<std::string> mkfs;
        int kib;
    } formats[] = {{{"-S", "2048"}, 8192}, {{"-F", "16", "-S", "2048"}, 40000},
        {{"-F", "32", "-S", "2048", "-s", "1"}, 300000}};  // FAT32 needs 65,525 clusters at least
    for (const auto& [mkfs, kib] : formats) {
        temp_dir tmp;
        std::string img = tmp.file("s2048.img");
        make_image(img, mkfs, kib);
        std::string old = pattern(9000, 1), fresh = pattern(70000, 2), big = pattern(5000, 3);
        put_file(img, "OLD.TXT", old);
        {
            mounted m(img, true);
            ASSERT_EQ(m.error, fat_ok) << kib;
            EXPECT_EQ(read_named(*m.v, 0, "OLD.TXT"), old);
            fat_dirent e {};
            ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
            opened rw, up, nf;
            ASSERT_EQ(fat_open(*m.v, e, fat_rewrite, rw.f), fat_ok);
            ASSERT_EQ(write_whole(*rw.f, fresh, 3000), fat_ok);
            ASSERT_EQ(fat_commit(*rw.f), fat_ok);
            // Closed by hand because a second writer of the same file is refused while this one is
            // open. The pointer is then cleared so that the destructor does not close it again.
            fat_close(rw.f);
            rw.f = nullptr;
            // Looked up again because the commit changed the entry: e still holds the size from
            // before the rewrite.
            ASSERT_EQ(fat_find(*m.v, 0, "OLD.TXT", e), fat_ok);
            ASSERT_EQ(fat_open(*m.v, e, fat_update, up.f), fat_ok);
            ASSERT_EQ(fat_pwrite(*up.f, 2047, "xy", 2), fat_ok);  // across a sector's end
            fresh.replace(2047, 2, "xy");
            ASSERT_EQ(fat_commit(*up.f), fat_ok);
            ASSERT_EQ(fat_create(*m.v, 0, "NEW.BIN", nf.f), fat_ok);
            ASSERT_EQ(write_whole(*nf.f, big, 700), fat_ok);
            ASSERT_EQ(fat_commit(*nf.f), fat_ok);
        }
        std::string out;
        EXPECT_TRUE(fsck_clean(img, &out)) << out;
        EXPECT_EQ(type_file(img, "OLD.TXT"), fresh) << kib;
        EXPECT_EQ(type_file(img, "NEW.BIN"), big) << kib;
    }
}

}  // namespace
