// Signals and hostile text against the real programs in tmux. Every signal
// whose default action ends the process must end the program by that very
// signal with the terminal given back; a broken pipe or a file size limit
// must be a write failure, not the end; and nothing the environment or the
// host hands a start-up message may act on the terminal.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

// Runs argv under a shell that first drops the core file limit (crash
// signals are sent on purpose) after the given set-up commands.
std::vector<std::string> under_shell(const std::string& setup, const std::vector<std::string>& argv)
{
    std::vector<std::string> out = {"/bin/sh", "-c", "ulimit -c 0; " + setup + " exec \"$0\" \"$@\""};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

struct signal_row {
    const char* name;
    int sig;
};

std::vector<signal_row> ending_signals()
{
    return {
        {"SIGTERM", SIGTERM},     {"SIGALRM", SIGALRM}, {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
        {"SIGXCPU", SIGXCPU},     {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS},     {"SIGVTALRM", SIGVTALRM},
        {"SIGPROF", SIGPROF},     {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},     {"SIGRTMIN", SIGRTMIN},
        {"SIGRTMIN+5", SIGRTMIN + 5},                   {"SIGRTMAX", SIGRTMAX},
    };
}

// setup's target: a program file with its marker, so that a patch would
// show.
const std::string setup_target = "MZ program Morvel B end";

// The two programs, each waiting for a key: tessaline at its directory
// prompt, setup in its file window. Each row starts its program on a
// machine of its own; moved takes the program one key further (a digit
// typed, the highlight on PROG.EXE), unchanged checks that the disk is as
// a run ended there must leave it.
struct program_row {
    const char* name;
    void (*stock)(const dos_machine&);
    std::vector<std::string> (*argv)(const dos_machine&);
    const char* path;  // DOS_PATH, none when empty
    char cwd_drive;
    const char* ready;  // on the screen once the program waits for a key
    void (*moved)(tmux_session&);
    void (*unchanged)(const dos_machine&);
};

const program_row programs[] = {
    {"tessaline at the prompt", stock_installer,
     [](const dos_machine&) { return std::vector<std::string> {TESSALINE_BIN, "-c"}; }, "C:\\UTIL;C:\\DOS", 'A',
     "Enter Directory Number - ", [](tmux_session& fs) { fs.send_text("1"); },
     // The batch file was already changed (whole), nothing was copied.
     [](const dos_machine& fm) {
         EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
         EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
         EXPECT_FALSE(fm.exists('C', "DOS/pellimor.exe"));
     }},
    {"setup in the file window", [](const dos_machine& fm) { stock_setup(fm, SETUP_BIN, setup_target); },
     [](const dos_machine& fm) { return std::vector<std::string> {fm.root('C') + "/UTIL/SETUP.EXE", "-c"}; }, "",
     'C', "PROG.EXE", [](tmux_session& fs) { fs.send_keys({"Down"}); },
     [](const dos_machine& fm) { EXPECT_EQ(fm.bytes('C', "UTIL/PROG.EXE"), setup_target); }},
};

// Each signal whose default action ends a process ends the program with
// 128 + its number and the terminal as before (modes, normal screen,
// cursor shown).
TEST(signal_faults, every_ending_signal_gives_the_terminal_back)
{
    for (const program_row& p : programs) {
        for (const signal_row& r : ending_signals()) {
            SCOPED_TRACE(std::string(p.name) + ", " + r.name);
            dos_machine fm;
            p.stock(fm);
            tmux_session fs;
            fs.start(tmux_run(under_shell("", p.argv(fm)), fm.env(p.path), fm.root(p.cwd_drive)));
            ASSERT_TRUE(fs.wait_for_text(p.ready));
            fs.signal(r.sig);
            ASSERT_TRUE(fs.wait_exit());
            EXPECT_EQ(fs.exit_status(), 128 + r.sig);
            EXPECT_EQ(fs.terminal_damage(), "");
        }
    }
}

// An interrupt, a hang-up, a termination or Ctrl-C typed while the program
// waits for a key: the run ends, not as a success, the disk is as it
// was at the wait and the terminal as before.
TEST(signal_faults, interrupted_while_waiting_for_a_key)
{
    const signal_row interrupts[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl-C", 0}};
    for (const program_row& p : programs) {
        for (const signal_row& r : interrupts) {
            SCOPED_TRACE(std::string(p.name) + ", " + r.name);
            dos_machine fm;
            p.stock(fm);
            tmux_session fs;
            fs.start(tmux_run(p.argv(fm), fm.env(p.path), fm.root(p.cwd_drive)));
            ASSERT_TRUE(fs.wait_for_text(p.ready));
            p.moved(fs);
            if (r.sig)
                fs.signal(r.sig);
            else
                fs.send_keys({"C-c"});
            ASSERT_TRUE(fs.wait_exit());
            EXPECT_NE(fs.exit_status(), 0);
            EXPECT_EQ(fs.terminal_damage(), "");
            p.unchanged(fm);
        }
    }
}

class signal_faults_installer : public fault_fixture {
protected:
    void SetUp() override { stock_installer(m); }

    // Ends a run at " Press a Key" and checks the end.
    void finish()
    {
        expect_screen(" Press a Key");
        s.send_keys({"Enter"});
        expect_end(0);
    }
};

// A broken pipe and a file size limit are write failures: their signals
// do not end the program, and neither does one that it was started to
// ignore.
TEST_F(signal_faults_installer, pipe_file_size_and_ignored_signals_do_not_end_it)
{
    s.start(tmux_run(under_shell("trap '' USR1;", {TESSALINE_BIN, "-c"}), m.env("C:\\UTIL;C:\\DOS"), m.root('A')));
    expect_screen("Enter Directory Number - ");
    for (int sig : {SIGPIPE, SIGXFSZ, SIGUSR1}) s.signal(sig);
    s.send_text("1");
    s.send_keys({"Enter"});
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "DOS/pellimor.exe"), exe_bytes);
}

// Under the shell's file size limit, its signal left as it is: a product
// file too large for the limit is a problem reported, not the end.
TEST_F(signal_faults_installer, write_past_the_file_size_limit_is_reported)
{
    m.put('A', "pellimor.exe", std::string(20000, 'N'));
    s.start(tmux_run(on_a_disk_full_at_4096({TESSALINE_BIN, "-c"}), m.env("C:\\UTIL"), m.root('A')));
    expect_screen(" Problem with files");
    finish();
}

// --- messages ---

// A value that would retitle the terminal and clear it, were it printed as
// it is.
const std::string hostile = "\x1b]0;OWNED\a\x1b[2J";
const std::string hostile_shown = "\\033]0;OWNED\\a\\033[2J";

// Start-up failures that quote the environment or argument 0: the message
// shows the escapes, the line printed before the run is still there, and
// the pane keeps its title.
TEST_F(signal_faults_installer, start_up_messages_show_control_bytes_as_escapes)
{
    m.link('C', "tl" + hostile, TESSALINE_BIN);
    const std::string link = m.root('C') + "/tl" + hostile;
    struct row {
        const char* name;
        std::string program;
        std::vector<std::string> env;  // after the machine's drives, over them
        std::string shown;
    };
    const std::vector<row> rows = {
        {"TERM", TESSALINE_BIN, {"TERM=bad" + hostile},
         "tessaline: cannot use a terminal of type \"bad" + hostile_shown + "\""},
        {"DOS_DRIVE_C", TESSALINE_BIN, {"DOS_DRIVE_C=/nonexistent" + hostile},
         "tessaline: DOS_DRIVE_C names no directory and no disk image file: /nonexistent" + hostile_shown},
        {"argument 0", link, {"DOS_DRIVE_Q=/nonexistent"},
         "tl" + hostile_shown + ": DOS_DRIVE_Q names no directory and no disk image file: /nonexistent"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> env = m.env("C:\\UTIL");
        env.insert(env.end(), r.env.begin(), r.env.end());
        tmux_session fs;
        // Wide enough that each message stays on one line.
        fs.start(tmux_run({"/bin/sh", "-c", "echo before the run; exec \"$0\" -c", r.program}, env, m.root('A'), 120));
        expect_end_of(fs, 2);
        expect_screen_of(fs, r.shown + "\n");
        EXPECT_NE(fs.screen().find("before the run\n"), std::string::npos) << fs.screen();
        EXPECT_EQ(fs.pane_title().find("OWNED"), std::string::npos) << fs.pane_title();
    }
}

}  // namespace
