// Disk services on real host directories: each test runs on a temporary
// DOS machine of its own.
#include <gtest/gtest.h>

#include "console/con_backend.h"
#include "console/con.h"
#include "console/con_memory.h"
#include "console/fs.h"
#include "dos_machine.h"
#include "local_time.h"
#include "console/fs_testing.h"
#include "test_support.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <algorithm>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

class fs_test : public ::testing::Test {
protected:
    dos_machine machine{"CDEQ"};
    // The directory beside which the machine keeps its drives.
    const std::string top = stdfs::path(machine.root(dos_machine::outside)).parent_path().string();

    void SetUp() override { unsetenv("DOS_PATH"); }

    void TearDown() override
    {
        fs_close_all();
        unsetenv("DOS_PATH");
    }

    // A host path: "c/X" is X on drive C:, "d" the root of D:; any other
    // first name is a directory beside the drives, on none of them.
    std::string host(const std::string& rel) const
    {
        if (rel.empty()) return top;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rel[0])));
        if ((rel.size() == 1 || rel[1] == '/') && machine.drives().find(letter) != std::string::npos)
            return machine.root(letter) + rel.substr(1);
        return top + "/" + rel;
    }

    void put(const std::string& rel, const std::string& bytes) const { host_put(host(rel), bytes); }
    std::string bytes(const std::string& rel) const { return host_bytes(host(rel)); }

    // What the host file under an open stream holds (a new file has no
    // name until its close).
    static std::string stream_bytes(const fs_file* f)
    {
        std::string out;
        char block[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(fs_host_fd(f), block, sizeof block, at)) > 0; at += n) out.append(block, static_cast<std::size_t>(n));
        return out;
    }

    void mkdir(const std::string& rel) const { stdfs::create_directories(host(rel)); }

    // The usual tree: C: with a lower-case directory, a name pair that
    // differs only in case and a long host name; D: beside it.
    void standard_tree()
    {
        put("c/AUTOEXEC.BAT", "rem\r\n");
        put("c/dos/Edit.com", "edit");
        put("c/UTIL/SUB/DEEP.TXT", "deep");
        put("c/Mixed.Txt", "second");
        put("c/MIXED.TXT", "first");
        put("c/LongFileName.txt", "hidden by its name");
        put("d/D.TXT", "d");
        machine_map(machine, "C:\\UTIL", "CD");
    }

    std::string read_all(fs_file* f)
    {
        std::string out;
        int ch;
        while ((ch = fs_getc(f)) != -1) out += static_cast<char>(ch);
        return out;
    }
};

std::string listing(const char* pattern, unsigned mask)
{
    find_record r;
    std::string out;
    for (int rc = fs_find_first(pattern, r, mask); rc == 0; rc = fs_find_next(r)) {
        char item[32];
        std::snprintf(item, sizeof item, "%s:%02X ", r.name, r.attrib);
        out += item;
    }
    return out;
}

TEST_F(fs_test, paths_resolve_to_host_names_inside_their_drive)
{
    standard_tree();
    mkdir("outside");
    struct row {
        const char* path;
        const char* host;  // relative to top; none when the path fails
        int error;
    };
    const row rows[] = {
        {"C:\\AUTOEXEC.BAT", "c/AUTOEXEC.BAT", 0},
        {"c:\\autoexec.bat", "c/AUTOEXEC.BAT", 0},
        {"\\DOS\\EDIT.COM", "c/dos/Edit.com", 0},
        {"\\DOS\\\\EDIT.COM", "c/dos/Edit.com", 0},
        {"sub\\deep.txt", "c/UTIL/SUB/DEEP.TXT", 0},
        {".\\SUB\\.\\DEEP.TXT", "c/UTIL/SUB/DEEP.TXT", 0},
        {"..\\AUTOEXEC.BAT", "c/AUTOEXEC.BAT", 0},
        {"..\\..\\..\\AUTOEXEC.BAT", "c/AUTOEXEC.BAT", 0},
        {"\\..\\outside", "c/outside", 0},  // a new name in C:'s root, not ../outside
        {"C:..\\DOS", "c/dos", 0},
        {"C:", "c/UTIL", 0},
        {"C:\\", "c", 0},
        {"D:d.txt", "d/D.TXT", 0},
        {"d:\\New.Txt", "d/New.Txt", 0},
        {"\\mixed.txt", "c/MIXED.TXT", 0},
        {"\\LongFileName.txt", nullptr, fs_err_file_not_found},
        {"\\LongFileName.txt\\X", nullptr, fs_err_path_not_found},
        {"\\DOS/EDIT.COM", nullptr, fs_err_file_not_found},
        {"\\DOS\\ED*.COM", nullptr, fs_err_file_not_found},
        {"\\D\x01S\\EDIT.COM", nullptr, fs_err_path_not_found},
        {"\\NODIR\\X", nullptr, fs_err_path_not_found},
        {"\\AUTOEXEC.BAT\\X", nullptr, fs_err_path_not_found},
        {"E:\\X", nullptr, fs_err_invalid_drive},
        {"1:\\X", nullptr, fs_err_invalid_drive},
        {"", nullptr, fs_err_file_not_found},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        char out[512];
        fs_set_last_error(0);
        bool ok = fs_host_path(r.path, out, sizeof out);
        ASSERT_EQ(ok, r.host != nullptr);
        if (ok) {
            EXPECT_EQ(std::string(out), host(r.host));
        } else {
            EXPECT_EQ(fs_last_error(), r.error);
        }
    }
}

// Of the host names that differ only in case, a path names the smallest
// spelling that is seen; a spelling in capitals that is not seen (a FIFO,
// a link that leaves the drive or leads nowhere) leaves the choice to the
// others.
TEST_F(fs_test, case_variants_resolve_to_the_smallest_spelling_seen)
{
    mkdir("outside");
    put("outside/SECRET.EXE", "secret");
    struct row {
        const char* dir;
        std::vector<const char*> files;  // regular files, in the directory
        const char* fifo;                // or nullptr
        const char* link;                // name of a link, or nullptr
        const char* link_to;
        const char* path;
        const char* host;                // the host name chosen
    };
    const row rows[] = {
        {"R1", {"SETUP.EXE", "setup.exe"}, nullptr, nullptr, nullptr, "C:\\R1\\setup.exe", "SETUP.EXE"},
        {"R2", {"setup.exe"}, "SETUP.EXE", nullptr, nullptr, "C:\\R2\\SETUP.EXE", "setup.exe"},
        {"R3", {"Setup.exe"}, nullptr, "SETUP.EXE", "../../outside/SECRET.EXE", "C:\\R3\\SETUP.EXE", "Setup.exe"},
        {"R4", {"setup.EXE"}, nullptr, "SETUP.EXE", "NOWHERE.EXE", "C:\\R4\\SETUP.EXE", "setup.EXE"},
        {"R5", {"REAL.EXE", "setup.exe"}, nullptr, "SETUP.EXE", "REAL.EXE", "C:\\R5\\SETUP.EXE", "SETUP.EXE"},
        {"R6", {"\u00c4RGER.TXT", "\u00e4rger.txt"}, nullptr, nullptr, nullptr, "C:\\R6\\\x8e" "RGER.TXT", "\u00c4RGER.TXT"},
        {"R7", {"\u00e4rger.txt"}, "\u00c4RGER.TXT", nullptr, nullptr, "C:\\R7\\\x84rger.txt", "\u00e4rger.txt"},
    };
    for (const row& r : rows) {
        const std::string dir = std::string("c/") + r.dir;
        mkdir(dir);
        for (const char* f : r.files) put(dir + "/" + f, f);
        if (r.fifo) {
            ASSERT_EQ(mkfifo(host(dir + "/" + r.fifo).c_str(), 0644), 0);
        }
        if (r.link) stdfs::create_symlink(r.link_to, host(dir + "/" + r.link));
    }
    machine_map(machine, "C:\\", "C");
    for (const row& r : rows) {
        SCOPED_TRACE(r.dir);
        char out[512];
        ASSERT_TRUE(fs_host_path(r.path, out, sizeof out));
        EXPECT_EQ(std::string(out), host(std::string("c/") + r.dir + "/" + r.host));
    }
}

TEST_F(fs_test, links_to_directories_outside_the_drive_are_refused)
{
    standard_tree();
    put("outside/SECRET.TXT", "secret");
    ASSERT_EQ(symlink(host("outside").c_str(), host("c/OUT").c_str()), 0);
    ASSERT_EQ(symlink(host("c/UTIL").c_str(), host("c/IN").c_str()), 0);
    EXPECT_FALSE(fs_exists("C:\\OUT\\SECRET.TXT"));
    EXPECT_FALSE(fs_exists("C:\\OUT"));
    EXPECT_EQ(fs_open("C:\\OUT\\SECRET.TXT", "rb"), nullptr);
    EXPECT_TRUE(fs_exists("C:\\IN\\SUB\\DEEP.TXT"));
    // A dangling link is no file to create through.
    ASSERT_EQ(symlink(host("outside/MADE.TXT").c_str(), host("c/DANGLE.TXT").c_str()), 0);
    EXPECT_FALSE(fs_exists("C:\\DANGLE.TXT"));
    EXPECT_EQ(fs_open("C:\\DANGLE.TXT", "wb"), nullptr);
    EXPECT_EQ(fs_last_error(), fs_err_access_denied);
    EXPECT_FALSE(stdfs::exists(host("outside/MADE.TXT")));
    EXPECT_EQ(listing("C:\\*.*", 0xFFFF), "AUTOEXEC.BAT:20 DOS:10 IN:10 MIXED.TXT:20 UTIL:10 ");
}

