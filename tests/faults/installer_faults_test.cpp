// Faults against the real tessaline in tmux: full disks, read-only and
// vanishing targets, drives and directories that cannot be reached, PATH
// and file sizes at their limits, signals, resizes and no terminal. Every
// run must end as the program's manual says, keep whole what was whole,
// and give the terminal back as it found it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

const std::string exe_bytes = std::string("MZ\0\x1a\r\nPellimor", 14);
const std::string sus_bytes = "settings\r\n";
const std::string tool_bytes = "MZ quorix";
const std::string batch_bytes = "echo off\r\n";

// The distribution disk in A: (the current directory) and a hard disk C:
// with C:\DOS and C:\UTIL, the latter holding autoexec.bat.
void stock(const fault_machine& fm)
{
    fm.put('A', "pellimor.exe", exe_bytes);
    fm.put('A', "pellimor.sus", sus_bytes);
    fm.put('A', "quorix.exe", tool_bytes);
    fm.make_dir('C', "UTIL");
    fm.make_dir('C', "DOS");
    fm.put('C', "UTIL/autoexec.bat", batch_bytes);
}

// PATH is C:\UTIL alone, so the run asks nothing until " Press a Key".
class installer_faults : public fault_fixture {
protected:
    void SetUp() override
    {
        stock(m);
        path = "C:\\UTIL";
    }

    void start(int cols = 80, int rows = 25)
    {
        s.start({TESSALINE_BIN, "-c"}, m.env(path), m.root('A'), cols, rows);
    }

    // A disk that takes no byte past 4096 in any file: the shell's file size
    // limit, its signal ignored, so a write there fails as on a full disk.
    void start_on_a_disk_full_at_4096()
    {
        s.start({"/bin/sh", "-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" -c", TESSALINE_BIN}, m.env(path),
                m.root('A'));
    }

    // Ends a run at " Press a Key" and checks the end.
    void finish()
    {
        expect_screen(" Press a Key");
        s.send_key("Enter");
        expect_end(0);
    }

    std::string path;
};

TEST_F(installer_faults, destinations_on_a_full_disk_are_reported_and_the_rest_is_written)
{
    m.link('C', "UTIL/pellimor.exe", "/dev/full");
    m.link('C', "UTIL/quorix.exe", "/dev/full");
    start();
    expect_screen(" Pellimor.exe");
    expect_screen(" Quorix.exe");
    expect_screen(" Problem with files");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.sus"), sus_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
    EXPECT_EQ(m.bytes('A', "pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, batch_file_on_a_full_disk_is_reported_and_the_files_are_copied)
{
    m.remove('C', "UTIL/autoexec.bat");
    m.link('C', "UTIL/autoexec.bat", "/dev/full");
    start();
    expect_screen(" File Write Problem");
    expect_screen(" Problem with files");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.sus"), sus_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/quorix.exe"), tool_bytes);
}

// What a full disk must not do to files that were whole: the batch file
// ends with its old bytes or with the whole new line, and a program that
// was to be replaced is either the old one or the whole new one.
TEST_F(installer_faults, full_disk_leaves_no_half_written_file)
{
    const std::string old_batch(4094, 'b');
    const std::string old_program(10000, 'O');
    const std::string new_program(20000, 'N');
    m.put('A', "pellimor.exe", new_program);
    m.put('C', "UTIL/autoexec.bat", old_batch);
    m.put('C', "UTIL/pellimor.exe", old_program);
    start_on_a_disk_full_at_4096();
    expect_screen(" File Write Problem");
    expect_screen(" Problem with files");
    finish();
    std::string batch = m.bytes('C', "UTIL/autoexec.bat");
    EXPECT_TRUE(batch == old_batch || batch == old_batch + "pellimor\r\n")
        << "the batch file ends in \"" << batch.substr(old_batch.size()) << "\"";
    std::string program = m.bytes('C', "UTIL/pellimor.exe");
    EXPECT_TRUE(program == old_program || program == new_program)
        << "pellimor.exe holds " << program.size() << " bytes starting with " << program.substr(0, 1);
}

// Read-only by the owner's write bit, refused although the tests run as root.
TEST_F(installer_faults, read_only_destination_ends_the_run_and_stays_as_it_was)
{
    m.put('C', "UTIL/pellimor.exe", "old program");
    m.make_read_only('C', "UTIL/pellimor.exe");
    start();
    expect_screen(" Trouble opening file ");
    expect_screen("Program aborted");
    s.send_key("Enter");
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), "old program");
    EXPECT_FALSE(m.exists('C', "UTIL/quorix.exe"));
}

