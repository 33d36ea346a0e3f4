// The real setup and tessaline in tmux, on the terminal's side: modified
// keys that change nothing, an escape sequence that comes apart on a slow
// link, terminals that cannot show the screen, Ctrl-Z and fg, the colour
// of the cells outside the windows, the text left by a fatal end and a
// terminal too small for a program that only prints.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dos_machine.h"
#include "marker_scan.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

using marker_scan::program_file;

// Drives made afresh for each test: C: holds setup in UTIL beside a
// program file and a directory, and tessaline's distribution in DIST.
class programs_tmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.make_dir('C', "util/tools");
        machine.make_dir('C', "dist");
        machine.make_dir('C', "dos");
        machine.install_program('C', "util/SETUP.EXE", SETUP_BIN);
        put("util/prog.exe", program_file());
        put("dist/pellimor.exe", std::string(5000, 'p'));
        put("dist/pellimor.sus", "settings\r\n\x1a");
        put("dist/quorix.exe", std::string(300, 'q'));
    }
    void TearDown() override
    {
        session.reset();
        std::error_code ignored;
        fs::permissions(top + "/c/dist/autoexec.bat", fs::perms::owner_all, ignored);
    }

    void put(const std::string& rel, const std::string& bytes) const { machine.put('C', rel, bytes); }
    char letter_of(const std::string& rel) const { return marker_scan::mode_letter(machine.bytes('C', rel)); }

    tmux_options setup_options(std::vector<std::string> args = {"-c"}) const
    {
        std::vector<std::string> argv = {top + "/c/util/SETUP.EXE"};
        argv.insert(argv.end(), args.begin(), args.end());
        return tmux_run(argv, machine.env(""), top + "/c");
    }
    tmux_options tessaline_options() const
    {
        return tmux_run({TESSALINE_BIN, "-c"}, {"DOS_DRIVE_C=" + machine.root('C'), "DOS_PATH=C:\\DOS"},
                        top + "/c/dist");
    }
    tmux_session& start(const tmux_options& o)
    {
        session = std::make_unique<tmux_session>(o);
        return *session;
    }

    dos_machine machine {"CD"};
    const std::string top = machine.base();  // c/ and d/ are C: and D:
    std::unique_ptr<tmux_session> session;
};

const std::string file_window = " C:\\UTIL\\*.* : Select a File ";

