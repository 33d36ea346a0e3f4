// Disk services on drives that are FAT disk images made by mkfs.fat and
// filled by mtools; after each test's writes, fsck.fat and mtools read
// back what the services wrote.
#include <gtest/gtest.h>

#include "console/fs.h"
#include "dos_machine.h"
#include "local_time.h"
#include "test_support.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 1998-07-14 10:20:30 local time: an old stamp no write would give.
std::time_t old_stamp() { return local_time(1998, 7, 14, 10, 20, 30); }

struct listed {
    std::string name;
    unsigned attrib;
    uint32_t size;
    bool operator==(const listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const listed& e)
{
    return os << e.name << "/" << std::hex << e.attrib << std::dec << "/" << e.size;
}

std::vector<listed> search(const char* pattern, unsigned mask)
{
    std::vector<listed> out;
    find_record r {};
    for (int rc = fs_find_first(pattern, r, mask); rc == 0; rc = fs_find_next(r))
        out.push_back({r.name, r.attrib, r.size});
    return out;
}

std::string read_all(const char* path, const char* mode)
{
    fs_file* f = fs_open(path, mode);
    if (!f) return "(not opened)";
    std::string out;
    for (int c; (c = fs_getc(f)) >= 0;) out += static_cast<char>(c);
    fs_close(f);
    return out;
}

bool write_file(const char* path, const char* mode, const std::string& bytes)
{
    fs_file* f = fs_open(path, mode);
    if (!f) return false;
    bool wrote = fs_write(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fs_close(f) == 0 && wrote;
}

// The drives let go of their images (a mounted image is locked against
// every other reader that locks, as the test kit's own reader does).
void let_go(const dos_machine& machine)
{
    fs_close_all();
    const std::string host = machine.base();
    const char* roots[26] = {};
    roots[3] = host.c_str();
    char message[256];
    ASSERT_TRUE(fs_init(roots, nullptr, message, sizeof message)) << message;
}

class fs_image_test : public ::testing::TestWithParam<const char*> {
protected:
    dos_machine machine {"C"};

    // What mtools reads of a file, the image let go for it and mapped
    // again with the current directory at cwd.
    std::string typed(const std::string& rel, const std::string& cwd = "C:\\UTIL")
    {
        let_go(machine);
        std::string bytes = machine.mtype('C', rel);
        machine_map(machine, cwd);
        return bytes;
    }
    dos_machine::image_entry stored(const std::string& rel, const std::string& cwd = "C:\\UTIL")
    {
        let_go(machine);
        dos_machine::image_entry e;
        EXPECT_TRUE(machine.entry('C', rel, e)) << rel;
        machine_map(machine, cwd);
        return e;
    }

    void SetUp() override
    {
        unsetenv("DOS_PATH");
        machine.image('C', GetParam());
        machine.mmd('C', "UTIL");
        machine.mcopy('C', "UTIL\\PROG.EXE", "program bytes", old_stamp());
        machine.mcopy('C', "READ.ME", "read me\r\n");
        machine.mattrib('C', "READ.ME", {"+r"});
        machine.mcopy('C', "HIDDEN.SYS", "hidden");
        machine.mattrib('C', "HIDDEN.SYS", {"+h", "+s"});
    }

    void TearDown() override
    {
        let_go(machine);
        unsetenv("DOS_PATH");
        std::string said;
        EXPECT_TRUE(machine.fsck_clean('C', &said)) << said;
    }
};

// Searches give the stored entries in stored order, hidden and system ones
// and directories only when the mask asks for them, "." and ".." as stored.
TEST_P(fs_image_test, searches_see_the_stored_entries)
{
    machine_map(machine, "C:\\");
    EXPECT_EQ(search("C:\\*.*", 0), (std::vector<listed> {{"READ.ME", 0x21, 9}}));
    EXPECT_EQ(search("C:\\*.*", 0xFFFF),
              (std::vector<listed> {{"UTIL", 0x10, 0}, {"READ.ME", 0x21, 9}, {"HIDDEN.SYS", 0x26, 6}}));
    EXPECT_EQ(search("C:\\UTIL\\*.*", 0x10),
              (std::vector<listed> {{".", 0x10, 0}, {"..", 0x10, 0}, {"PROG.EXE", 0x20, 13}}));
    EXPECT_EQ(search("C:\\UTIL\\P?OG.*", 0), (std::vector<listed> {{"PROG.EXE", 0x20, 13}}));
    EXPECT_EQ(search("C:\\NONE\\*.*", 0xFFFF), std::vector<listed> {});
    EXPECT_EQ(fs_last_error(), fs_err_path_not_found);

    find_record r {};
    ASSERT_EQ(fs_find_first("C:\\UTIL\\PROG.EXE", r, 0), 0);
    const dos_machine::image_entry e = stored("UTIL\\PROG.EXE");
    EXPECT_EQ(r.time, e.time);
    EXPECT_EQ(r.date, e.date);
}

// Names are matched in any case; PATH and the current directory work as on
// a directory drive, and a file given a stamp keeps it exactly.
TEST_P(fs_image_test, paths_streams_and_stamps)
{
    machine_map(machine, "C:\\UTIL");
    setenv("DOS_PATH", "C:\\UTIL", 1);
    char cwd[80];
    ASSERT_TRUE(fs_current_dir(cwd, sizeof cwd));
    EXPECT_STREQ(cwd, "C:\\UTIL");
    EXPECT_TRUE(fs_exists("prog.exe"));
    EXPECT_TRUE(fs_exists("\\util"));
    EXPECT_STREQ(fs_locate("prog.exe"), "C:\\UTIL\\prog.exe");
    EXPECT_EQ(read_all("c:\\util\\Prog.Exe", "rb"), "program bytes");

    // New files: a short entry in capitals with the archive bit; text mode
    // turns line feeds into CR LF.
    ASSERT_TRUE(write_file("new.txt", "wt", "one\ntwo\n"));
    EXPECT_EQ(typed("UTIL\\NEW.TXT"), "one\r\ntwo\r\n");
    ASSERT_TRUE(write_file("new.txt", "ab", "three"));
    EXPECT_EQ(typed("UTIL\\NEW.TXT"), "one\r\ntwo\r\nthree");
    ASSERT_TRUE(write_file("new.txt", "wb", "short"));
    EXPECT_EQ(typed("UTIL\\NEW.TXT"), "short");
    EXPECT_EQ(stored("UTIL\\NEW.TXT").attrib, 0x20);
    let_go(machine);
    EXPECT_EQ(machine.image_names('C', "UTIL"), (std::vector<std::string> {"PROG.EXE", "NEW.TXT"}));

    // An update in place that puts the stamp back keeps it to the bit.
    const dos_machine::image_entry before = stored("UTIL\\PROG.EXE");
    fs_file* f = fs_open("PROG.EXE", "r+b");
    ASSERT_NE(f, nullptr);
    uint16_t time = 0, date = 0;
    ASSERT_EQ(fs_get_stamp(fs_handle(f), time, date), 0);
    EXPECT_EQ(time, before.time);
    EXPECT_EQ(date, before.date);
    ASSERT_EQ(fs_seek(f, 8, fs_seek_set), 0);
    ASSERT_EQ(fs_puts("BYTES", f), 0);
    ASSERT_EQ(fs_seek(f, 0, fs_seek_end), 0);
    EXPECT_EQ(fs_tell(f), 13);
    ASSERT_EQ(fs_set_stamp(fs_handle(f), time, date), 0);
    ASSERT_EQ(fs_close(f), 0);
    EXPECT_EQ(typed("UTIL\\PROG.EXE"), "program BYTES");
    const dos_machine::image_entry after = stored("UTIL\\PROG.EXE");
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.date, before.date);

    // A length cut through the handle.
    f = fs_open("NEW.TXT", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_truncate(fs_handle(f), 2), 0);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(typed("UTIL\\NEW.TXT"), "sh");
}

// The read-only attribute is honoured; a search sees a write at once.
TEST_P(fs_image_test, read_only_files_refuse_writes)
{
    machine_map(machine, "C:\\");
    for (const char* mode : {"r+b", "wb", "ab", "w+t"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fs_open("READ.ME", mode), nullptr);
        EXPECT_EQ(fs_last_error(), fs_err_access_denied);
    }
    EXPECT_EQ(read_all("READ.ME", "rt"), "read me\n");
    EXPECT_EQ(typed("READ.ME", "C:\\"), "read me\r\n");

    EXPECT_EQ(search("C:\\NEW.BIN", 0), std::vector<listed> {});
    fs_file* f = fs_open("NEW.BIN", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_write("1234", 1, 4, f), 4u);
    ASSERT_EQ(fs_close(f), 0);
    EXPECT_EQ(search("C:\\NEW.BIN", 0), (std::vector<listed> {{"NEW.BIN", 0x20, 4}}));
}

// A full image: the write fails with "Disk full" and the old file stays
// exactly as it was; nothing of the new one is left.
TEST_P(fs_image_test, a_full_image_loses_nothing)
{
    machine.mcopy('C', "OLD.TXT", "old content");
    machine.fill_image('C', 2048);
    machine_map(machine, "C:\\");
    const std::string big(256 * 1024, 'x');
    fs_file* f = fs_open("OLD.TXT", "wb");
    ASSERT_NE(f, nullptr);
    fs_write(big.data(), 1, big.size(), f);
    EXPECT_EQ(fs_close(f), -1);
    EXPECT_EQ(fs_last_error(), fs_err_disk_full);
    EXPECT_FALSE(write_file("NEW.TXT", "wb", big));
    EXPECT_EQ(fs_last_error(), fs_err_disk_full);
    let_go(machine);
    EXPECT_EQ(machine.mtype('C', "OLD.TXT"), "old content");
    EXPECT_EQ(machine.mtype('C', "NEW.TXT"), "(missing)");
}

INSTANTIATE_TEST_SUITE_P(kinds, fs_image_test, ::testing::Values("fat12-1440", "fat16", "fat32", "disk-fat16"),
                         [](const auto& row) {
                             std::string name = row.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

class fs_image_faults : public ::testing::Test {
protected:
    dos_machine machine {"C"};
    void SetUp() override
    {
        machine.image('C', "fat12-1440");
        machine.mcopy('C', "PROG.EXE", std::string(3000, 'p'));
    }
    void TearDown() override { let_go(machine); }

    bool init(char* message, std::size_t size)
    {
        const std::string img = machine.image_path('C');
        const char* roots[26] = {};
        roots[2] = img.c_str();
        return fs_init(roots, nullptr, message, size);
    }
};

// A structure that fails the engine's checks is a bad disk: the service
// fails with "General failure" and writes nothing.
TEST_F(fs_image_faults, a_damaged_entry_is_a_general_failure)
{
    std::string bytes = machine.image_bytes('C');
    const std::size_t at = bytes.find("PROG    EXE");
    ASSERT_NE(at, std::string::npos);
    const uint32_t huge = 0x00FFFFFF;  // far beyond the file's one cluster chain
    std::memcpy(&bytes[at + 28], &huge, 4);
    host_put(machine.image_path('C'), bytes);
    machine_map(machine, "C:\\");
    for (const char* mode : {"rb", "r+b", "wb", "ab"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fs_open("PROG.EXE", mode), nullptr);
        EXPECT_EQ(fs_last_error(), fs_err_general_failure);
    }
    EXPECT_STREQ(fs_error_text(fs_err_general_failure), "General failure");
    let_go(machine);
    EXPECT_EQ(machine.image_bytes('C'), bytes);
}

// An image that another program holds locked, one that is no FAT file
// system and a partition it does not have stop the start with a message.
TEST_F(fs_image_faults, images_that_cannot_be_mounted_stop_the_start)
{
    char message[256];
    {
        int held = open(machine.image_path('C').c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        EXPECT_FALSE(init(message, sizeof message));
        EXPECT_NE(std::string(message).find("is in use by another program"), std::string::npos) << message;
        close(held);
    }
    ASSERT_TRUE(init(message, sizeof message)) << message;

    const std::string junk = machine.base() + "/junk.img";
    host_put(junk, std::string(64 * 1024, '\xF6'));
    const char* roots[26] = {};
    roots[2] = junk.c_str();
    EXPECT_FALSE(fs_init(roots, nullptr, message, sizeof message));
    EXPECT_NE(std::string(message).find("holds no FAT file system"), std::string::npos) << message;

    fs_init_options second;
    second.partition[2] = 2;
    const std::string img = machine.image_path('C');
    roots[2] = img.c_str();
    EXPECT_FALSE(fs_init(roots, nullptr, message, sizeof message, &second));
    EXPECT_NE(std::string(message).find("drive C: the disk image"), std::string::npos) << message;
}

// The variables: an image drive, its partition and the named current
// directory, and what is said about values that name nothing.
TEST(fs_image_env, drives_partitions_and_the_current_directory_from_the_environment)
{
    dos_machine machine {"C"};
    machine.image('C', "disk-fat16");
    machine.mmd('C', "DIST");
    const std::string img = machine.image_path('C');
    struct row {
        const char* partition;
        const char* cwd;
        bool ok;
        const char* said;  // in the message, or the current directory when ok
    } rows[] = {
        {nullptr, "C:\\DIST", true, "C:\\DIST"},
        {"1", "c:\\dist\\", true, "C:\\DIST"},
        {nullptr, nullptr, true, "C:\\"},
        {"5", nullptr, false, "DOS_PARTITION_C must be 1, 2, 3 or 4"},
        {"2", nullptr, false, "has no such FAT partition"},
        {nullptr, "C:\\NONE", false, "DOS_CWD names no directory: C:\\NONE"},
        {nullptr, "DIST", false, "give a drive letter"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.partition ? r.partition : "-") + " " + (r.cwd ? r.cwd : "-"));
        setenv("DOS_DRIVE_C", img.c_str(), 1);
        r.partition ? setenv("DOS_PARTITION_C", r.partition, 1) : unsetenv("DOS_PARTITION_C");
        r.cwd ? setenv("DOS_CWD", r.cwd, 1) : unsetenv("DOS_CWD");
        char message[256] = "";
        bool ok = fs_init_from_env(message, sizeof message);
        EXPECT_EQ(ok, r.ok) << message;
        if (ok) {
            char cwd[80];
            ASSERT_TRUE(fs_current_dir(cwd, sizeof cwd));
            EXPECT_STREQ(cwd, r.said);
        } else {
            EXPECT_NE(std::string(message).find(r.said), std::string::npos) << message;
        }
    }
    unsetenv("DOS_DRIVE_C");
    unsetenv("DOS_PARTITION_C");
    unsetenv("DOS_CWD");
}

// An image file the program may not write is a write-protected disk:
// reading works, every write says "Write protect error", the image stays
// byte for byte. Run as a user without the right to write it (root may
// write any file, so a child drops to nobody).
TEST(fs_image_protected, an_image_that_may_not_be_written_is_write_protected)
{
    dos_machine machine {"C"};
    machine.image('C', "fat12-1440");
    machine.mcopy('C', "PROG.EXE", "program");
    const std::string img = machine.image_path('C');
    const std::string bytes = machine.image_bytes('C');
    ASSERT_EQ(chmod(img.c_str(), 0444), 0);
    ASSERT_EQ(chmod(machine.base().c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const char* roots[26] = {};
        roots[2] = img.c_str();
        char message[256];
        if (!fs_init(roots, nullptr, message, sizeof message)) _exit(11);
        if (read_all("PROG.EXE", "rb") != "program") _exit(12);
        for (const char* mode : {"r+b", "wb", "ab"}) {
            if (fs_open("PROG.EXE", mode) || fs_last_error() != fs_err_write_protect) _exit(13);
            if (mode[0] != 'r' && (fs_open("NEW.TXT", mode) || fs_last_error() != fs_err_write_protect)) _exit(14);
        }
        if (std::strcmp(fs_error_text(fs_err_write_protect), "Write protect error") != 0) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed: 10 drop, 11 init, 12 read, 13-14 writes, 15 text";
    EXPECT_EQ(machine.image_bytes('C'), bytes);
}

}  // namespace