TEST_F(installer_faults, read_only_batch_file_is_reported_and_stays_as_it_was)
{
    m.make_read_only('C', "UTIL/autoexec.bat");
    start();
    expect_screen(" File Open Problem");
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

// Install directories that cannot take the files: each is entry 1 of PATH
// and chosen by number; the run must end on " Trouble opening file ".
TEST_F(installer_faults, install_directories_that_cannot_be_reached)
{
    struct row {
        const char* name;
        const char* entry;
        std::function<void(fault_machine&)> prepare;
        std::function<void(fault_machine&)> after_choice;  // between the number and Enter
    };
    const std::vector<row> rows = {
        {"removed after the choice", "C:\\DOS", nullptr, [](fault_machine& fm) { fm.remove('C', "DOS"); }},
        {"drive letter with no directory", "Q:\\DOS", nullptr, nullptr},
        {"directory that cannot be read (a link loop)", "C:\\LOOP",
         [](fault_machine& fm) { fm.link('C', "LOOP", fm.root('C') + "/LOOP"); }, nullptr},
        {"a file where the directory should be", "C:\\UTIL\\AUTOEXEC.BAT", nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fault_machine fm;
        stock(fm);
        if (r.prepare) r.prepare(fm);
        fault_session fs;
        fs.start({TESSALINE_BIN, "-c"}, fm.env(std::string("C:\\UTIL;") + r.entry), fm.root('A'));
        EXPECT_TRUE(fs.wait_for("Enter Directory Number - ")) << fs.screen();
        fs.send_text("1");
        if (r.after_choice) r.after_choice(fm);
        fs.send_key("Enter");
        EXPECT_TRUE(fs.wait_for(" Trouble opening file ")) << fs.screen();
        fs.send_key("Enter");
        ASSERT_TRUE(fs.wait_exit()) << fs.screen();
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
        EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
    }
}

TEST_F(installer_faults, path_of_45_entries_lists_40_and_installs_into_the_last_listed)
{
    path.clear();
    for (int i = 0; i < 45; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", i);
        m.make_dir('C', name);
        path += std::string(i ? ";" : "") + "C:\\" + name;
    }
    m.put('C', "D44/autoexec.bat", batch_bytes);
    start();
    expect_screen("39 C:\\D39");
    EXPECT_EQ(s.screen().find("40 C:\\D40"), std::string::npos) << s.screen();
    expect_screen("Enter Directory Number - ");
    s.send_text("40");
    s.send_key("Enter");
    expect_screen(" Not an acceptable answer");
    s.send_text("39");
    s.send_key("Enter");
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "D39/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', "D39/quorix.exe"), tool_bytes);
}

TEST_F(installer_faults, path_entries_of_68_and_69_characters)
{
    std::string dir68 = m.make_long_dir('C', 68);
    std::string dir69 = m.make_long_dir('C', 69);
    ASSERT_EQ(dir68.size(), 68u);
    ASSERT_EQ(dir69.size(), 69u);
    path = "C:\\UTIL;" + dir69 + ";" + dir68;
    start();
    expect_screen("Enter Directory Number - ");
    s.send_text("1");
    s.send_key("Enter");
    expect_screen(" Not an acceptable answer");
    s.send_text("2");
    s.send_key("Enter");
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', m.host_rel(dir68) + "/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', m.host_rel(dir68) + "/quorix.exe"), tool_bytes);
    EXPECT_FALSE(m.exists('C', m.host_rel(dir69) + "/pellimor.exe"));
}