// The file window on C:\UTIL, the bottom three rows, in the colours of -c:
// r the frame, B the window, G the highlight.
const std::vector<std::pair<std::string, std::string>> file_window_rows = {
    {"╒════════════════════════ C:\\UTIL\\*.* : Select a File ═════════════════════════╕",
     "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
    {"│-> \\..                 \\TOOLS            PROG.EXE                             │",
     "rGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"},
    {"╘═══════════════════ < F1 > Change Disks | < ESC > to abort ═══════════════════╛",
     "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}};

// The drive chooser over it, on rows 5-9 from column 5.
const std::vector<std::pair<std::string, std::string>> chooser_rows = {
    {"╒════ DRIVE ═════╕", "rrrrrrrrrrrrrrrrrr"},
    {"│-> A         D  │", "rGGGGGBBBBBBBBBBBr"},
    {"│   B         E  │", "rBBBBBBBBBBBBBBBBr"},
    {"│   C            │", "rBBBBBBBBBBBBBBBBr"},
    {"╘ < ESC > abort ═╛", "rrrrrrrrrrrrrrrrrr"}};

// The whole 80x25 screen: a window drawn from col, row, and every other
// cell blank in 0x07 (w).
screen_picture around(int col, int row, const std::vector<std::pair<std::string, std::string>>& window)
{
    screen_picture p{1, 1, {}, {{'w', 0x07}, {'r', 0x04}, {'B', 0x17}, {'G', 0x71}}};
    for (int r = 1; r <= 25; ++r) {
        const int i = r - row;
        if (i < 0 || i >= static_cast<int>(window.size())) {
            p.rows.push_back({picture_line(""), std::string(80, 'w')});
            continue;
        }
        const auto& [text, map] = window[static_cast<std::size_t>(i)];
        const std::size_t before = static_cast<std::size_t>(col - 1);
        const std::size_t after = 80 - before - picture_cells(text, true);
        p.rows.push_back({std::string(before, ' ') + text + std::string(after, ' '),
                          std::string(before, 'w') + map + std::string(after, 'w')});
    }
    return p;
}

// Modified keys are keys of their own, not the plain ones: in the drive
// chooser Alt+Enter (ESC CR together) neither closes it nor picks a drive,
// Alt+Esc does not close it, Ctrl and Alt with Down do not move. Shift
// with Down moves as Down, as the PC gives it.
TEST_F(programs_tmux, modified_keys_in_the_drive_chooser_change_nothing)
{
    tmux_session& s = start(setup_options());
    ASSERT_TRUE(s.wait_for_text(file_window));
    s.send_keys({"F1"});
    ASSERT_TRUE(s.wait_for_text(" DRIVE "));
    for (const char* bytes : {"\x1b\r", "\x1b\x1b", "\x1b[1;5B", "\x1b[1;3B", "\x1b\x1b[B", "\x1b\t"})
        s.send_bytes(bytes);
    s.send_bytes("\x1b[1;2B");  // Shift+Down: the chooser moves to B
    ASSERT_TRUE(s.wait_for("B highlighted in the chooser", [](const tmux_screen& sc) {
        return sc.contains(" DRIVE ") && sc.contains("-> B") && !sc.contains("-> A");
    }));
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    s.send_keys({"Escape"});
    ASSERT_TRUE(s.wait_for_text(file_window));
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(s.last_screen().contains("Successful")) << s.last_screen().dump();
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
}

// ESC and then, 60 ms later, the rest of Right, as a laggy link brings
// it: one key, within the default delay; with ESCDELAY=20 the user has
// asked for Esc to be decided sooner, and it ends setup.
TEST_F(programs_tmux, escape_sequence_that_comes_apart_is_still_one_key)
{
    struct row {
        const char* escdelay;  // none: the default
        bool esc;              // the first half is Esc
    };
    const row rows[] = {{nullptr, false}, {"20", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.escdelay ? std::string("ESCDELAY=") + r.escdelay : "default ESCDELAY");
        // The gap at the program lies between the pause and the time both
        // sends took; a run that took the default delay or longer proves
        // nothing and is made again.
        bool measured = false;
        for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
            tmux_options o = setup_options();
            if (r.escdelay) o.env.push_back(std::string("ESCDELAY=") + r.escdelay);
            tmux_session& s = start(o);
            ASSERT_TRUE(s.wait_for(file_window + " with \\.. highlighted", [](const tmux_screen& sc) {
                return sc.contains(file_window) && sc.contains("-> \\..");
            }));
            const auto begin = std::chrono::steady_clock::now();
            s.send_bytes("\x1b");
            std::this_thread::sleep_for(60ms);
            s.send_bytes("[C");
            const auto both = std::chrono::steady_clock::now() - begin;
            if (!r.esc && both >= 100ms) continue;  // ESCDELAY's default
            measured = true;
            if (r.esc) {
                int status = -1;
                ASSERT_TRUE(s.wait_exit(status));
                EXPECT_EQ(status, 0);
                continue;
            }
            ASSERT_TRUE(s.wait_for("\\TOOLS highlighted", [](const tmux_screen& sc) {
                return sc.contains("-> \\TOOLS") && sc.contains("   \\..");
            }));
            EXPECT_FALSE(s.last_screen().contains("[C")) << s.last_screen().dump();
            s.send_keys({"Escape"});
            int status = -1;
            ASSERT_TRUE(s.wait_exit(status));
            EXPECT_EQ(status, 0);
        }
        if (!measured) GTEST_SKIP() << "two sends 60 ms apart took longer than the delay on every attempt";
    }
}

// A terminal that cannot place its cursor or clear its screen is refused
// at the start, as an unknown one: status 2, one line on standard error,
// nothing on the disk touched (tessaline would have changed autoexec.bat
// and installed without a question).
TEST_F(programs_tmux, terminals_that_cannot_show_the_screen_are_refused)
{
    // A terminal with cursor addressing but no clear, compiled for the test.
    const std::string terminfo = top + "/terminfo";
    fs::create_directories(terminfo);
    {
        std::ofstream(top + "/noclear.src") << "noclear|a terminal without clear,\n"
                                               "\tam, cols#80, lines#25,\n"
                                               "\tcr=\\r, cud1=\\n, cup=\\E[%i%p1%d;%p2%dH, sgr0=\\E[m,\n";
    }
    const std::string tic = "tic -o '" + terminfo + "' '" + top + "/noclear.src' 2>/dev/null";
    const bool have_noclear = std::system(tic.c_str()) == 0;

    struct row {
        const char* program;
        const char* term;
        const char* why;
    };
    const row rows[] = {
        {"tessaline", "dumb", "it cannot move its cursor"},
        {"setup", "dumb", "it cannot move its cursor"},
        {"tessaline", "noclear", "it cannot clear its screen"},
    };
    put("dist/autoexec.bat", "PATH C:\\DOS\r\n");
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.program) + " on " + r.term);
        if (std::string(r.term) == "noclear" && !have_noclear) {
            ADD_FAILURE() << "tic could not compile the test's terminal";
            continue;
        }
        tmux_options o = std::string(r.program) == "setup" ? setup_options() : tessaline_options();
        o.term = r.term;
        o.env.push_back("TERMINFO=" + terminfo);
        // Standard error into a file, to count its lines.
        const std::string err = machine.root(dos_machine::outside) + "/stderr";
        std::vector<std::string> wrapped = {"/bin/sh", "-c", "e=$1; shift; \"$@\" 2>\"$e\"", "wrapper", err};
        wrapped.insert(wrapped.end(), o.command.begin(), o.command.end());
        o.command = wrapped;
        tmux_session& s = start(o);
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 2);
        const std::string name = std::string(r.program) == "setup" ? "SETUP.EXE" : "tessaline";
        EXPECT_EQ(machine.bytes(dos_machine::outside, "stderr"), name + ": cannot use a terminal of type \"" + r.term + "\": " + r.why + "\n");
        EXPECT_EQ(machine.bytes('C', "dist/autoexec.bat"), "PATH C:\\DOS\r\n");
        EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
        EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    }
}

