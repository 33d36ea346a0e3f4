// Faults against the real setup in tmux: a patch that cannot be written,
// targets that go read-only, vanish or turn into a link out of the drive
// after they were chosen, links out of the drive and inside it, directories
// and drives that cannot be read, a directory of thousands of entries,
// names with every kind of legal character, files at the block limits,
// signals, resizes and no terminal. Every run must end as the manual
// says, change nothing it did not report, and give the terminal back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

const std::string marker_b = "Morvel B";
// The result line of a patch that worked; "Not Successful" stands at the
// start of its line, so it never matches.
const std::string success_line = "\n Successful";

// size bytes of filler with "Morvel B" at offset at (none when at < 0).
std::string program_bytes(std::size_t size, long at)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>("MZ\x90\x01orvel"[i % 9]);
    if (at >= 0) s.replace(static_cast<std::size_t>(at), marker_b.size(), marker_b);
    return s;
}

std::string with_letter(std::string s, long at, char letter)
{
    s[static_cast<std::size_t>(at) + 7] = letter;
    return s;
}

// A program file as a failure message shows it: its size and the letter
// of a marker at offset 5000.
std::string shown(const std::string& bytes)
{
    if (bytes == "(missing)") return bytes;
    std::string out = std::to_string(bytes.size()) + " bytes";
    if (bytes.size() >= 5008 && bytes.compare(5000, 7, marker_b, 0, 7) == 0)
        out += ", marker letter " + bytes.substr(5007, 1);
    return out;
}

class setup_faults : public fault_fixture {
protected:
    void SetUp() override { stock_setup(m, SETUP_BIN, target); }

    void start(int cols = 80, int rows = 25) { s.start(tmux_run(argv(), m.env(""), m.root('C'), cols, rows)); }
    std::vector<std::string> argv() const { return {m.root('C') + "/UTIL/SETUP.EXE", "-c"}; }

    // The file window is up on C:\UTIL with PROG.EXE listed.
    void wait_for_list()
    {
        expect_screen("C:\\UTIL\\*.* : Select a File");
        expect_screen("PROG.EXE");
    }

    const std::string target = program_bytes(10000, 5000);
};

TEST_F(setup_faults, patch_that_cannot_be_written_is_not_success_and_keeps_the_file)
{
    // Writes past 4096 bytes fail: the marker's block starts at 4095.
    s.start(tmux_run(on_a_disk_full_at_4096({m.root('C') + "/UTIL/SETUP.EXE", "-c"}), m.env(""), m.root('C')));
    wait_for_list();
    s.send_keys({"Down"});
    s.send_keys({"Enter"});
    expect_screen("Not Successful");
    expect_screen(" Write Failed");
    expect_end(1);
    EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), target);
}