// How host lookups are made: by openat2, a lookup that meets an absolute
// link handed to the kernel's unconfined look when it fits; by openat2
// and the walk for such a lookup, always; by the walk alone.
enum class lookup_way { openat2, openat2_no_shortcut, walk };

// Links are looked up by the kernel below the drive's root: one whose
// target stays inside works, one that leaves (on the way or at the end)
// is not there at all, for every service.
class fs_links_test : public fs_test, public ::testing::WithParamInterface<lookup_way> {
protected:
    void SetUp() override
    {
        fs_test::SetUp();
        fs_beneath_walk_only(GetParam() == lookup_way::walk);
        fs_beneath_no_shortcut(GetParam() != lookup_way::openat2);
    }
    void TearDown() override
    {
        fs_beneath_walk_only(false);
        fs_beneath_no_shortcut(false);
        fs_test::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(lookups, fs_links_test,
                         ::testing::Values(lookup_way::openat2, lookup_way::openat2_no_shortcut, lookup_way::walk),
                         [](const ::testing::TestParamInfo<lookup_way>& p) {
                             return p.param == lookup_way::walk              ? "by_the_walk"
                                    : p.param == lookup_way::openat2_no_shortcut ? "by_openat2_without_shortcut"
                                                                                 : "by_openat2";
                         });

TEST_P(fs_links_test, links_that_leave_the_drive_are_invisible_to_every_service)
{
    standard_tree();
    put("outside/SECRET.TXT", "secret");
    struct row {
        std::string name;
        std::string target;
        bool inside;
    };
    std::vector<row> rows = {
        {"REL.TXT", "UTIL/SUB/DEEP.TXT", true},
        {"ABS.TXT", host("c/AUTOEXEC.BAT"), true},
        {"ABSCHAIN.TXT", host("c/ABS.TXT"), true},
        {"ABSDIR", host("c/UTIL/SUB"), true},
        {"ABSDOWN.TXT", host("c/UTIL/SUB/../../AUTOEXEC.BAT"), true},
        // ".." after a link is the parent of where the link led.
        {"ABSVIA.TXT", host("c/INDIR/NEST/../../SUB/DEEP.TXT"), true},
        {"ABSNOVIA.TXT", host("c/INDIR/NEST/../../AUTOEXEC.BAT"), false},
        {"ABSCHOUT.TXT", host("c/ABSOUT.TXT"), false},
        {"ABSUP.TXT", host("c/UTIL/../../outside/SECRET.TXT"), false},
        {"ABSVIAUP.TXT", host("c/UTIL/SUB/UP.TXT"), false},
        {"CHAIN.TXT", "REL.TXT", true},
        {"INDIR", "UTIL/SUB", true},
        {"UP.TXT", "../outside/SECRET.TXT", false},
        {"ABSOUT.TXT", host("outside/SECRET.TXT"), false},
        {"CHAINOUT.TXT", "UP.TXT", false},
        {"AROUND.TXT", "UTIL/../../c/AUTOEXEC.BAT", false},
        {"OUTDIR", "../outside", false},
        {"DEV.TXT", "/dev/null", false},
        {"LOOP.TXT", "LOOP.TXT", false},
        {"DANGLE.TXT", "NOWHERE.TXT", false},
    };
    // A chain of absolute links as long as the kernel follows (L01 to L40,
    // the last to a file), and one longer.
    for (int n = 0; n <= 40; ++n) {
        char name[16], next[16];
        std::snprintf(name, sizeof name, "L%02d.TXT", n);
        std::snprintf(next, sizeof next, "L%02d.TXT", n + 1);
        rows.push_back({name, host(n == 40 ? "c/AUTOEXEC.BAT" : std::string("c/") + next), n > 0});
    }
    mkdir("c/UTIL/SUB/NEST");
    ASSERT_EQ(symlink("../../../outside/SECRET.TXT", host("c/UTIL/SUB/UP.TXT").c_str()), 0);
    for (const row& r : rows) ASSERT_EQ(symlink(r.target.c_str(), host("c/" + r.name).c_str()), 0);
    const std::string listed = listing("C:\\*.*", 0xFFFF);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dos = "C:\\" + r.name;
        const bool dir = r.name.find('.') == std::string::npos;
        EXPECT_EQ(fs_exists(dos.c_str()), r.inside);
        EXPECT_EQ((" " + listed).find(" " + r.name + ":") != std::string::npos, r.inside) << listed;
        if (dir) {
            EXPECT_EQ(fs_exists((dos + "\\DEEP.TXT").c_str()), r.inside);
            EXPECT_EQ(fs_exists((dos + "\\SECRET.TXT").c_str()), false);
            continue;
        }
        for (const char* mode : {"rb", "r+b", "a+b", "wb"}) {
            SCOPED_TRACE(mode);
            fs_file* f = fs_open(dos.c_str(), mode);
            EXPECT_EQ(f != nullptr, r.inside);
            if (f) {
                EXPECT_EQ(fs_close(f), 0);
            }
        }
        EXPECT_TRUE(stdfs::is_symlink(host("c/" + r.name)));
    }
    EXPECT_EQ(bytes("outside/SECRET.TXT"), "secret");
    EXPECT_EQ(bytes("c/UTIL/SUB/DEEP.TXT"), "");  // written through the links inside
}

bool same_file(int fd, const std::string& host_path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(host_path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lookup whose first link is absolute goes to the file its chain ends
// at when that lies inside the drive, and nowhere when it lies outside,
// whichever way it is looked up: the same host file each way, and only
// the kernel's look where that fits. A chain that goes out and comes back
// in is the one difference: the kernel's look takes it for where it ends,
// the walk refuses it.
TEST_P(fs_links_test, absolute_chains_lead_to_the_file_they_end_at_inside_and_nowhere_else)
{
    standard_tree();
    put("outside/SECRET.TXT", "secret");
    ASSERT_EQ(mkfifo(host("c/UTIL/PIPE").c_str(), 0644), 0);
    const std::string root_name = stdfs::path(host("c")).filename().string();
    struct row {
        const char* name;      // a link in C:'s root
        std::string target;
        const char* open;      // the DOS path opened, below C:
        const char* lands;     // the host file it opens; nullptr: none
        bool out_and_back;     // lands only by the kernel's look
        int by_look;           // 1: the kernel's look answers it, 0: never, -1: either
    };
    std::vector<row> rows = {
        {"A1.TXT", host("c/UTIL/SUB/DEEP.TXT"), "A1.TXT", "c/UTIL/SUB/DEEP.TXT", false, 1},
        {"A2.TXT", host("c/A1.TXT"), "A2.TXT", "c/UTIL/SUB/DEEP.TXT", false, 1},
        {"R1.TXT", "A2.TXT", "R1.TXT", "c/UTIL/SUB/DEEP.TXT", false, -1},  // a relative link first
        {"A3.TXT", host("c/R1.TXT"), "A3.TXT", "c/UTIL/SUB/DEEP.TXT", false, 1},
        {"AD", host("c/UTIL"), "AD\\SUB\\DEEP.TXT", "c/UTIL/SUB/DEEP.TXT", false, 1},
        {"ADD", host("c/AD/SUB"), "ADD\\DEEP.TXT", "c/UTIL/SUB/DEEP.TXT", false, 1},
        {"A4.TXT", host("c/UTIL/SUB/../../AUTOEXEC.BAT"), "A4.TXT", "c/AUTOEXEC.BAT", false, 1},
        {"R2.TXT", "../outside/SECRET.TXT", "R2.TXT", nullptr, false, 0},
        {"AO1.TXT", host("c/R2.TXT"), "AO1.TXT", nullptr, false, 0},
        {"AO2.TXT", host("c/UTIL/../../outside/SECRET.TXT"), "AO2.TXT", nullptr, false, 0},
        {"AOD", host("outside"), "AOD\\SECRET.TXT", nullptr, false, 0},
        {"AOD2", host("c/AOD"), "AOD2\\SECRET.TXT", nullptr, false, 0},
        // A pipe inside is found and opened without waiting, then refused.
        {"AP.TXT", host("c/UTIL/PIPE"), "AP.TXT", nullptr, false, 1},
        {"AN.TXT", host("c/UTIL/NOWHERE.TXT"), "AN.TXT", nullptr, false, 0},
        {"AB.TXT", host("c/UTIL/../../" + root_name + "/AUTOEXEC.BAT"), "AB.TXT", "c/AUTOEXEC.BAT", true, 1},
        {"AB2.TXT", host("outside/../" + root_name + "/AUTOEXEC.BAT"), "AB2.TXT", nullptr, false, 0},
    };
    // As many links as the kernel follows in one lookup, all absolute,
    // then one relative link more in front of them.
    for (int n = 2; n <= 40; ++n) {
        const std::string next = n == 40 ? "c/AUTOEXEC.BAT" : "c/Z" + std::to_string(n + 1) + ".TXT";
        ASSERT_EQ(symlink(host(next).c_str(), host("c/Z" + std::to_string(n) + ".TXT").c_str()), 0);
    }
    rows.push_back({"RZ.TXT", "Z1.TXT", "RZ.TXT", nullptr, false, 0});
    rows.push_back({"Z1.TXT", host("c/Z2.TXT"), "Z1.TXT", "c/AUTOEXEC.BAT", false, 1});
    for (const row& r : rows) ASSERT_EQ(symlink(r.target.c_str(), host(std::string("c/") + r.name).c_str()), 0);
    const bool by_kernel = GetParam() == lookup_way::openat2;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dos = std::string("C:\\") + r.open;
        const bool lands = r.lands && (by_kernel || !r.out_and_back);
        const long before = fs_beneath_shortcuts();
        fs_file* f = fs_open(dos.c_str(), "rb");
        ASSERT_EQ(f != nullptr, lands);
        if (r.by_look >= 0) {
            EXPECT_EQ(fs_beneath_shortcuts() > before, by_kernel && r.by_look == 1);
        }
        if (f) {
            EXPECT_TRUE(same_file(fs_host_fd(f), host(r.lands)));
            EXPECT_EQ(read_all(f), bytes(r.lands));
            EXPECT_EQ(fs_close(f), 0);
        }
        EXPECT_EQ(fs_exists(dos.c_str()), lands);
    }
    const std::string listed = listing("C:\\*.*", 0xFFFF);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (std::string(r.open) != r.name) continue;
        const bool lands = r.lands && (by_kernel || !r.out_and_back);
        EXPECT_EQ((" " + listed).find(std::string(" ") + r.name + ":") != std::string::npos, lands) << listed;
    }
    EXPECT_EQ(bytes("outside/SECRET.TXT"), "secret");
}

// Without /proc the kernel's look cannot be proved, and every lookup goes
// on with the walk: the same files, found the same way. The child hides
// /proc under an empty tmpfs in a mount namespace of its own.
TEST_F(fs_test, without_proc_absolute_chains_are_walked_to_the_same_files)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc in a mount namespace";
    standard_tree();
    put("outside/SECRET.TXT", "secret");
    ASSERT_EQ(symlink(host("c/UTIL/SUB/DEEP.TXT").c_str(), host("c/A1.TXT").c_str()), 0);
    ASSERT_EQ(symlink(host("c/A1.TXT").c_str(), host("c/A2.TXT").c_str()), 0);
    ASSERT_EQ(symlink(host("c/UTIL").c_str(), host("c/AD").c_str()), 0);
    ASSERT_EQ(symlink(host("outside/SECRET.TXT").c_str(), host("c/AO.TXT").c_str()), 0);
    const char* const paths[] = {"C:\\A1.TXT", "C:\\A2.TXT", "C:\\AD\\SUB\\DEEP.TXT", "C:\\AO.TXT"};
    const bool found[] = {true, true, true, false};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(10);
        if (mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) _exit(11);
        const long before = fs_beneath_shortcuts();
        int code = 0;
        for (std::size_t i = 0; i < std::size(paths); ++i) {
            fs_file* f = fs_open(paths[i], "rb");
            if ((f != nullptr) != found[i] || fs_exists(paths[i]) != found[i]) code |= 1 << i;
            if (f && read_all(f) != "deep") code |= 1 << i;
            if (f) fs_close(f);
        }
        if (fs_beneath_shortcuts() != before) code |= 1 << 6;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 10) << "no mount namespace of its own";
    ASSERT_NE(WEXITSTATUS(status), 11) << "no tmpfs over /proc";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: the paths looked up wrongly; 64: the kernel's look answered";
    // With /proc the same lookups are the kernel's.
    const long before = fs_beneath_shortcuts();
    for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ(fs_exists(paths[i]), found[i]) << paths[i];
    EXPECT_GT(fs_beneath_shortcuts(), before);
}