// Ctrl-Z, fg, and then the end: every line the shell wrote meanwhile is
// still there, in order, and the shell goes on below the last of them.
TEST_F(programs_tmux, suspend_and_resume_leave_the_shells_lines_as_they_were)
{
    tmux_options o = setup_options();
    std::vector<std::string> command = {
        "/bin/bash", "-c", "set -m; printf 'before\\n'; \"$@\"; echo \"stopped=$?\"; read x; fg; echo \"exit=$?\"",
        "shell"};
    command.insert(command.end(), o.command.begin(), o.command.end());
    o.command = command;
    tmux_session& s = start(o);
    ASSERT_TRUE(s.wait_for_text(file_window));
    s.send_bytes("\x1a");
    ASSERT_TRUE(s.wait_for_text("stopped=148"));
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for("the file window back", [](const tmux_screen& sc) {
        return sc.alternate && sc.contains(file_window);
    }));
    s.send_keys({"Escape"});
    ASSERT_TRUE(s.wait_for_text("exit=0"));
    int shell_status = -1;
    ASSERT_TRUE(s.wait_exit(shell_status));
    // fg names the job ("$@", as the script has it) as the job line did;
    // nothing else is on the screen.
    screen_picture lines{1, 1,
                         {{picture_line("before"), ""},
                          {picture_line(""), ""},
                          {picture_line("[1]+  Stopped                 \"$@\""), ""},
                          {picture_line("stopped=148"), ""},
                          {picture_line(""), ""},
                          {picture_line("\"$@\""), ""},
                          {picture_line("exit=0"), ""}},
                         {}};
    while (lines.rows.size() < 25) lines.rows.push_back({picture_line(""), ""});
    EXPECT_TRUE(tmux_matches(s.last_screen(), lines));
}

