// The mouse in a real terminal, through termdemo (its layout is described
// at the top of termdemo.cpp): reports written to the pane as a terminal
// writes them, in both encodings and cut at every byte, and the
// terminal's mouse modes, which tmux shows as pane flags, on while the
// program has the terminal and off at every way out.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

namespace {

const std::string started = "key #0: ----";

// Both modes the program asks for: button reports, in SGR's form.
std::string mouse_modes(tmux_session& s) { return s.pane_format("#{mouse_standard_flag}#{mouse_sgr_flag}"); }

testing::AssertionResult modes_become(tmux_session& s, const std::string& want)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::string got;
    while ((got = mouse_modes(s)) != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (got == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "mouse modes " << got << ", not " << want;
}

std::string x10(int b, int x, int y)
{
    return std::string("\x1b[M") + static_cast<char>(b + 32) + static_cast<char>(x + 32) + static_cast<char>(y + 32);
}

std::string mouse_line(int n, const std::string& event) { return "mouse #" + std::to_string(n) + ": " + event; }

struct report_row {
    std::string bytes;
    std::string event;  // as termdemo shows it; empty: not an event, so the key after it is the next one
};

TEST(term_mouse_tmux_test, reports_of_both_encodings_reach_the_program_among_the_keys)
{
    tmux_session s(tmux_run({TERMDEMO_BIN}));
    ASSERT_TRUE(s.wait_for_text(started));
    ASSERT_TRUE(modes_become(s, "11"));
    const std::vector<report_row> rows = {
        {"\x1b[<0;12;5M", "press 0 12,5 0 -"},
        {"\x1b[<0;12;5m", "release 0 12,5 0 -"},
        {"\x1b[<0;12;5M", "press 0 12,5 0 D"},  // soon after the press before, on its cell
        {"\x1b[<65;80;25M", "down 0 80,25 0 -"},
        {"\x1b[<18;3;4M", "press 2 3,4 2 -"},
        {"\x1b[<4;3;4M", ""},  // Shift: the terminal's
        {x10(1, 40, 3), "press 1 40,3 0 -"},
        {x10(3, 40, 3), "release 3 40,3 0 -"},
        {x10(64 + 8, 200, 150), "up 0 200,150 1 -"},  // bytes from 0x80, as they come
        {x10(32, 5, 5), ""},                          // motion: never asked for
        {"\x1b[<0;3M", ""},                           // malformed
    };
    int n = 0;
    for (const report_row& r : rows) {
        SCOPED_TRACE(r.event.empty() ? "dropped" : r.event);
        s.send_bytes(r.bytes);
        if (r.event.empty()) {
            // Nothing came of it: the next key is the next one read.
            s.send_text("a");
            ASSERT_TRUE(s.wait_for_text("key #" + std::to_string(++n) + ": 1E61"));
            continue;
        }
        ASSERT_TRUE(s.wait_for_text(mouse_line(++n, r.event)));
        EXPECT_TRUE(s.last_screen().contains("key #" + std::to_string(n) + ": FF00"));
    }
    s.send_text("q");
    ASSERT_TRUE(s.wait_exit());
}

// Each report written in two pieces, cut at every byte: the program reads
// each as the one report, never a character of it as a key.
TEST(term_mouse_tmux_test, a_report_cut_at_any_byte_is_the_same_report)
{
    tmux_session s(tmux_run({TERMDEMO_BIN}));
    ASSERT_TRUE(s.wait_for_text(started));
    ASSERT_TRUE(modes_become(s, "11"));
    int n = 0;
    for (const std::string& report : {std::string("\x1b[<0;33;7M"), x10(2, 33, 7)}) {
        for (std::size_t cut = 1; cut < report.size(); ++cut) {
            SCOPED_TRACE(cut);
            s.send_bytes(report.substr(0, cut));
            s.send_bytes(report.substr(cut));
            ASSERT_TRUE(s.wait_for_text(mouse_line(++n, report[2] == '<' ? "press 0 33,7" : "press 2 33,7")));
            EXPECT_TRUE(s.last_screen().contains("key #" + std::to_string(n) + ": FF00"));
        }
    }
    s.send_text("q");
    ASSERT_TRUE(s.wait_exit());
}

// On at the start, off at the suspension and back at the resume, off at
// the end and when a signal ends the program.
TEST(term_mouse_tmux_test, the_mouse_modes_go_with_the_terminal)
{
    {
        tmux_session s(tmux_run({"/bin/bash", "-c",
                                 "set -m; \"$0\"; echo \"stopped=$?\"; read x; fg >/dev/null; echo \"exit=$?\"; read y",
                                 TERMDEMO_BIN}));
        ASSERT_TRUE(s.wait_for_text(started));
        ASSERT_TRUE(modes_become(s, "11"));
        s.send_bytes("\x1a");
        ASSERT_TRUE(s.wait_for_text("stopped=" + std::to_string(128 + SIGTSTP)));
        EXPECT_EQ(mouse_modes(s), "00") << "the shell gets a terminal without mouse reports";
        s.send_keys({"Enter"});
        ASSERT_TRUE(s.wait_for("termdemo back", [](const tmux_screen& sc) { return sc.alternate && sc.contains(started); }));
        EXPECT_TRUE(modes_become(s, "11"));
        s.send_bytes("\x1b[<0;9;9M");
        ASSERT_TRUE(s.wait_for_text(mouse_line(1, "press 0 9,9")));
        s.send_text("q");
        ASSERT_TRUE(s.wait_for_text("exit=0"));
        EXPECT_EQ(mouse_modes(s), "00");
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        tmux_session s(tmux_run({"/bin/sh", "-c", "\"$0\"; echo \"exit=$?\"; read x", TERMDEMO_BIN}));
        ASSERT_TRUE(s.wait_for_text(started));
        ASSERT_TRUE(modes_become(s, "11"));
        // termdemo's own process id, from its first row
        const std::string first_row = s.last_screen().row_trimmed(1);
        ASSERT_EQ(first_row.rfind("termdemo pid ", 0), 0u) << first_row;
        ASSERT_EQ(kill(std::stoi(first_row.substr(13)), sig), 0);
        ASSERT_TRUE(s.wait_for_text("exit=" + std::to_string(128 + sig)));
        EXPECT_EQ(mouse_modes(s), "00");
    }
}

// DOS_MOUSE=off: the program never asks for reports, so the terminal's
// own mouse (selecting, tmux's wheel) stays as it is.
TEST(term_mouse_tmux_test, dos_mouse_off_sends_no_mode)
{
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "off" : "on");
        std::vector<std::string> env;
        if (off) env.push_back("DOS_MOUSE=off");
        // The program starts a moment after the log does, so that the log
        // holds all it writes.
        tmux_session s(tmux_run({"/bin/sh", "-c", "sleep 0.5; exec \"$0\"", TERMDEMO_BIN}, env));
        s.log_output();
        ASSERT_TRUE(s.wait_for_text(started));
        if (!off) {
            ASSERT_TRUE(modes_become(s, "11"));
        }
        s.send_text("q");
        ASSERT_TRUE(s.wait_exit());
        const std::string sent = s.output_log();
        for (const char* mode : {"\x1b[?1000h", "\x1b[?1006h"})
            EXPECT_EQ(sent.find(mode) == std::string::npos, off) << "mode " << (mode + 1);
        if (!off) {
            EXPECT_NE(sent.find("\x1b[?1000l"), std::string::npos) << "off again at the end";
        }
        EXPECT_EQ(mouse_modes(s), "00");
    }
}

}  // namespace