// A new file through a directory link with an absolute target is made in
// the directory it leads to inside the drive; through one that leads
// outside, or as the dangling target of a file link, nothing is made.
TEST_P(fs_links_test, new_files_through_absolute_links_are_made_inside_or_not_at_all)
{
    standard_tree();
    mkdir("outside");
    ASSERT_EQ(symlink(host("c/UTIL/SUB").c_str(), host("c/IN").c_str()), 0);
    ASSERT_EQ(symlink(host("c/IN").c_str(), host("c/IN2").c_str()), 0);
    ASSERT_EQ(symlink(host("outside").c_str(), host("c/OUT").c_str()), 0);
    ASSERT_EQ(symlink(host("c/OUT").c_str(), host("c/OUT2").c_str()), 0);
    ASSERT_EQ(symlink(host("c/UTIL/MADE.TXT").c_str(), host("c/DANGLE.TXT").c_str()), 0);
    struct row {
        const char* dos;
        const char* made;  // the host file made; nullptr: none
        const char* not_made;
    };
    const row rows[] = {
        {"C:\\IN\\NEW1.TXT", "c/UTIL/SUB/NEW1.TXT", nullptr},
        {"C:\\IN2\\NEW2.TXT", "c/UTIL/SUB/NEW2.TXT", nullptr},
        {"C:\\OUT\\NEW3.TXT", nullptr, "outside/NEW3.TXT"},
        {"C:\\OUT2\\NEW4.TXT", nullptr, "outside/NEW4.TXT"},
        {"C:\\DANGLE.TXT", nullptr, "c/UTIL/MADE.TXT"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dos);
        for (const char* mode : {"wb", "a+b"}) {
            SCOPED_TRACE(mode);
            fs_file* f = fs_open(r.dos, mode);
            ASSERT_EQ(f != nullptr, r.made != nullptr);
            if (f) {
                EXPECT_GE(fs_puts(mode, f), 0);
                EXPECT_EQ(fs_close(f), 0);
                EXPECT_EQ(bytes(r.made), std::string(mode) == "wb" ? "wb" : "wba+b");
            }
            if (r.not_made) {
                EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(host(r.not_made))));
            }
        }
    }
    EXPECT_TRUE(stdfs::is_empty(host("outside")));
    EXPECT_TRUE(stdfs::is_symlink(host("c/DANGLE.TXT")));
}