// The cells of the screen from before the program are drawn by the same
// rule as every other: blank in attribute 0x07, light grey on black,
// wherever the windows above them have been.
TEST_F(programs_tmux, every_blank_cell_outside_the_windows_has_the_same_colours)
{
    tmux_session& s = start(setup_options());
    // Three entries: the file window takes the bottom three rows.
    ASSERT_TRUE(s.wait_for_text(file_window));
    EXPECT_TRUE(tmux_matches(s.last_screen(), around(1, 23, file_window_rows)));
    s.send_keys({"F1"});
    ASSERT_TRUE(s.wait_for_text(" DRIVE "));
    EXPECT_TRUE(tmux_matches(s.last_screen(), around(5, 5, chooser_rows)));
    s.send_keys({"Escape"});
    ASSERT_TRUE(s.wait_for_text(file_window));
    EXPECT_TRUE(tmux_matches(s.last_screen(), around(1, 23, file_window_rows)));
}

// A fatal end leaves the main window with the report on the terminal's
// own screen: all 25 rows, the top one too.
TEST_F(programs_tmux, text_left_by_a_fatal_end_keeps_its_first_row)
{
    put("dist/autoexec.bat", "");
    fs::permissions(top + "/c/dist/autoexec.bat", fs::perms::owner_read | fs::perms::group_read);
    tmux_session& s = start(tessaline_options());
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    const tmux_screen& screen = s.last_screen();
    EXPECT_FALSE(screen.alternate);
    screen_picture left{1, 1,
                        {{"╒═══════════════════════════════ Tessaline v3.0════════════════════════════════╕", ""},
                         {"│C:\\DIST\\autoexec.bat File Open Problem: Access denied                         │", ""}},
                        {}};
    while (left.rows.size() < 24) left.rows.push_back({"│" + std::string(78, ' ') + "│", ""});
    left.rows.push_back({"╘════════════════════════════ Press <ESC> to abort═════════════════════════════╛", ""});
    EXPECT_TRUE(tmux_matches(screen, left));
    EXPECT_EQ(machine.bytes('C', "dist/autoexec.bat"), "");
}

// setup without an argument only prints its usage and ends: it does not
// wait behind the notice of a terminal too small for its windows.
TEST_F(programs_tmux, usage_is_printed_at_once_on_a_small_terminal)
{
    tmux_options o = setup_options({});
    o.rows = 24;
    tmux_session& s = start(o);
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 1,
        {{picture_line(""), ""}, {picture_line(" SETUP [-c] [-b]"), ""}, {picture_line(" Must have one arguement"), ""}}, {}}));
    EXPECT_FALSE(s.last_screen().contains("needs a terminal")) << s.last_screen().dump();
}

}  // namespace

// --- the mouse, its reports written as the terminal writes them ---

std::string sgr(int b, int col, int row, char final = 'M')
{
    return "\x1b[<" + std::to_string(b) + ";" + std::to_string(col) + ";" + std::to_string(row) + final;
}

std::string x10(int b, int col, int row)
{
    return std::string("\x1b[M") + static_cast<char>(b + 32) + static_cast<char>(col + 32) +
           static_cast<char>(row + 32);
}

