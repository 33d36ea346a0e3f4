// Disk services on host file systems other than a local one, and between
// two writers: a FAT file system through FUSE (no unnamed files), two
// programs rewriting one directory, the attributes and ACL a replacement
// takes, the sync of a rewrite in place, and memory that runs out while a
// directory is read.
#include <gtest/gtest.h>

#include "console/fs.h"
#include "console/fs_testing.h"
#include "dos_machine.h"
#include "writer_child.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Gives the directory's names in byte order, each followed by a space, whatever order readdir
// yields: one file gives "NEW.DAT ", an empty directory or one that cannot be opened gives "".
// Dot-names other than "." and ".." count, so a leftover temporary name shows.
std::string names_text(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
}

// True only when the shell ran and exited with 0. The command reaches the shell as it stands, so
// paths in it must need no quoting.
bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(fs_host_test, new_files_on_a_file_system_without_unnamed_files_are_never_left_cut)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here (/dev/fuse): the FAT mount cannot be made";
    if (!run_quietly("command -v fusefat && command -v mkfs.fat")) GTEST_SKIP() << "fusefat and mkfs.fat are needed";
    struct end_row {
        const char* what;
        int signal;  // 0: the child closes the stream
    };
    const end_row ends[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGKILL", SIGKILL},
                            {"a clean close", 0}};
    // Far more than the 512 bytes a stream can hold pending, so the content cannot sit in the
    // buffer alone.
    const std::string content(20000, 'x');
    for (const end_row& e : ends) {
        SCOPED_TRACE(e.what);
        dos_machine m("C");
        const std::string image = m.base() + "/fat.img";
        const std::string root = m.root('C');
        ASSERT_TRUE(run_quietly("mkfs.fat -C " + image + " 4096"));
        // The mount goes over the drive's root before machine_map, so the drive is mapped on the
        // FAT file system and not on the directory beneath.
        if (!run_quietly("fusefat -o rw+ " + image + " " + root)) GTEST_SKIP() << "fusefat cannot mount here";
        machine_map(m, "C:\\");
        // The child reports on ready, and the parent's byte on go lets it close the stream.
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writer_child("C:\\NEW.DAT", content, ready[1], go[0]);
        // With the parent's copy of the write end closed, a child that dies early makes the read
        // below return 0 instead of blocking for good.
        close(ready[1]);
        close(go[0]);
        char said = 0;
        // Nothing is sent until the child has reported, so the signal cannot come before that
        // point.
        EXPECT_EQ(read(ready[0], &said, 1), 1);
        EXPECT_EQ(said, 'W');
        if (e.signal) {
            kill(pid, e.signal);
        } else {
            EXPECT_EQ(write(go[1], "c", 1), 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        close(ready[0]);
        close(go[1]);
        if (e.signal) {
            // The child must die of the signal itself: one that tidied up and then left through a
            // normal exit would fail here.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << status;
        }
        if (!e.signal) {
            EXPECT_EQ(names_text(root), "NEW.DAT ");
            EXPECT_TRUE(host_bytes(root + "/NEW.DAT") == content);
        } else if (e.signal == SIGKILL) {
            // Only a hidden name stays, and the next run's new file takes it away.
            EXPECT_EQ(names_text(root).rfind(".~NEW.DAT.", 0), 0u) << names_text(root);
            // SIGKILL cannot be caught, so the child had no chance to remove its name. This open
            // and close of the same DOS name must leave NEW.DAT alone in the directory.
            fs_file* f = fs_open("C:\\NEW.DAT", "wb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(fs_close(f), 0);
            EXPECT_EQ(names_text(root), "NEW.DAT ");
        } else {
            EXPECT_EQ(names_text(root), "");
        }
        fs_close_all();
        dos_machine elsewhere("C");  // the mount's root let go before it is unmounted
        machine_map(elsewhere, "C:\\");
        // Either tool will do; both detach lazily, so a mount still busy does not stop the
        // clean-up.
        EXPECT_TRUE(run_quietly("fusermount -uz " + root) || run_quietly("umount -l " + root));
    }
}

TEST(fs_host_test, two_programs_rewriting_one_directory_both_succeed)
{
    dos_machine m("C");
    m.put('C', "X.DAT", std::string(3000, '0'));
    machine_map(m, "C:\\");
    const int rounds = 300;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            // Child 0 writes 3000 times 'a', child 1 4000 times 'b': length and letter both
            // differ, so a cut or mixed file matches neither.
            const std::string content(3000 + k * 1000, static_cast<char>('a' + k));
            int failed = 0;
            for (int i = 0; i < rounds; ++i) {
                fs_file* f = fs_open("C:\\X.DAT", "wb");
                if (!f || fs_write(content.data(), 1, content.size(), f) != content.size()) ++failed;
                // The close follows a failed write too, since it gives back the stream's slot;
                // there are only 20 for the 300 rounds.
                if (f && fs_close(f) != 0) ++failed;
            }
            // _exit keeps the forked child out of the rest of the test run and its exit handlers.
            _exit(failed == 0 ? 0 : 1);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failure";
    }
    const std::string end = m.bytes('C', "X.DAT");
    // Either child may finish last, so both whole contents are right.
    EXPECT_TRUE(end == std::string(3000, 'a') || end == std::string(4000, 'b'));
    EXPECT_EQ(names_text(m.root('C')), "X.DAT ");
}

TEST(fs_host_test, a_replacement_keeps_the_extended_attributes_and_the_acl)
{
    dos_machine m("C", "/var/tmp");  // tmpfs may hold no user attributes
    m.put('C', "X.DAT", "old");
    const std::string host = m.root('C') + "/X.DAT";
    if (setxattr(host.c_str(), "user.origin", "disk1", 5, 0) != 0) GTEST_SKIP() << "no user attributes here";
    if (!run_quietly("setfacl -m u:4321:r " + host)) GTEST_SKIP() << "setfacl (acl) cannot set an ACL here";
    struct stat before;
    ASSERT_EQ(stat(host.c_str(), &before), 0);
    machine_map(m, "C:\\");
    fs_file* f = fs_open("C:\\X.DAT", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_write("new", 1, 3, f), 3u);
    ASSERT_EQ(fs_close(f), 0);
    EXPECT_EQ(m.bytes('C', "X.DAT"), "new");
    struct stat after;
    ASSERT_EQ(stat(host.c_str(), &after), 0);
    // A rewrite in place would keep the attributes without any copying; a new inode number shows
    // that they were carried over.
    EXPECT_NE(after.st_ino, before.st_ino) << "expected the replacement, not a rewrite in place";
    char value[16] = {};
    // The value is stored as 5 bytes without a NUL; the zeroed array ends the string for the
    // comparison below.
    EXPECT_EQ(getxattr(host.c_str(), "user.origin", value, sizeof value), 5);
    EXPECT_STREQ(value, "disk1");
    FILE* acl = popen(("getfacl -cp " + host + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(acl, nullptr);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, acl)) text += line;
    pclose(acl);
    EXPECT_NE(text.find("user:4321:r--"), std::string::npos) << text;
}

// At namespace scope because the hook is a plain function pointer, whose lambda can capture
// nothing. 0 means no sync seen yet.
int synced_inode = 0;

TEST(fs_host_test, a_rewrite_in_place_is_on_the_disk_before_its_close_succeeds)
{
    dos_machine m("C");
    m.put('C', "X.DAT", "old bytes");
    m.hard_link('C', "OTHER.DAT", "X.DAT");  // a second name: rewritten in place
    struct stat st;
    ASSERT_EQ(stat((m.root('C') + "/X.DAT").c_str(), &st), 0);
    machine_map(m, "C:\\");
    synced_inode = 0;
    fs_test_sync_hook = [](int fd) {
        struct stat s;
        if (fstat(fd, &s) == 0) synced_inode = static_cast<int>(s.st_ino);
    };
    fs_file* f = fs_open("C:\\X.DAT", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fs_write("new", 1, 3, f), 3u);
    // The three bytes are still in the stream's buffer, so a sync at this point would have come
    // too early.
    EXPECT_EQ(synced_inode, 0);
    EXPECT_EQ(fs_close(f), 0);
    fs_test_sync_hook = nullptr;
    // The synced file is the one that stood there before, and both sides are cut to int alike.
    EXPECT_EQ(synced_inode, static_cast<int>(st.st_ino));
    EXPECT_EQ(m.bytes('C', "OTHER.DAT"), "new");
}

TEST(fs_host_test, memory_that_runs_out_while_a_directory_is_read_is_said_as_such)
{
    dos_machine m("C");
    m.make_dir('C', "UTIL");
    m.put('C', "UTIL/tool.exe", "x");  // not in capitals: found by a read of the directory
    machine_map(m, "C:\\");
    // Found once while reads work, so the failures below come from the failing reads and not from
    // a missing file.
    ASSERT_NE(fs_locate("C:\\UTIL\\TOOL.EXE"), nullptr);
    fs_fail_dir_reads(ENOMEM);
    struct row {
        const char* what;
        bool failed;
    };
    find_record rec;
    // The calls run while this table is built, with reads failing; only their outcomes are checked
    // once reads work again.
    const row rows[] = {
        {"fs_open", fs_open("C:\\UTIL\\TOOL.EXE", "rb") == nullptr},
        {"fs_exists", !fs_exists("C:\\UTIL\\TOOL.EXE")},
        {"fs_locate", fs_locate("C:\\UTIL\\TOOL.EXE") == nullptr},
        {"fs_find_first", fs_find_first("C:\\UTIL\\*.*", rec, 0xFFFF) != 0},
    };
    fs_fail_dir_reads(0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(r.failed);
    }
    // Each one again, with its own last error.
    fs_fail_dir_reads(ENOMEM);
    EXPECT_EQ(fs_open("C:\\UTIL\\TOOL.EXE", "rb"), nullptr);
    EXPECT_EQ(fs_last_error(), fs_err_not_enough_memory);
    // Cleared before each call, so a check cannot pass on the error the call before it left.
    fs_set_last_error(fs_ok);
    EXPECT_FALSE(fs_exists("C:\\UTIL\\TOOL.EXE"));
    EXPECT_EQ(fs_last_error(), fs_err_not_enough_memory);
    fs_set_last_error(fs_ok);
    EXPECT_EQ(fs_locate("TOOL.EXE"), nullptr);
    EXPECT_EQ(fs_last_error(), fs_err_not_enough_memory);
    fs_set_last_error(fs_ok);
    // Here the return value itself carries the error code.
    EXPECT_EQ(fs_find_first("C:\\UTIL\\*.*", rec, 0xFFFF), fs_err_not_enough_memory);
    // The switch lasts until it is reset, so leaving it on would fail directory reads in later
    // tests of this process.
    fs_fail_dir_reads(0);
}

}  // namespace