// Host names in UTF-8 whose characters code page 437 can spell are DOS
// names in that code page, upper-cased by its own pairs; any other host
// name is not seen.
TEST_F(fs_test, host_names_that_code_page_437_can_spell_are_dos_names)
{
    struct row {
        const char* host;
        const char* dos;  // upper case, code page 437; null: invisible
    };
    const row rows[] = {
        {"café.com", "CAF\x90.COM"},
        {"ÜBUNG.EXE", "\x9A" "BUNG.EXE"},
        {"ärger", "\x8E" "RGER"},
        {"mañana.txt", "MA\xA5" "ANA.TXT"},
        {"naïve.txt", "NA\x8B" "VE.TXT"},  // ï has no capital in the code page
        {"çåæöσφ.x", "\x80\x8F\x92\x99\xE4\xE8.X"},
        {"£.TXT", "\x9C.TXT"},
        {"╔═╗.BOX", "\xC9\xCD\xBB.BOX"},
        {"\u00A0.TXT", "\xFF.TXT"},
        {"ÄÄÄÄÄÄÄÄ.EXE", "\x8E\x8E\x8E\x8E\x8E\x8E\x8E\x8E.EXE"},  // eight characters, sixteen bytes
        {"ÄÄÄÄÄÄÄÄÄ.EXE", nullptr},  // nine
        {"日本.TXT", nullptr},         // no code for them
        {"e\u0301.TXT", nullptr},     // a combining accent has none either
        {"caf\xE9.com", nullptr},      // not UTF-8
        {"\xC3.TXT", nullptr},         // a cut sequence
        {"☺.TXT", nullptr},           // code 1, a control code
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host);
        std::string dos;
        const bool visible = fs_dos_name_of_host(r.host, dos);
        EXPECT_EQ(visible, r.dos != nullptr);
        if (r.dos) {
            EXPECT_EQ(fs_upper_text(dos), r.dos);
        }
    }

    mkdir("c");
    for (const row& r : rows) put(std::string("c/") + r.host, r.host);
    machine_map(machine, "C:\\", "C");
    std::string expect;
    std::vector<std::string> shown;
    for (const row& r : rows)
        if (r.dos) shown.push_back(r.dos);
    std::sort(shown.begin(), shown.end());
    for (const std::string& name : shown) expect += name + (name.find('.') == std::string::npos ? ":20 " : ":20 ");
    EXPECT_EQ(listing("C:\\*.*", 0xFFFF), expect);
    for (const row& r : rows) {
        if (!r.dos) continue;
        SCOPED_TRACE(r.host);
        const std::string path = std::string("C:\\") + r.dos;
        fs_file* f = fs_open(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), r.host);
        fs_close(f);
    }
    // Any case of the code page finds the file; wildcards take the codes
    // as any other name byte.
    EXPECT_TRUE(fs_exists("c:\\caf\x90.com"));
    EXPECT_TRUE(fs_exists("C:\\CAF\x82.COM"));
    EXPECT_EQ(listing("C:\\CAF?.*", 0xFFFF), "CAF\x90.COM:20 ");
    EXPECT_EQ(listing("C:\\MA?*.TXT", 0xFFFF), "MA\xA5" "ANA.TXT:20 ");
    char out[256];
    ASSERT_TRUE(fs_dos_path_of_host(host("c/ÜBUNG.EXE").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "C:\\\x9A" "BUNG.EXE");

    // A new name is made under the UTF-8 spelling of the name given; an
    // existing one keeps its host spelling.
    fs_file* f = fs_open("C:\\\x82t\x82.TXT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(stdfs::exists(host("c/été.TXT")));
    f = fs_open("C:\\CAF\x90.COM", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(stdfs::exists(host("c/café.com")));
    EXPECT_FALSE(stdfs::exists(host("c/CAFÉ.COM")));
}

// DOS_PATH is read in UTF-8 and seen as code page 437 text.
TEST_F(fs_test, dos_path_in_utf8_names_the_same_directories)
{
    put("c/ÜBUNG/TOOL.EXE", "tool");
    machine_map(machine, "C:\\", "C");
    setenv("DOS_PATH", "C:\\DOS;C:\\ÜBUNG;C:\\日本", 1);
    EXPECT_STREQ(env_lookup("PATH"), "C:\\DOS;C:\\\x9A" "BUNG;C:\\??");
    const char* found = fs_locate("tool.exe");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "C:\\\x9A" "BUNG\\tool.exe");
}

TEST_F(fs_test, listings_match_wildcards_in_name_order)
{
    standard_tree();
    put("c/UTIL/b.exe", "");
    put("c/UTIL/A.EXE", "");
    put("c/UTIL/ABC", "");
    put("c/UTIL/AXC.COM", "");
    put("c/UTIL/RO.TXT", "");
    chmod(host("c/UTIL/RO.TXT").c_str(), 0444);
    struct row {
        const char* pattern;
        unsigned mask;
        const char* names;
    };
    const row rows[] = {
        {"C:\\*.*", 0xFFFF, "AUTOEXEC.BAT:20 DOS:10 MIXED.TXT:20 UTIL:10 "},
        {"C:\\*.*", 0, "AUTOEXEC.BAT:20 MIXED.TXT:20 "},
        {"*.*", 0xFFFF, ".:10 ..:10 A.EXE:20 ABC:20 AXC.COM:20 B.EXE:20 RO.TXT:21 SUB:10 "},
        {"*.*", fs_attr_read_only, "A.EXE:20 ABC:20 AXC.COM:20 B.EXE:20 RO.TXT:21 "},
        {"*.EXE", 0xFFFF, "A.EXE:20 B.EXE:20 "},
        {"A?C.*", 0xFFFF, "ABC:20 AXC.COM:20 "},
        {"*", 0xFFFF, ".:10 ..:10 ABC:20 SUB:10 "},
        {"C:\\UTIL\\SUB\\*.*", 0xFFFF, ".:10 ..:10 DEEP.TXT:20 "},
        {"C:SUB\\*.TXT", 0xFFFF, "DEEP.TXT:20 "},
        {"b.exe", 0xFFFF, "B.EXE:20 "},
        {"*.*", fs_attr_volume, ""},
        {"*.BAT", 0xFFFF, ""},
        {"\\NODIR\\*.*", 0xFFFF, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        EXPECT_EQ(listing(r.pattern, r.mask), r.names);
    }
    find_record rec;
    EXPECT_EQ(fs_find_first("\\NODIR\\*.*", rec, 0xFFFF), fs_err_path_not_found);
    EXPECT_EQ(fs_find_first("X:*.*", rec, 0xFFFF), fs_err_invalid_drive);
    EXPECT_EQ(fs_find_first("*.BAT", rec, 0xFFFF), fs_err_no_more_files);
}

// A directory read serves a listing's two passes; what the program or
// anyone else changes is seen by the searches after.
TEST_F(fs_test, searches_after_a_change_see_it)
{
    put("c/A.EXE", "a");
    put("c/SUB/B.EXE", "b");
    machine_map(machine, "C:\\", "C");
    EXPECT_EQ(listing("C:\\*.*", 0xFFFF), "A.EXE:20 SUB:10 ");
    EXPECT_EQ(listing("C:\\*.EXE", 0xFFFF), "A.EXE:20 ");
    put("c/NEW.EXE", "new");  // a name more: the directory changed
    EXPECT_EQ(listing("C:\\*.EXE", 0xFFFF), "A.EXE:20 NEW.EXE:20 ");
    find_record r;
    ASSERT_EQ(fs_find_first("C:\\A.EXE", r, 0xFFFF), 0);
    EXPECT_EQ(uint32_t {r.size}, 1u);  // a copy: the record is packed
    fs_file* f = fs_open("C:\\A.EXE", "r+b");  // the program's own change
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_seek(f, 0, fs_seek_end), 0);
    EXPECT_EQ(fs_puts("more", f), 0);
    EXPECT_EQ(fs_close(f), 0);
    ASSERT_EQ(fs_find_first("C:\\A.EXE", r, 0xFFFF), 0);
    EXPECT_EQ(uint32_t {r.size}, 5u);  // a copy: the record is packed
    // Someone else changes the file, not the names: the pass after the
    // read may still show the old size, the next listing reads afresh.
    put("c/A.EXE", "changed by someone else");
    ASSERT_EQ(fs_find_first("C:\\*.*", r, 0xFFFF), 0);
    ASSERT_EQ(fs_find_first("C:\\A.EXE", r, 0xFFFF), 0);
    EXPECT_EQ(uint32_t {r.size}, 23u);  // a copy: the record is packed
}

// A directory read is kept for the search after it, and the program's own
// changes to a file change neither the directory's names nor its times:
// each kind of change still reaches the search right after it, with the
// stream that made it still open.
TEST_F(fs_test, searches_right_after_a_write_a_truncate_or_a_stamp_see_it)
{
    const uint16_t new_time = (5 << 11) | (6 << 5) | 4;
    const uint16_t new_date = (40 << 9) | (3 << 5) | 4;
    struct row {
        const char* what;
        bool (*change)(fs_file* f, uint16_t time, uint16_t date);
        uint32_t size;
        bool stamp_given;
    };
    const row rows[] = {
        {"write", [](fs_file* f, uint16_t, uint16_t) {
             return fs_seek(f, 0, fs_seek_end) == 0 && fs_puts("xyz", f) == 0 && fs_flush(f) == 0;
         }, 9, false},
        {"truncate", [](fs_file* f, uint16_t, uint16_t) { return fs_truncate(fs_handle(f), 2) == 0; }, 2, false},
        {"stamp", [](fs_file* f, uint16_t time, uint16_t date) { return fs_set_stamp(fs_handle(f), time, date) == 0; },
         6, true},
    };
    machine_map(machine, "C:\\", "C");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        put("c/A.BIN", "abcdef");
        put("c/B.BIN", "b");
        struct timespec old_times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // 2001
        ASSERT_EQ(utimensat(AT_FDCWD, host("c/A.BIN").c_str(), old_times, 0), 0);
        fs_file* f = fs_open("C:\\A.BIN", "r+b");
        ASSERT_NE(f, nullptr);
        find_record rec;
        ASSERT_EQ(fs_find_first("C:\\*.*", rec, 0xFFFF), 0);  // the read that is kept
        EXPECT_EQ(uint32_t {rec.size}, 6u);  // a copy: the record is packed
        ASSERT_TRUE(r.change(f, new_time, new_date));
        ASSERT_EQ(fs_find_first("C:\\A.BIN", rec, 0xFFFF), 0);
        struct stat st;
        ASSERT_EQ(stat(host("c/A.BIN").c_str(), &st), 0);
        uint16_t host_time = 0, host_date = 0;
        fs_stamp_words(st.st_mtim, host_time, host_date);
        EXPECT_EQ(uint32_t {rec.size}, r.size);
        EXPECT_EQ(uint32_t {rec.size}, static_cast<uint32_t>(st.st_size));
        EXPECT_EQ(uint16_t {rec.time}, host_time);
        EXPECT_EQ(uint16_t {rec.date}, host_date);
        if (r.stamp_given) {
            EXPECT_EQ(uint16_t {rec.time}, new_time);
            EXPECT_EQ(uint16_t {rec.date}, new_date);
        }
        EXPECT_EQ(fs_close(f), 0);
    }
}

