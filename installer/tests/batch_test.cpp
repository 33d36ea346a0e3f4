#include "installer/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "installer_fixture.h"
#include "installer/screens.h"
#include "test_support.h"
#include "textwin.h"

namespace {

using batch_test = installer_test;

// Text at a place of the screen, whatever its attributes.
TEST_F(batch_test, marks_turn_into_blanks_and_the_command_is_appended)
{
    struct row {
        std::string before;
        std::string after;
    };
    const row rows[] = {
        {"", "pellimor\r\n"},
        {"PATH C:\\DOS\r\n\x1a", "PATH C:\\DOS\r\n pellimor\r\n"},
        {"a\x1a" "b\r\n\x1a\x1a", "a b\r\n  pellimor\r\n"},
        {"\x1a\x1a\x1a", "   pellimor\r\n"},
        {"echo hi", "echo hipellimor\r\n"},
        {"pellimor\r\n", "pellimor\r\npellimor\r\n"},
        {std::string("\0\x1b\x19\xff\r\n", 6), std::string("\0\x1b\x19\xff\r\n", 6) + "pellimor\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.before));
        machine.put('C', "autoexec.bat", r.before);
        EXPECT_EQ(update_batch_file("C:\\autoexec.bat"), 1);
        EXPECT_EQ(machine.bytes('C', "autoexec.bat"), r.after);
    }
}

TEST_F(batch_test, a_new_file_starts_with_date)
{
    EXPECT_EQ(update_batch_file("C:\\autoexec.bat"), 1);
    EXPECT_EQ(machine.bytes('C', "autoexec.bat"), "date\r\npellimor\r\n");
}

TEST_F(batch_test, a_file_that_cannot_be_created_ends_the_program_on_the_main_window)
{
    open_main_window();
    con_write("Loading Files\r\nFiles loaded");
    try {
        update_batch_file("C:\\NOPE\\autoexec.bat");
        FAIL() << "returned";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(con_memory_snapshots().empty());  // no key wait
    EXPECT_EQ(win_top, main_window);
    const std::string report = "C:\\NOPE\\autoexec.bat File Open Problem: Path not found";
    EXPECT_TRUE(screen_matches({2, 2,
                                {{report + std::string(78 - report.size(), ' '), std::string(78, 'M')},
                                 {std::string(78, ' '), std::string(78, '.')}},
                                {{'M', 0x17}}}));
}

// A disk that fills up: the process may not make any file longer than
// it is now, so the appended lines cannot reach the disk.
class full_disk : public batch_test {
protected:
    void SetUp() override
    {
        batch_test::SetUp();
        getrlimit(RLIMIT_FSIZE, &saved);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        batch_test::TearDown();
    }
    void limit_files_to(rlim_t bytes)
    {
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift_limit() { setrlimit(RLIMIT_FSIZE, &saved); }

    rlimit saved{};
    void (*old_handler)(int) = nullptr;
};

TEST_F(full_disk, lines_that_do_not_reach_the_file_are_reported)
{
    struct row {
        const char* before;  // none: no file yet
        rlim_t room;         // bytes that still fit behind the old ones
        const char* after;   // "(missing)": no file at all
    };
    // A line cut short by the full disk is taken back: left there, the
    // next install would append its line to the stump.
    const row rows[] = {
        {"PATH C:\\DOS\r\n\x1a", 0, "PATH C:\\DOS\r\n "},
        {"PATH C:\\DOS\r\n\x1a", 2, "PATH C:\\DOS\r\n "},
        {nullptr, 0, "(missing)"},
        {nullptr, 8, "(missing)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.before ? r.before : "(new file)") + " room " + std::to_string(r.room));
        std::filesystem::remove(machine.root('C') + "/autoexec.bat");
        if (r.before) machine.put('C', "autoexec.bat", r.before);
        open_main_window();
        limit_files_to((r.before ? std::string(r.before).size() : 0) + r.room);
        int result = update_batch_file("C:\\autoexec.bat");
        lift_limit();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(machine.bytes('C', "autoexec.bat"), r.after);
        EXPECT_TRUE(screen_matches(picture_text(2, 3, {"C:\\autoexec.bat File Write Problem: "})));
        win_close_all();
    }
}

// A batch file that is a device: the scan ends, for the
// device never runs out of bytes to read, and the lines that cannot be
// written are reported.
TEST_F(batch_test, a_batch_file_that_is_a_device)
{
    if (!machine.make_device('C', "autoexec.bat", "/dev/full")) GTEST_SKIP() << device_skip;
    open_main_window();
    EXPECT_EQ(update_batch_file("C:\\autoexec.bat"), 0);
    EXPECT_TRUE(screen_matches(picture_text(2, 3, {"C:\\autoexec.bat File Write Problem: Disk full"})));
}

// A pseudo-terminal with its slave end kept open, so that whatever reaches
// the terminal can be read back at the master without waiting.
struct pty_pair {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    int slave = -1;
    std::string slave_path;
    pty_pair()
    {
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave_path = ptsname(master);
        slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    }
    ~pty_pair()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;
};

// The terminal bound over a file of the drive, undone before the drive goes.
struct bound_over {
    std::string target;
    bool made;
    bound_over(const std::string& source, std::string over)
        : target(std::move(over)), made(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0)
    {
    }
    ~bound_over()
    {
        if (made) umount2(target.c_str(), MNT_DETACH);
    }
    bound_over(const bound_over&) = delete;
    bound_over& operator=(const bound_over&) = delete;
};

// A batch file that cannot be brought to its end (a terminal): the lines
// would go wherever the stream stands, so none is written and the write
// is reported.
TEST_F(batch_test, a_batch_file_that_cannot_seek_gets_no_line)
{
    pty_pair pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
    machine.put('C', "autoexec.bat", "");
    bound_over bound(pty.slave_path, machine.root('C') + "/autoexec.bat");
    if (!bound.made) GTEST_SKIP() << "needs root to bind a terminal over a file of the drive";
    open_main_window();
    EXPECT_EQ(update_batch_file("C:\\autoexec.bat"), 0);
    char got[32];
    errno = 0;
    EXPECT_EQ(read(pty.master, got, sizeof got), -1) << "lines reached the terminal";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(screen_matches(picture_text(2, 3, {"C:\\autoexec.bat File Write Problem: Seek error"})));
}

using boot_drive_test = installer_test;

// The boot-drive window, columns 10..70 and rows 10..20: its frame (F)
// with the title and the maker's notice, and the interior's lines, each
// padded to the interior's width and drawn in `fill`.
screen_picture boot_window(const std::vector<std::string>& lines, char fill,
                           std::vector<std::pair<char, int>> legend)
{
    const std::string frame(61, 'F');
    screen_picture p{10, 10, {}, std::move(legend)};
    p.rows.push_back(
        {"\xD5" + std::string(19, '\xCD') + " Specify Boot Drive " + std::string(20, '\xCD') + "\xB8", frame});
    for (std::size_t i = 0; i < 9; ++i) {
        std::string line = i < lines.size() ? lines[i] : "";
        line.resize(59, ' ');
        p.rows.push_back({"\xB3" + line + "\xB3", "F" + std::string(59, fill) + "F"});
    }
    p.rows.push_back({"\xD4" + std::string(19, '\xCD') + maker_notice + std::string(19, '\xCD') + "\xBE", frame});
    return p;
}

TEST_F(boot_drive_test, a_batch_file_found_needs_no_prompt)
{
    machine.make_dir('C', "dist");
    machine.make_dir('C', "boot");
    machine.put('C', "boot/autoexec.bat", "");
    set_path("C:\\DOS;C:\\BOOT");
    enter_dir("dist");
    open_main_window();
    EXPECT_EQ(std::string(ask_boot_drive()), "C:\\BOOT\\autoexec.bat");
    machine.put('C', "dist/autoexec.bat", "");
    EXPECT_EQ(std::string(ask_boot_drive()), "C:\\DIST\\autoexec.bat");
    EXPECT_TRUE(con_memory_snapshots().empty());
    EXPECT_EQ(win_top, main_window);
}

TEST_F(boot_drive_test, answers)
{
    struct row {
        std::initializer_list<uint16_t> keys;
        const char* path;
    };
    const row rows[] = {
        {{'c'}, "C:\\autoexec.bat"},      {{'a'}, "A:\\autoexec.bat"},      {{0x2E43}, "C:\\autoexec.bat"},
        {{'b', 'c'}, "C:\\autoexec.bat"}, {{13, 'a'}, "A:\\autoexec.bat"},  {{' ', '1', 'C'}, "C:\\autoexec.bat"},
        {{key_left, 'a'}, "A:\\autoexec.bat"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.keys.size());
        open_main_window();
        con_memory_script(r.keys, true);
        EXPECT_EQ(std::string(ask_boot_drive()), r.path);
        EXPECT_EQ(con_memory_keys_left(), 0u);
        EXPECT_EQ(win_top, main_window);
        win_close_all();
    }
}

TEST_F(boot_drive_test, prompt_and_rejected_answer_screens)
{
    open_main_window();
    con_memory_script({'b', 'c'}, true);
    ask_boot_drive();
    ASSERT_EQ(con_memory_snapshots().size(), 2u);
    const std::string prompt = "Enter the Boot Drive (A or C) -   ";
    const std::string boot_disk = "If you use drive A, make sure the boot disk is in drive";
    const std::string removed = "The Pellimor disk can now be removed if necessary";
    EXPECT_TRUE(
        shot_matches(con_memory_snapshots()[0].cells, boot_window({prompt, boot_disk, removed}, 'P', {{'F', 0x04}, {'P', 0x71}})));

    // The rejection clears the interior in the main window's colours; the
    // answer field (column 43) is drawn in the panel's again.
    const std::string rejected = "Answer not understood - Please enter again";
    screen_picture again =
        boot_window({prompt, boot_disk, removed, "", "", rejected}, 'M', {{'F', 0x04}, {'M', 0x17}, {'P', 0x71}});
    again.rows[1].second[43 - 10] = 'P';
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[1].cells, again));
}

TEST_F(boot_drive_test, esc_closes_every_window_and_ends)
{
    open_main_window();
    con_memory_script({'x', 27}, true);
    try {
        ask_boot_drive();
        FAIL() << "returned after Esc";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(win_top, nullptr);
    screen_picture blank{1, 1, {}, {}};
    for (int row = 1; row <= 25; ++row) blank.rows.push_back({std::string(80, ' '), std::string(80, '.')});
    EXPECT_TRUE(screen_matches(blank));
}

}  // namespace