TEST_F(setup_faults, target_that_changes_after_the_choice)
{
    struct row {
        const char* name;
        void (*change)(const dos_machine&);
        bool file_stays;  // the target is still there to compare
    };
    const row rows[] = {
        {"removed", [](const dos_machine& fm) { fm.remove('C', "UTIL/PROG.EXE"); }, false},
        {"made read-only", [](const dos_machine& fm) { fm.make_read_only('C', "UTIL/PROG.EXE"); }, true},
        {"replaced by a directory",
         [](const dos_machine& fm) {
             fm.remove('C', "UTIL/PROG.EXE");
             fm.make_dir('C', "UTIL/PROG.EXE");
         },
         false},
        {"replaced by a link out of the drive",
         [](const dos_machine& fm) {
             fm.remove('C', "UTIL/PROG.EXE");
             fm.link('C', "UTIL/PROG.EXE", fm.root(dos_machine::outside) + "/PROG.EXE");
         },
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        stock_setup(fm, SETUP_BIN, target);
        // Where a link swapped in for the target leads: out of every drive.
        fm.put(dos_machine::outside, "PROG.EXE", target);
        tmux_session fs;
        fs.start(tmux_run({fm.root('C') + "/UTIL/SETUP.EXE", "-c"}, fm.env(""), fm.root('C')));
        ASSERT_TRUE(fs.wait_for_text("PROG.EXE"));
        fs.send_keys({"Down"});
        r.change(fm);
        fs.send_keys({"Enter"});
        expect_screen_of(fs, " File Not Available");
        expect_end_of(fs, 1);
        EXPECT_EQ(fs.screen().find(success_line), std::string::npos) << fs.screen();
        if (r.file_stays) {
            EXPECT_EQ(fm.bytes('C', "UTIL/PROG.EXE"), target);
        }
        EXPECT_EQ(shown(fm.bytes(dos_machine::outside, "PROG.EXE")), shown(target)) << "the file out of the drive";
    }
}

// A directory entry that cannot be read, alone beside the target in the
// root that setup starts on: listed or not, Enter on the first entry and,
// if the run goes on, Esc must end it cleanly; the target changes only
// when the run says it was patched. (Root reads a directory of mode 0, so
// links that lead nowhere stand in for unreadable ones as well.)
TEST_F(setup_faults, directories_that_cannot_be_read)
{
    struct row {
        const char* name;
        void (*make)(const dos_machine&);
    };
    const row rows[] = {
        {"link loop", [](const dos_machine& fm) { fm.link('C', "BAD", fm.root('C') + "/BAD"); }},
        {"dangling link", [](const dos_machine& fm) { fm.link('C', "BAD", fm.root('C') + "/NOWHERE"); }},
        {"mode 0", [](const dos_machine& fm) {
             fm.make_dir('C', "BAD");
             chmod((fm.root('C') + "/BAD").c_str(), 0);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        fm.install_program('C', "SETUP.EXE", SETUP_BIN);
        fm.put('C', "PROG.EXE", target);
        r.make(fm);
        tmux_session fs;
        fs.start(tmux_run({fm.root('C') + "/SETUP.EXE", "-c"}, fm.env(""), fm.root('C')));
        ASSERT_TRUE(fs.wait_for_text("PROG.EXE"));
        fs.send_keys({"Enter"});
        if (!fs.wait_exit(1000ms)) fs.send_keys({"Escape"});
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_TRUE(fs.exit_status() == 0 || fs.exit_status() == 1) << fs.exit_status() << "\n" << fs.screen();
        EXPECT_EQ(fs.terminal_damage(), "");
        bool patched = fs.screen().find(success_line) != std::string::npos;
        EXPECT_EQ(fm.bytes('C', "PROG.EXE"), patched ? with_letter(target, 5000, 'C') : target);
    }
}

// A name for a device that never ends (/dev/full reads zeros forever),
// made on the drive itself: whether it is offered or not, the run must end.
TEST_F(setup_faults, device_that_never_ends)
{
    m.remove('C', "UTIL/PROG.EXE");
    if (!m.make_device('C', "UTIL/FULL.EXE", "/dev/full")) GTEST_SKIP() << device_skip;
    start();
    expect_screen("C:\\UTIL\\*.* : Select a File");
    s.send_keys({"Down"});
    s.send_keys({"Enter"});
    if (!s.wait_exit(2000ms)) s.send_keys({"Escape"});
    ASSERT_TRUE(s.wait_exit()) << "the run does not end:\n" << s.screen();
    EXPECT_EQ(s.terminal_damage(), "");
}

// F1, then drive B: with no directory behind it: nothing to list there, so
// the search path is tried as a file and the run ends on the open's report.
TEST_F(setup_faults, drive_with_no_directory)
{
    start();
    wait_for_list();
    s.send_keys({"F1"});
    expect_screen(" DRIVE ");
    s.send_keys({"Down"});
    s.send_keys({"Enter"});
    expect_screen(" File Not Available");
    expect_end(1);
    EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), target);
}

TEST_F(setup_faults, resize_in_the_file_window_then_patch)
{
    start();
    wait_for_list();
    s.resize(60, 20);
    expect_screen("80x25");
    s.resize(80, 25);
    wait_for_list();
    s.send_keys({"Down"});
    s.send_keys({"Enter"});
    expect_screen(success_line);
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), with_letter(target, 5000, 'C'));
}

TEST_F(setup_faults, terminal_smaller_than_80x25_at_the_start)
{
    start(70, 24);
    expect_screen("80x25");
    s.resize(80, 25);
    wait_for_list();
    s.send_keys({"Escape"});
    expect_end(0);
}

TEST_F(setup_faults, no_terminal)
{
    tmux_options o = tmux_run(argv(), m.env(""), m.root('C'));
    o.with_terminal = false;
    s.start(o);
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status(), 2);
    EXPECT_NE(s.screen(), "");
    EXPECT_EQ(s.terminal_damage(), "");
    EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), target);
}