// setup's file window on C:\UTIL: \.. at columns 2-21 of row 24, \TOOLS
// at 22-41, PROG.EXE at 42-61. A click highlights, a click on the
// highlighted entry enters it; the wheel moves; clicks off the entries do
// nothing.
TEST_F(programs_tmux, setup_takes_clicks_and_the_wheel_in_both_encodings)
{
    tmux_session& s = start(setup_options());
    ASSERT_TRUE(s.wait_for_text(file_window));
    // the frame, an empty cell, the row above the window, beyond the screen
    s.send_bytes(sgr(0, 1, 24) + sgr(0, 70, 24) + sgr(0, 25, 22) + sgr(0, 120, 24) + sgr(0, 1, 24, 'm'));
    s.send_bytes(sgr(0, 25, 24) + sgr(0, 25, 24, 'm'));
    ASSERT_TRUE(s.wait_for_text("-> \\TOOLS"));
    // the wheel: down to PROG.EXE and up again
    s.send_bytes(x10(65, 10, 10));
    ASSERT_TRUE(s.wait_for("PROG.EXE highlighted", [](const tmux_screen& sc) { return sc.pc_attr(43, 24) == 0x71; }));
    s.send_bytes(sgr(64, 10, 10));
    ASSERT_TRUE(s.wait_for_text("-> \\TOOLS"));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 24,
        {{"│   \\..              -> \\TOOLS            PROG.EXE                             │",
          "rBBBBBBBBBBBBBBBBBBBBGGGGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"}},
        {{'r', 0x04}, {'B', 0x17}, {'G', 0x71}}}));
    // a click on the highlighted \TOOLS, in the older encoding: entered
    s.send_bytes(x10(0, 30, 24) + x10(3, 30, 24));
    ASSERT_TRUE(s.wait_for_text(" C:\\UTIL\\TOOLS\\*.* : Select a File "));
    // a double click on \.. there: its first press highlights nothing new
    // (\.. is highlighted), so it goes up; the second press lands on the
    // window it opened and does nothing
    s.send_bytes(sgr(0, 3, 24) + sgr(0, 3, 24, 'm') + sgr(0, 3, 24) + sgr(0, 3, 24, 'm'));
    ASSERT_TRUE(s.wait_for_text(file_window));
    EXPECT_TRUE(s.last_screen().contains("-> \\..")) << s.last_screen().dump();
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
}

// tessaline's directory window: a click on an entry's line answers its
// number; at Press a Key a click is the key. Each report comes in two
// writes, cut at every byte in turn over the clicks that do nothing, so
// that a piece of a report never reaches the prompt as a typed digit.
TEST_F(programs_tmux, tessaline_takes_a_click_for_the_directory_and_for_the_key)
{
    put("dos/autoexec.bat", "date\r\n");
    tmux_session& s = start(tmux_run({TESSALINE_BIN, "-c"},
                                     {"DOS_DRIVE_C=" + machine.root('C'), "DOS_PATH=C:\\DOS;C:\\UTIL"},
                                     top + "/c/dist"));
    ASSERT_TRUE(s.wait_for_text("Enter Directory Number - "));
    // " 1 C:\UTIL" is on row 4 from column 3, " 0 C:\DOS" on row 3; the
    // cell after its last letter (row 4, column 13) holds no entry.
    const std::string nothing = sgr(0, 13, 4);
    for (std::size_t cut = 1; cut < nothing.size(); ++cut) {
        s.send_bytes(nothing.substr(0, cut));
        s.send_bytes(nothing.substr(cut));
    }
    s.send_bytes(x10(0, 13, 4));
    std::this_thread::sleep_for(200ms);
    const tmux_screen before = s.capture();
    EXPECT_TRUE(before.contains("Enter Directory Number -    ")) << before.dump();
    s.send_bytes(sgr(0, 12, 4) + sgr(0, 12, 4, 'm'));
    ASSERT_TRUE(s.wait_for_text("Press a Key"));
    EXPECT_EQ(machine.bytes('C', "util/quorix.exe"), std::string(300, 'q'));
    EXPECT_FALSE(machine.exists('C', "dos/quorix.exe"));
    // the wheel and a release are not keys; a click is
    s.send_bytes(sgr(65, 10, 10) + sgr(0, 10, 10, 'm'));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.exit_status(), -1) << "ended without a key";
    s.send_bytes(x10(0, 10, 10));
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
}