// Reads past the stream's buffer come from a read ahead of them; every
// position and count is the same as without it, also across a write.
TEST_F(fs_test, reads_ahead_keep_every_position_and_count)
{
    std::string data(700000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4095);
    put("c/BIG.BIN", data);
    machine_map(machine, "C:\\", "C");
    fs_file* f = fs_open("C:\\BIG.BIN", "r+b");
    ASSERT_NE(f, nullptr);
    std::string block(4095, '\0');
    std::size_t at = 0;
    for (int i = 0; i < 100; ++i, at += 4095) {
        ASSERT_EQ(fs_read(block.data(), 1, block.size(), f), block.size());
        ASSERT_EQ(block, data.substr(at, 4095)) << "block " << i;
        ASSERT_EQ(fs_tell(f), static_cast<long>(at + 4095));
    }
    // Back over the last block and write it over, as a patch does.
    ASSERT_EQ(fs_seek(f, -4095, fs_seek_cur), 0);
    block.assign(4095, 'P');
    ASSERT_EQ(fs_write(block.data(), 1, block.size(), f), block.size());
    EXPECT_TRUE(stream_bytes(f).substr(at - 4095, 4095) == block) << "the write went straight to the file";
    ASSERT_EQ(fs_seek(f, 0, fs_seek_cur), 0);
    ASSERT_EQ(fs_read(block.data(), 1, 10, f), 10u);
    EXPECT_EQ(block.substr(0, 10), data.substr(at, 10));
    ASSERT_EQ(fs_seek(f, -5, fs_seek_end), 0);
    EXPECT_EQ(fs_read(block.data(), 1, 4095, f), 5u);
    EXPECT_TRUE(fs_eof(f));
    EXPECT_EQ(fs_close(f), 0);
}

// A directory large enough that its entries are looked at in parallel
// lists exactly what a small one would: every kind of entry, a stamp per
// entry (some sharing their second), case variants, in name order.
TEST_F(fs_test, a_large_directory_lists_every_entry_as_it_is)
{
    put("c/AUTOEXEC.BAT", "rem\r\n");
    mkdir("outside");
    put("outside/SECRET.EXE", "secret");
    mkdir("c/BIG");
    const struct timespec start {1600000000, 0};
    std::vector<std::string> expected = {".", ".."};
    auto record = [](const char* name, unsigned attrib, uint32_t size, const struct timespec& t) {
        uint16_t time = 0, date = 0;
        fs_stamp_words(t, time, date);
        char item[64];
        std::snprintf(item, sizeof item, "%s:%02X:%u:%04X:%04X", name, attrib, size, time, date);
        return std::string(item);
    };
    struct stat autoexec;
    ASSERT_EQ(stat(host("c/AUTOEXEC.BAT").c_str(), &autoexec), 0);
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.EXE", i);
        const std::string at = host(std::string("c/BIG/") + name);
        const struct timespec t {start.tv_sec + (i / 3) * 2, 0};
        const struct timespec times[2] = {t, t};
        if (i % 13 == 0) {
            ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        } else if (i % 17 == 0) {
            stdfs::create_symlink("../../outside/SECRET.EXE", at);
        } else if (i % 19 == 0) {
            stdfs::create_symlink("../AUTOEXEC.BAT", at);
            expected.push_back(record(name, 0x20, 5, autoexec.st_mtim));
        } else if (i % 7 == 0) {
            mkdir(std::string("c/BIG/") + name);
            ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), times, 0), 0);
            expected.push_back(record(name, 0x10, 0, t));
        } else {
            const uint32_t size = static_cast<uint32_t>(i % 97);
            put(std::string("c/BIG/") + name, std::string(size, 'x'));
            if (i % 11 == 0) chmod(at.c_str(), 0444);
            ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), times, 0), 0);
            expected.push_back(record(name, i % 11 == 0 ? 0x21 : 0x20, size, t));
            if (i % 23 == 0) {
                std::string lower = name;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                put("c/BIG/" + lower, "a case variant, not seen");
            }
        }
    }
    machine_map(machine, "C:\\", "C");
    std::vector<std::string> listed;
    find_record r;
    for (int rc = fs_find_first("C:\\BIG\\*.*", r, 0xFFFF); rc == 0; rc = fs_find_next(r)) {
        if (std::strcmp(r.name, ".") == 0 || std::strcmp(r.name, "..") == 0) {
            listed.push_back(r.name);
            continue;
        }
        const struct timespec none {0, 0};
        std::string item = record(r.name, r.attrib, r.size, none);
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%04X:%04X", static_cast<unsigned>(r.time), static_cast<unsigned>(r.date));
        listed.push_back(item.substr(0, item.size() - 9) + stamp);
    }
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(listed[i], expected[i]) << "entry " << i;
}

TEST_F(fs_test, find_record_carries_size_and_stamp)
{
    standard_tree();
    const std::time_t when = local_time(2021, 6, 15, 10, 20, 31);
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host("c/AUTOEXEC.BAT").c_str(), times, 0), 0);
    find_record r;
    ASSERT_EQ(fs_find_first("\\AUTOEXEC.BAT", r, 0), 0);
    // Copies: the record is packed, its fields may sit unaligned.
    const uint32_t size = r.size;
    const uint16_t time = r.time;
    const uint16_t date = r.date;
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(time, (10 << 11) | (20 << 5) | 15);
    EXPECT_EQ(date, (41 << 9) | (6 << 5) | 15);
    EXPECT_STREQ(r.name, "AUTOEXEC.BAT");
}

TEST_F(fs_test, stale_or_foreign_search_records_end_the_search)
{
    standard_tree();
    find_record first;
    ASSERT_EQ(fs_find_first("C:\\*.*", first, 0xFFFF), 0);
    find_record zeroed {};
    EXPECT_EQ(fs_find_next(zeroed), fs_err_no_more_files);
    find_record garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    EXPECT_EQ(fs_find_next(garbage), fs_err_no_more_files);
    // Enough later searches to take every pending slot, the first one's too.
    for (int i = 0; i < 12; ++i) {
        find_record other;
        ASSERT_EQ(fs_find_first("C:\\UTIL\\*.*", other, 0xFFFF), 0);
    }
    EXPECT_EQ(fs_find_next(first), fs_err_no_more_files);

    find_record done;
    ASSERT_EQ(fs_find_first("\\AUTOEXEC.BAT", done, 0xFFFF), 0);
    find_record copy = done;
    EXPECT_NE(fs_find_next(done), 0);
    EXPECT_NE(fs_find_next(copy), 0);
}

TEST_F(fs_test, a_search_tells_how_many_entries_it_has_still_to_look_at)
{
    for (const char* name : {"c/LEFT/A.TXT", "c/LEFT/B.EXE", "c/LEFT/C.TXT", "c/LEFT/D.EXE"}) put(name, "");
    machine_map(machine, "C:\\");
    // Every entry matches *.*: what is left is what find_next still gives.
    find_record r;
    ASSERT_EQ(fs_find_first("C:\\LEFT\\*.*", r, 0xFFFF), 0);
    long given = 0;
    const long left = fs_find_left(r);
    for (long before = left; fs_find_next(r) == 0; ++given) {
        EXPECT_EQ(fs_find_left(r), before - 1);
        before = fs_find_left(r);
    }
    EXPECT_EQ(left, given);
    EXPECT_EQ(given, 5);  // "..", then the four files after "."
    EXPECT_EQ(fs_find_left(r), 0);  // the search is over

    // Entries that do not match count too: they are still looked at.
    ASSERT_EQ(fs_find_first("C:\\LEFT\\*.EXE", r, 0xFFFF), 0);
    EXPECT_STREQ(r.name, "B.EXE");
    EXPECT_EQ(fs_find_left(r), 2);  // C.TXT and D.EXE

    find_record zeroed {};
    EXPECT_EQ(fs_find_left(zeroed), 0);
    find_record garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    EXPECT_EQ(fs_find_left(garbage), 0);
}

TEST_F(fs_test, drives_and_current_directory_from_the_host)
{
    put("c/UTIL/SUB/LongDirName/X.TXT", "");
    put("e/E.TXT", "");
    // D: is a directory inside C:; the deepest root holding the host
    // directory gives the current drive.
    std::string c_root = host("c"), d_root = host("c/UTIL"), where = host("c/UTIL/SUB");
    const char* roots[26] = {};
    roots[2] = c_root.c_str();
    roots[3] = d_root.c_str();
    char message[256];
    ASSERT_TRUE(fs_init(roots, where.c_str(), message, sizeof message)) << message;
    char dir[80];
    EXPECT_EQ(fs_current_drive(), 3);
    ASSERT_TRUE(fs_current_dir(dir, sizeof dir));
    EXPECT_STREQ(dir, "D:\\SUB");
    machine_map(machine, "C:\\UTIL\\SUB\\LongDirName", "C");
    ASSERT_TRUE(fs_current_dir(dir, sizeof dir));
    EXPECT_STREQ(dir, "C:\\UTIL\\SUB");
    EXPECT_FALSE(fs_current_dir(dir, 4));
    // A host directory on no drive as the current one.
    std::string e_root = host("e");
    roots[3] = nullptr;
    roots[4] = e_root.c_str();
    ASSERT_TRUE(fs_init(roots, top.c_str(), message, sizeof message)) << message;
    ASSERT_TRUE(fs_current_dir(dir, sizeof dir));
    EXPECT_STREQ(dir, "C:\\");

    std::string missing = host("nowhere");
    roots[2] = missing.c_str();
    roots[4] = nullptr;
    EXPECT_FALSE(fs_init(roots, nullptr, message, sizeof message));
    EXPECT_NE(std::string(message).find(missing), std::string::npos) << message;
}