// 3000 programs: End reaches the last one (the list scrolls by pages), and
// that one is patched.
TEST_F(setup_faults, directory_of_thousands_of_entries)
{
    m.make_dir('C', "MANY");
    m.install_program('C', "MANY/SETUP.EXE", SETUP_BIN);
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "MANY/F%04d.EXE", i);
        m.put('C', name, i == 2999 ? target : "MZ");
    }
    s.start(tmux_run({m.root('C') + "/MANY/SETUP.EXE", "-b"}, m.env(""), m.root('C')));
    expect_screen("F0000.EXE", 10s);
    s.send_keys({"End"});
    expect_screen("F2999.EXE");
    s.send_keys({"Enter"});
    expect_screen(success_line);
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "MANY/F2999.EXE"), with_letter(target, 5000, 'B'));
}

// Every character that an 8.3 name may hold shows in the list.
TEST_F(setup_faults, names_with_every_legal_character)
{
    const char* const names[] = {"!#$%&'().EXE", "-@^_`{}~.COM", "0123456_.EXE", "ABCDEFGH.COM", "Z.EXE"};
    for (const char* n : names) m.put('C', std::string("UTIL/") + n, "MZ");
    start();
    wait_for_list();
    for (const char* n : names) expect_screen(n);
    s.send_keys({"Escape"});
    expect_end(0);
}

// Files at the size limits, the marker as late as it can stand in the last
// block, or across the block boundary at 16 x 4095 = 65,520.
TEST_F(setup_faults, files_at_the_block_limits)
{
    struct row {
        std::size_t size;
        long at;  // marker offset, -1 none
        bool found;
    };
    const row rows[] = {
        {0, -1, false},
        {7, -1, false},
        {65535, 65535 - 8, true},
        {65536, 65536 - 8, true},
        {65536, 65520 - 4, false},
        {65536, 65520, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " bytes, marker at " + std::to_string(r.at));
        std::string bytes = program_bytes(r.size, r.at);
        m.put('C', "UTIL/PROG.EXE", bytes);
        tmux_session fs;
        fs.start(tmux_run(argv(), m.env(""), m.root('C')));
        ASSERT_TRUE(fs.wait_for_text("PROG.EXE"));
        fs.send_keys({"Down"});
        fs.send_keys({"Enter"});
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        std::string screen = fs.screen();
        if (r.found) {
            EXPECT_NE(screen.find(success_line), std::string::npos) << screen;
            EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), with_letter(bytes, r.at, 'C'));
        } else {
            EXPECT_NE(screen.find("Not Successful"), std::string::npos) << screen;
            EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), bytes);
        }
    }
}

// A program file reached through a link, named LINK.EXE so that it stands
// between "\.." and PROG.EXE when it is listed: Down and Enter choose
// it, or PROG.EXE when it is not. A link out of the drive is not listed,
// and the file behind it is never written; a link inside the drive is
// listed and patches its target. The link stays a link either way.
TEST_F(setup_faults, links_out_of_the_drive_are_not_listed_and_links_inside_are)
{
    struct row {
        const char* name;
        char target_drive;  // dos_machine::outside, or C: for a target inside
        const char* target;
        bool listed;
    };
    const row rows[] = {
        {"a link out of the drive", dos_machine::outside, "EVIL.EXE", false},
        {"a link inside the drive", 'C', "OTHER/REAL.EXE", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        stock_setup(fm, SETUP_BIN, target);
        fm.make_dir('C', "OTHER");
        fm.put(r.target_drive, r.target, target);
        const std::string target_text =
            r.target_drive == 'C' ? std::string("../") + r.target : fm.root(r.target_drive) + "/" + r.target;
        fm.link('C', "UTIL/LINK.EXE", target_text);
        tmux_session fs;
        fs.start(tmux_run({fm.root('C') + "/UTIL/SETUP.EXE", "-c"}, fm.env(""), fm.root('C')));
        expect_screen_of(fs, "C:\\UTIL\\*.* : Select a File");
        expect_screen_of(fs, "PROG.EXE");
        EXPECT_EQ(fs.screen().find("LINK.EXE") != std::string::npos, r.listed) << fs.screen();
        fs.send_keys({"Down"});
        fs.send_keys({"Enter"});
        expect_screen_of(fs, success_line);
        expect_end_of(fs, 0);
        const std::string patched = with_letter(target, 5000, 'C');
        EXPECT_EQ(shown(fm.bytes(r.target_drive, r.target)), shown(r.listed ? patched : target)) << r.target;
        EXPECT_EQ(shown(fm.bytes('C', "UTIL/PROG.EXE")), shown(r.listed ? target : patched)) << "PROG.EXE";
        const entry_status link = fm.status('C', "UTIL/LINK.EXE");
        EXPECT_TRUE(link.is_link && link.link_target == target_text);
    }
}

}  // namespace