TEST_F(installer_faults, product_files_of_the_limit_sizes)
{
    struct row {
        std::size_t size;
        bool installs;
    };
    for (row r : {row{0, false}, row{65535, true}, row{65536, false}}) {
        SCOPED_TRACE(r.size);
        fault_machine fm;
        stock(fm);
        std::string big(r.size, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
        fm.put('A', "pellimor.exe", big);
        fault_session fs;
        fs.start({TESSALINE_BIN, "-c"}, fm.env("C:\\UTIL"), fm.root('A'));
        const char* expected = r.installs ? " Press a Key" : " Trouble reading file ";
        EXPECT_TRUE(fs.wait_for(expected)) << fs.screen();
        fs.send_key("Enter");
        ASSERT_TRUE(fs.wait_exit()) << fs.screen();
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        if (r.installs) {
            EXPECT_EQ(fm.bytes('C', "UTIL/pellimor.exe"), big);
        } else {
            EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
            EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
        }
    }
}

// A file whose length says more than a read gives, as one that shrinks
// while it is read: a sysfs file has a length of 4096 and holds a line.
TEST_F(installer_faults, product_file_that_reads_short)
{
    const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(sysfs.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs file of 4096 bytes here";
    m.remove('A', "quorix.exe");
    m.link('A', "quorix.exe", sysfs);
    start();
    expect_screen(" Trouble reading file ");
    s.send_key("Enter");
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

// A signal or Ctrl-C at the directory prompt: the batch file was already
// changed (whole), nothing was copied, and the terminal is as before.
TEST_F(installer_faults, interrupted_at_the_prompt)
{
    struct row {
        const char* name;
        int sig;  // 0: Ctrl-C typed
    };
    for (row r : {row{"SIGINT", SIGINT}, row{"SIGTERM", SIGTERM}, row{"SIGHUP", SIGHUP}, row{"Ctrl-C", 0}}) {
        SCOPED_TRACE(r.name);
        fault_machine fm;
        stock(fm);
        fault_session fs;
        fs.start({TESSALINE_BIN, "-c"}, fm.env("C:\\UTIL;C:\\DOS"), fm.root('A'));
        ASSERT_TRUE(fs.wait_for("Enter Directory Number - ")) << fs.screen();
        fs.send_text("1");
        if (r.sig)
            fs.signal(r.sig);
        else
            fs.send_key("C-c");
        ASSERT_TRUE(fs.wait_exit()) << fs.screen();
        EXPECT_NE(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
        EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
        EXPECT_FALSE(fm.exists('C', "DOS/pellimor.exe"));
    }
}

TEST_F(installer_faults, resize_during_the_prompt_keeps_the_answer_going)
{
    path = "C:\\UTIL;C:\\DOS";
    start();
    expect_screen("Enter Directory Number - ");
    s.resize(70, 20);
    expect_screen("80x25");
    s.resize(80, 25);
    expect_screen("Enter Directory Number - ");
    expect_screen(" 1 C:\\DOS");
    s.send_text("1");
    s.send_key("Enter");
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "DOS/pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, terminal_smaller_than_80x25_waits_until_it_is_enlarged)
{
    start(60, 20);
    expect_screen("80x25");
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
    s.resize(80, 25);
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, no_terminal_ends_at_once_and_changes_nothing)
{
    s.start_without_terminal({TESSALINE_BIN, "-c"}, m.env(path), m.root('A'));
    ASSERT_TRUE(s.wait_exit()) << s.screen();
    EXPECT_EQ(s.exit_status(), 2);
    EXPECT_NE(s.screen(), "");
    EXPECT_EQ(s.terminal_damage(), "");
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

}  // namespace