TEST_F(fs_test, select_drive_counts_drives_and_keeps_unmapped_out)
{
    put("c/C.TXT", "");
    put("d/D.TXT", "");
    put("q/SUB/Q.TXT", "");
    machine_map(machine, "C:\\", "CD");
    EXPECT_EQ(fs_select_drive(3), 5);
    EXPECT_EQ(fs_current_drive(), 3);
    EXPECT_TRUE(fs_exists("D.TXT"));
    EXPECT_EQ(fs_select_drive(0), 5);
    EXPECT_EQ(fs_current_drive(), 3);
    EXPECT_EQ(fs_select_drive(99), 5);
    EXPECT_EQ(fs_current_drive(), 3);
    machine_map(machine, "Q:\\SUB", "CQ");
    EXPECT_EQ(fs_current_drive(), 16);
    EXPECT_TRUE(fs_exists("Q.TXT"));
    EXPECT_EQ(fs_select_drive(2), 17);
    EXPECT_TRUE(fs_exists("C.TXT"));
    EXPECT_TRUE(fs_exists("Q:Q.TXT"));  // Q: keeps its own current directory
}

TEST_F(fs_test, dos_path_of_a_host_file)
{
    standard_tree();
    struct row {
        std::string host_path;
        const char* dos;  // none: no DOS path
    };
    const row rows[] = {
        {host("c/dos/Edit.com"), "C:\\DOS\\EDIT.COM"},
        {host("c/UTIL/../dos/Edit.com"), "C:\\DOS\\EDIT.COM"},
        {host("d/D.TXT"), "D:\\D.TXT"},
        {host("c/LongFileName.txt"), nullptr},
        {host("c/Mixed.Txt"), nullptr},  // C:\MIXED.TXT is the other file
        {host("c/MIXED.TXT"), "C:\\MIXED.TXT"},
        {"/etc/hostname", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host_path);
        char out[128];
        bool ok = fs_dos_path_of_host(r.host_path.c_str(), out, sizeof out);
        ASSERT_EQ(ok, r.dos != nullptr);
        if (ok) {
            EXPECT_STREQ(out, r.dos);
        }
    }
}

TEST_F(fs_test, locate_searches_the_current_directory_then_dos_path)
{
    standard_tree();
    put("c/UTIL/Here.Txt", "");
    std::string long_entry = "C:\\" + std::string(5000, 'A');
    std::string path = long_entry + ";;C:\\NOPE;c:\\dos;D:\\;C:\\UTIL\\SUB\\";
    setenv("DOS_PATH", path.c_str(), 1);
    setenv("PATH", "/usr/bin", 1);
    EXPECT_STREQ(env_lookup("PATH"), path.c_str());
    struct row {
        const char* name;
        const char* found;
    };
    const row rows[] = {
        {"edit.com", "C:\\DOS\\edit.com"},
        {"d.txt", "D:\\d.txt"},
        {"here.txt", "C:\\UTIL\\here.txt"},
        {"deep.TXT", "C:\\UTIL\\SUB\\deep.TXT"},
        {"sub\\deep.txt", "C:\\UTIL\\SUB\\deep.txt"},
        {"*.com", nullptr},
        {"ed?t.com", nullptr},
        {"autoexec.bat", nullptr},
        {"LongFileName.txt", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const char* found = fs_locate(r.name);
        if (r.found) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, r.found);
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
    unsetenv("DOS_PATH");
    EXPECT_EQ(fs_locate("edit.com"), nullptr);
    setenv("DOS_PATH", "", 1);  // empty is unset
    EXPECT_EQ(env_lookup("PATH"), nullptr);
}

// From the environment: an empty DOS_DRIVE_x is a letter not set, not a
// drive that names no directory.
TEST_F(fs_test, an_empty_drive_variable_is_unset)
{
    mkdir("c");
    char message[256];
    setenv("DOS_DRIVE_A", "", 1);
    setenv("DOS_DRIVE_C", host("c").c_str(), 1);
    const bool ok = fs_init_from_env(message, sizeof message);
    unsetenv("DOS_DRIVE_A");
    unsetenv("DOS_DRIVE_C");
    ASSERT_TRUE(ok) << message;
    EXPECT_FALSE(fs_exists("A:\\"));
    EXPECT_EQ(fs_last_error(), fs_err_invalid_drive);
    EXPECT_TRUE(fs_exists("C:\\"));
}

TEST_F(fs_test, read_only_files_refuse_every_write_mode)
{
    put("c/RO.TXT", "keep");
    mkdir("c/DIR");
    ASSERT_EQ(chmod(host("c/RO.TXT").c_str(), 0444), 0);
    machine_map(machine, "C:\\", "C");
    const char* modes[] = {"wb", "w+b", "r+b", "a+b", "wt", "w+t", "r+t", "a+t", "w", "a", "r+", "w+", "a+"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        fs_set_last_error(0);
        EXPECT_EQ(fs_open("RO.TXT", mode), nullptr);
        EXPECT_EQ(fs_last_error(), fs_err_access_denied);
        EXPECT_EQ(fs_open("DIR", mode), nullptr);
    }
    EXPECT_EQ(bytes("c/RO.TXT"), "keep");
    fs_file* f = fs_open("ro.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_truncate(fs_handle(f), 0), -1);
    EXPECT_EQ(fs_last_error(), fs_err_access_denied);
    EXPECT_EQ(fs_putc('x', f), -1);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/RO.TXT"), "keep");
    fs_set_last_error(0);
    EXPECT_EQ(fs_open("DIR", "rb"), nullptr);
    EXPECT_EQ(fs_last_error(), fs_err_access_denied);
    EXPECT_EQ(fs_open("NONE.TXT", "rb"), nullptr);
    EXPECT_EQ(fs_last_error(), fs_err_file_not_found);
    EXPECT_EQ(fs_open("NONE.TXT", "rw"), nullptr);
}

TEST_F(fs_test, an_existing_name_is_written_under_its_host_spelling)
{
    put("c/AUTOEXEC.BAT", "rem\r\n");
    machine_map(machine, "C:\\", "C");
    fs_file* f = fs_open("C:\\autoexec.bat", "a+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_puts("x\r\n", f), 0);
    EXPECT_EQ(fs_close(f), 0);
    f = fs_open("c:\\New.Bat", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(host("c"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"AUTOEXEC.BAT", "New.Bat"}));
    EXPECT_EQ(bytes("c/AUTOEXEC.BAT"), "rem\r\nx\r\n");
}

TEST_F(fs_test, binary_streams_pass_every_byte)
{
    machine_map(machine, "C:\\", "C");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += "\r\n\x1a\n\r";
    fs_file* f = fs_open("ALL.BIN", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(all.data(), 1, all.size(), f), all.size());
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/ALL.BIN"), all);
    f = fs_open("ALL.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), all);
    EXPECT_TRUE(fs_eof(f));
}

TEST_F(fs_test, text_streams_translate_line_ends_and_stop_at_ctrl_z)
{
    machine_map(machine, "C:\\", "C");
    struct row {
        std::string file;
        std::string text;
    };
    const row reads[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n\r", "a\rb\n\r"},
        {"end\x1a" "after", "end"},
        {"\x1a", ""},
        // a CR LF split across the stream's buffer
        {std::string(511, 'x') + "\r\n" + "y", std::string(511, 'x') + "\ny"},
    };
    for (const row& r : reads) {
        SCOPED_TRACE(r.file.substr(0, 16));
        put("c/T.TXT", r.file);
        fs_file* f = fs_open("T.TXT", "rt");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), r.text);
        EXPECT_TRUE(fs_eof(f));
        EXPECT_EQ(fs_close(f), 0);
    }
    fs_file* f = fs_open("W.TXT", "wt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_puts("a\nb\r\n", f), 0);
    EXPECT_EQ(fs_putc('\n', f), '\n');
    std::string big(700, '\n');
    EXPECT_EQ(fs_write(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(fs_close(f), 0);
    std::string expect = "a\r\nb\r\r\n\r\n";
    for (int i = 0; i < 700; ++i) expect += "\r\n";
    EXPECT_EQ(bytes("c/W.TXT"), expect);
}

TEST_F(fs_test, big_blocks_bypass_the_buffer)
{
    machine_map(machine, "C:\\", "C");
    std::string block(600, 'B');
    fs_file* f = fs_open("BIG.BIN", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write("small", 1, 5, f), 5u);
    EXPECT_EQ(stream_bytes(f), "");
    EXPECT_EQ(fs_write(block.data(), block.size(), 1, f), 1u);
    EXPECT_EQ(stream_bytes(f), "small" + block);  // pending bytes first
    EXPECT_EQ(fs_putc('!', f), '!');
    EXPECT_EQ(stream_bytes(f).size(), 605u);
    EXPECT_EQ(fs_tell(f), 606);
    EXPECT_FALSE(stdfs::exists(host("c/BIG.BIN")));  // named only when whole
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/BIG.BIN").size(), 606u);
    EXPECT_EQ(bytes("c/BIG.BIN"), "small" + block + "!");

    std::string data;
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7 % 251);
    put("c/DATA.BIN", data);
    f = fs_open("DATA.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_getc(f), static_cast<unsigned char>(data[0]));
    char buffer[4095];
    std::string got(1, data[0]);
    std::size_t n;
    while ((n = fs_read(buffer, 1, sizeof buffer, f)) > 0) {
        got.append(buffer, n);
        // After a block that went past the buffer, a step back must read
        // the file, not what the buffer held before.
        long at = fs_tell(f);
        ASSERT_EQ(fs_seek(f, -1, fs_seek_cur), 0);
        ASSERT_EQ(fs_getc(f), static_cast<unsigned char>(data[static_cast<std::size_t>(at - 1)])) << at;
    }
    EXPECT_EQ(got, data);
    EXPECT_TRUE(fs_eof(f));
    ASSERT_EQ(fs_seek(f, 0, fs_seek_end), 0);
    EXPECT_EQ(fs_tell(f), 10000);
    EXPECT_EQ(fs_handle_pos(fs_handle(f)), 10000);
}

TEST_F(fs_test, update_stream_read_seek_write_seek)
{
    machine_map(machine, "C:\\", "C");
    std::string file(1500, 'a');
    for (std::size_t at : {0u, 511u, 512u, 1023u, 1499u}) file[at] = '\x1a';
    put("c/U.BAT", file);
    fs_file* f = fs_open("U.BAT", "r+b");
    ASSERT_NE(f, nullptr);
    fs_rewind(f);
    int ch;
    while ((ch = fs_getc(f)) != -1) {
        if (ch != 26) continue;
        ASSERT_EQ(fs_seek(f, -1, fs_seek_cur), 0);
        ASSERT_EQ(fs_putc(' ', f), ' ');
        ASSERT_EQ(fs_seek(f, -1, fs_seek_cur), 0);
    }
    ASSERT_EQ(fs_seek(f, 0, fs_seek_end), 0);
    EXPECT_EQ(fs_tell(f), 1500);
    EXPECT_EQ(fs_puts("pellimor\r\n", f), 0);
    EXPECT_EQ(fs_close(f), 0);
    std::string expect = file;
    for (char& c : expect)
        if (c == '\x1a') c = ' ';
    EXPECT_EQ(bytes("c/U.BAT"), expect + "pellimor\r\n");
}

TEST_F(fs_test, append_writes_at_the_end_and_truncate_cuts)
{
    machine_map(machine, "C:\\", "C");
    put("c/A.TXT", "abc\x1a\x1a");
    fs_file* f = fs_open("A.TXT", "a+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_seek(f, 0, fs_seek_set), 0);
    EXPECT_EQ(fs_getc(f), 'a');
    ASSERT_EQ(fs_seek(f, 0, fs_seek_set), 0);
    EXPECT_EQ(fs_putc('Z', f), 'Z');
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/A.TXT"), "abc\x1a\x1aZ");

    // The stripping of a last end-of-file mark: only the last byte goes.
    put("c/A.TXT", "abc\x1a\x1a");
    f = fs_open("A.TXT", "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_seek(f, -1, fs_seek_end), 0);
    EXPECT_EQ(fs_getc(f), 26);
    ASSERT_EQ(fs_seek(f, -1, fs_seek_end), 0);
    EXPECT_EQ(fs_handle_pos(fs_handle(f)), 4);
    EXPECT_EQ(fs_truncate(fs_handle(f), fs_handle_pos(fs_handle(f))), 0);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/A.TXT"), "abc\x1a");
    EXPECT_EQ(fs_handle_pos(99), -1);
    EXPECT_EQ(fs_last_error(), fs_err_invalid_handle);
}

TEST_F(fs_test, full_disk_shows_as_a_short_write)
{
    mkdir("c");
    machine_map(machine, "C:\\", "C");
    if (!machine.make_device('C', "FULL.DAT", "/dev/full")) GTEST_SKIP() << device_skip;
    std::string block(600, 'x');
    fs_file* f = fs_open("FULL.DAT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(block.data(), block.size(), 1, f), 0u);
    EXPECT_TRUE(fs_failed(f));
    EXPECT_EQ(fs_last_error(), fs_err_disk_full);
    EXPECT_EQ(fs_close(f), 0);  // nothing was left pending

    f = fs_open("FULL.DAT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write("small", 5, 1, f), 1u);  // buffered
    EXPECT_EQ(fs_close(f), -1);
    EXPECT_EQ(fs_last_error(), fs_err_disk_full);
}

// A "w" stream over an existing file writes beside it and replaces it at
// the close, so a disk that fills up leaves the old file whole. The disk
// is "full" through the file size limit, which also binds root.
TEST_F(fs_test, replacing_a_file_keeps_the_old_one_until_the_new_one_is_whole)
{
    mkdir("c");
    machine_map(machine, "C:\\", "C");
    const std::string old_bytes(1000, 'o');
    put("c/PROG.EXE", old_bytes);
    ASSERT_EQ(chmod(host("c/PROG.EXE").c_str(), 0755), 0);
    put("c/real.dat", "target");
    ASSERT_EQ(symlink("real.dat", host("c/LINK.DAT").c_str()), 0);
    const auto host_names = [&] {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(host("c"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = host_names();

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string new_bytes(8000, 'n');
    fs_file* f = fs_open("PROG.EXE", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(new_bytes.data(), new_bytes.size(), 1, f), 0u);
    EXPECT_EQ(fs_close(f), -1);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(bytes("c/PROG.EXE"), old_bytes);
    EXPECT_EQ(host_names(), before) << "the cut copy is left behind";

    // Written whole: the new bytes under the old name and mode; while the
    // stream is open the listing shows only the old file.
    f = fs_open("prog.exe", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write(new_bytes.data(), new_bytes.size(), 1, f), 1u);
    find_record rec{};
    int found = 0;
    for (int r = fs_find_first("C:\\*.*", rec, 0xFFFF); r == 0; r = fs_find_next(rec)) ++found;
    EXPECT_EQ(found, 3);  // LINK.DAT PROG.EXE REAL.DAT
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(bytes("c/PROG.EXE"), new_bytes);
    struct stat st;
    ASSERT_EQ(stat(host("c/PROG.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(host_names(), before);

    // A link is written through, and stays a link.
    f = fs_open("LINK.DAT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_write("new", 3, 1, f), 1u);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(stdfs::is_symlink(host("c/LINK.DAT")));
    EXPECT_EQ(bytes("c/real.dat"), "new");
}

// A small disk of its own: C: as a tmpfs of 64 KiB and 16 inodes,
// which can be filled up to its last block or its last inode.
class fs_disk_test : public fs_test {
protected:
    void SetUp() override
    {
        fs_test::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs and to give files away";
        ASSERT_TRUE(machine.small_disk('C', 64 * 1024, 16)) << std::strerror(errno);
    }
    // Takes every free block, or every free inode.
    void fill_blocks() const
    {
        int fd = open(host("c/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    void fill_inodes() const
    {
        for (int i = 0; i < 64; ++i) {
            int fd = open(host("c/i" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) return;
            close(fd);
        }
        FAIL() << "the disk takes more inodes than it should";
    }
};

TEST_F(fs_disk_test, a_rewrite_keeps_the_file_as_it_was_unless_it_is_whole)
{
    enum class names { one, two, link_inside };
    enum class disk { room, no_block, no_inode, neither };
    struct row {
        const char* what;
        names kind;
        disk state;
        std::size_t new_size;
        bool written;
    };
    const row rows[] = {
        {"one name, room", names::one, disk::room, 20000, true},
        {"one name, no block", names::one, disk::no_block, 20000, false},
        {"one name, no inode", names::one, disk::no_inode, 9000, true},
        {"one name, neither", names::one, disk::neither, 20000, false},
        {"two names, room", names::two, disk::room, 20000, true},
        {"two names, no block", names::two, disk::no_block, 20000, false},
        {"link inside, room", names::link_inside, disk::room, 20000, true},
        {"link inside, no block", names::link_inside, disk::no_block, 20000, false},
        {"link inside, no inode", names::link_inside, disk::no_inode, 20000, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const auto& e : stdfs::directory_iterator(host("c"))) stdfs::remove_all(e.path());
        const std::string old_bytes(10000, 'o');
        const std::string new_bytes(r.new_size, 'n');
        put("c/OLD.EXE", old_bytes);
        ASSERT_EQ(chown(host("c/OLD.EXE").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(host("c/OLD.EXE").c_str(), 04755), 0);
        mkdir("c/OTHER");
        if (r.kind == names::two) { ASSERT_EQ(link(host("c/OLD.EXE").c_str(), host("c/OTHER/SAME.EXE").c_str()), 0); }
        if (r.kind == names::link_inside) { ASSERT_EQ(symlink("../OLD.EXE", host("c/OTHER/SAME.EXE").c_str()), 0); }
        if (r.state == disk::no_block || r.state == disk::neither) fill_blocks();
        if (r.state == disk::no_inode || r.state == disk::neither) fill_inodes();
        machine_map(machine, "C:\\", "C");
        struct stat before;
        ASSERT_EQ(stat(host("c/OLD.EXE").c_str(), &before), 0);

        fs_file* f = fs_open(r.kind == names::one ? "C:\\OLD.EXE" : "C:\\OTHER\\SAME.EXE", "wb");
        ASSERT_NE(f, nullptr);
        const bool wrote = fs_write(new_bytes.data(), new_bytes.size(), 1, f) == 1;
        const bool closed = fs_close(f) == 0;
        EXPECT_EQ(wrote && closed, r.written);
        if (!r.written) { EXPECT_EQ(fs_last_error(), fs_err_disk_full); }

        const std::string& expect = r.written ? new_bytes : old_bytes;
        EXPECT_TRUE(bytes("c/OLD.EXE") == expect) << (r.written ? "not the new bytes" : "not the old bytes");
        if (r.kind != names::one) { EXPECT_TRUE(bytes("c/OTHER/SAME.EXE") == expect) << "the other name differs"; }
        if (r.kind == names::link_inside) { EXPECT_TRUE(stdfs::is_symlink(host("c/OTHER/SAME.EXE"))); }
        struct stat after;
        ASSERT_EQ(stat(host("c/OLD.EXE").c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, 04755u);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        std::vector<std::string> names_left;
        for (const auto& e : stdfs::directory_iterator(host("c"))) {
            std::string n = e.path().filename().string();
            if (n != "filler" && n.rfind('i', 0) != 0) names_left.push_back(n);
        }
        std::sort(names_left.begin(), names_left.end());
        EXPECT_EQ(names_left, (std::vector<std::string> {"OLD.EXE", "OTHER"})) << "something was left behind";
    }
}

// A new file gets its name only when it is whole: a full disk leaves
// nothing under the name, and an open stream shows no name at all.
TEST_F(fs_disk_test, a_new_file_appears_only_when_whole)
{
    machine_map(machine, "C:\\", "C");
    fill_blocks();
    ASSERT_EQ(truncate(host("c/filler").c_str(), 0), 0);
    const int fd = open(host("c/filler").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    const std::string block(4096, 'f');
    for (int i = 0; i < 14; ++i) ASSERT_EQ(write(fd, block.data(), block.size()), 4096);  // 8 KiB left
    close(fd);
    for (const char* mode : {"wb", "w+b", "a+b"}) {
        SCOPED_TRACE(mode);
        fs_file* f = fs_open("C:\\NEW.EXE", mode);
        ASSERT_NE(f, nullptr);
        const std::string big(20000, 'n');
        EXPECT_EQ(fs_write(big.data(), big.size(), 1, f), 0u);
        EXPECT_FALSE(stdfs::exists(host("c/NEW.EXE")));
        EXPECT_EQ(fs_close(f), -1);
        EXPECT_EQ(fs_last_error(), fs_err_disk_full);
        EXPECT_FALSE(stdfs::exists(host("c/NEW.EXE")));
        f = fs_open("C:\\NEW.EXE", mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fs_puts("small\r\n", f), 0);
        EXPECT_EQ(fs_close(f), 0);
        EXPECT_EQ(bytes("c/NEW.EXE"), "small\r\n");
        ASSERT_EQ(unlink(host("c/NEW.EXE").c_str()), 0);
    }
}

// A replacement's name outlives it only when the program was killed
// between its link and its rename; the next rewrite of the same file
// takes that name away, and nothing else.
TEST_F(fs_test, a_rewrite_removes_what_a_killed_one_left)
{
    put("c/X.DAT", "old");
    for (const char* left : {".~X.DAT.0a1b2c3d", ".~X.DAT.0a1b2c3", ".~X.DAT.zzzzzzzz", ".~Y.DAT.0a1b2c3d", "~X.DAT.0a1b2c3d"})
        put(std::string("c/") + left, "left");
    machine_map(machine, "C:\\", "C");
    fs_file* f = fs_open("C:\\X.DAT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_puts("new", f), 0);
    EXPECT_EQ(fs_close(f), 0);
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(host("c"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {".~X.DAT.0a1b2c3", ".~X.DAT.zzzzzzzz", ".~Y.DAT.0a1b2c3d", "X.DAT",
                                                "~X.DAT.0a1b2c3d"}));
    EXPECT_EQ(bytes("c/X.DAT"), "new");
}

TEST_F(fs_test, stamps_round_trip_to_the_nanosecond)
{
    machine_map(machine, "C:\\", "C");
    put("c/S.EXE", "Morvel B and more");
    const std::time_t when = local_time(2019, 3, 9, 17, 45, 33);
    const struct timespec original = {when, 123456789};
    struct timespec times[2] = {{0, UTIME_OMIT}, original};
    ASSERT_EQ(utimensat(AT_FDCWD, host("c/S.EXE").c_str(), times, 0), 0);

    fs_file* f = fs_open("S.EXE", "r+b");
    ASSERT_NE(f, nullptr);
    uint16_t time = 0;
    uint16_t date = 0;
    ASSERT_EQ(fs_get_stamp(fs_handle(f), time, date), 0);
    EXPECT_EQ(time, (17 << 11) | (45 << 5) | 16);
    EXPECT_EQ(date, (39 << 9) | (3 << 5) | 9);
    ASSERT_EQ(fs_seek(f, 7, fs_seek_set), 0);
    EXPECT_EQ(fs_putc('C', f), 'C');  // still buffered at the stamp
    ASSERT_EQ(fs_set_stamp(fs_handle(f), time, date), 0);
    EXPECT_EQ(fs_close(f), 0);
    struct stat st;
    ASSERT_EQ(stat(host("c/S.EXE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, original.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, original.tv_nsec);
    EXPECT_EQ(bytes("c/S.EXE"), "Morvel C and more");

    // Other words set that local time, to the two seconds.
    f = fs_open("S.EXE", "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_set_stamp(fs_handle(f), (8 << 11) | (5 << 5) | 2, (44 << 9) | (12 << 5) | 31), 0);
    EXPECT_EQ(fs_close(f), 0);
    ASSERT_EQ(stat(host("c/S.EXE").c_str(), &st), 0);
    std::tm want {};
    want.tm_year = 2024 - 1900;
    want.tm_mon = 11;
    want.tm_mday = 31;
    want.tm_hour = 8;
    want.tm_min = 5;
    want.tm_sec = 4;
    want.tm_isdst = -1;
    EXPECT_EQ(st.st_mtim.tv_sec, std::mktime(&want));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);

    // Years outside the words' range are clamped.
    struct timespec old[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host("c/S.EXE").c_str(), old, 0), 0);
    f = fs_open("S.EXE", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_get_stamp(fs_handle(f), time, date), 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(date, (1 << 5) | 1);
}

TEST_F(fs_test, streams_are_limited_and_close_all_closes_them)
{
    machine_map(machine, "C:\\", "C");
    std::vector<fs_file*> open;
    for (;;) {
        fs_file* f = fs_open("MANY.TXT", "a+b");
        if (!f) break;
        open.push_back(f);
        ASSERT_LT(open.size(), 100u);
    }
    EXPECT_EQ(fs_last_error(), fs_err_too_many_open);
    EXPECT_EQ(open.size(), 20u);
    EXPECT_EQ(fs_puts("pending", open[0]), 0);
    EXPECT_EQ(bytes("c/MANY.TXT"), "");
    fs_close_all();
    EXPECT_EQ(bytes("c/MANY.TXT"), "pending");
    fs_file* f = fs_open("MANY.TXT", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_close(f), 0);
}

TEST_F(fs_test, error_report_names_the_last_error)
{
    machine_map(machine, "C:\\", "C");
    con_memory_start();
    fs_set_report_sink(con_write_stderr_text);
    EXPECT_EQ(fs_open("NONE.TXT", "rb"), nullptr);
    fs_error_report("\r\n File Not Available");
    fs_set_report_sink(nullptr);
    EXPECT_TRUE(screen_matches({1, 2, {{" File Not Available: File not found ", std::string(36, '.')}}, {}}));
    EXPECT_EQ(con_cursor_row(), 3);
    EXPECT_EQ(con_cursor_col(), 1);
}

}  // namespace
