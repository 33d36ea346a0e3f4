// A program run in a real terminal: a private tmux server per session,
// one pane of an exact size, keys sent as tmux sends them, and the screen
// read back as cells with their colours. Every tmux call has a time limit,
// so a stuck server fails a test instead of hanging it. Waits poll the
// screen until a condition holds or the time is up; a failed wait reports
// what it waited for and the screen it saw.
//
// The program runs under a small shell wrapper that records the
// terminal's modes before and after the run, the program's process id and
// its exit status, and then keeps the pane alive, so that the screen the
// program leaves behind (and the cursor, and the terminal's modes) can
// still be read after it ends.
#pragma once

#include <gtest/gtest.h>

#include "screen_picture.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

struct tmux_options {
    std::vector<std::string> command;  // program and arguments, run without a shell
    std::string working_dir;           // empty: the test's current directory
    // NAME=value. Over a base of PATH, HOME and LANG=C.UTF-8, or with
    // exact_env over nothing but TERM and LANG=LC_ALL=C.UTF-8. A
    // sanitizer build's options go along either way.
    std::vector<std::string> env;
    bool exact_env = false;
    std::string term = "xterm-256color";  // TERM inside the pane
    int cols = 80;
    int rows = 25;
    bool with_terminal = true;  // false: standard input from /dev/null
    std::chrono::milliseconds timeout = 5000ms;  // for waits that give none
};

// How every test starts a program: argv in cwd (empty: the test's own)
// with exactly env, on a terminal of that size that says it is tmux. A
// test that needs more of a run (no terminal, another TERM) changes the
// options it gives back.
tmux_options tmux_run(std::vector<std::string> argv, std::vector<std::string> env = {}, std::string cwd = "",
                      int cols = 80, int rows = 25);

inline constexpr int tmux_default_colour = -1;  // the terminal's own colour
inline constexpr int tmux_rgb_colour = 0x1000000;  // | 0xRRGGBB for direct colours

struct tmux_cell {
    std::string text = " ";  // the character as UTF-8
    char32_t ch = U' ';
    int fg = tmux_default_colour;  // 0-255, or one of the values above
    int bg = tmux_default_colour;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

struct tmux_screen {
    int cols = 0;
    int rows = 0;
    std::vector<tmux_cell> cells;  // row by row
    int cursor_col = 0;            // 1-based
    int cursor_row = 0;
    bool cursor_visible = false;
    bool alternate = false;  // the program is on the alternate screen

    const tmux_cell& at(int col, int row) const;  // 1-based
    // Row as UTF-8, all columns (trailing blanks included).
    std::string row_text(int row) const;
    // Row as UTF-8 without its trailing blanks.
    std::string row_trimmed(int row) const;
    // Every row trimmed and ended by a line feed, trailing empty rows
    // dropped.
    std::string text() const;
    // Within one row; text with a line feed is looked for in text().
    bool contains(const std::string& text) const;
    // The PC text attribute that shows as this cell's colours (bold as the
    // bright bit of a dark foreground; the PC's own colours in red, green
    // and blue or as their nearest of xterm's 256 as themselves, never
    // bold), or -1 when there is none (default colours, reverse, a colour
    // outside these).
    int pc_attr(int col, int row) const;
    // The rows with their numbers, for failure messages.
    std::string dump() const;
};

class tmux_session {
public:
    tmux_session();                               // no program yet: see start
    explicit tmux_session(tmux_options options);  // starts at once
    ~tmux_session();                              // kills the server
    tmux_session(const tmux_session&) = delete;
    tmux_session& operator=(const tmux_session&) = delete;

    // Starts the program, once per session; returns when it has its
    // process id. Throws std::runtime_error when tmux fails.
    void start(tmux_options options);

    void send_text(const std::string& text);                // literally
    void send_keys(const std::vector<std::string>& names);  // tmux key names: Enter, Escape, F1, C-c ...
    void send_bytes(const std::string& bytes);              // raw bytes
    void resize(int cols, int rows);
    // Sends a signal to the program itself (not to its shell).
    void signal(int sig);
    int pid() const;  // the program's process id

    tmux_screen capture();
    // A fresh capture as text().
    std::string screen();
    // The pane's title, as the program last set it.
    std::string pane_title();
    // A format of the pane as tmux expands it ("#{mouse_sgr_flag}").
    std::string pane_format(const std::string& format);
    // Waits until done holds for a screen that then stays the same; fails
    // at the deadline, also when done holds but the screen keeps changing.
    testing::AssertionResult wait_for(const std::string& what, const std::function<bool(const tmux_screen&)>& done,
                                      std::chrono::milliseconds timeout = 0ms);
    testing::AssertionResult wait_for_text(const std::string& text, std::chrono::milliseconds timeout = 0ms);
    // Waits for the program to end.
    testing::AssertionResult wait_exit(std::chrono::milliseconds timeout = 0ms);
    // The same, giving exit_status in status.
    testing::AssertionResult wait_exit(int& status, std::chrono::milliseconds timeout = 0ms);
    // As a shell gives it (128 + the signal for a program killed by one),
    // or -1 while the program runs.
    int exit_status() const;
    // Empty when the terminal is as it was before the run (the same modes,
    // the normal screen, the cursor shown); else what differs.
    std::string terminal_damage();
    // From now on, what the program writes to the terminal is kept; the
    // bytes so far come back from output_log.
    void log_output();
    std::string output_log() const;
    // The last screen captured (by a wait, capture or screen).
    const tmux_screen& last_screen() const { return last_; }

private:
    std::string tmux(const std::vector<std::string>& args) const;
    std::string record(const char* name) const;  // a record of the wrapper, without its line end

    tmux_options options_;
    std::string dir_;     // private temporary directory: the records and the server's socket
    std::string socket_;
    bool started_ = false;
    tmux_screen last_;
};

// The screen compared with a picture in UTF-8; a cell's attribute is the
// PC attribute its colours show (pc_attr).
::testing::AssertionResult tmux_matches(const tmux_screen& screen, const screen_picture& picture);

// Parses what `capture-pane -p -e` prints into cells.
tmux_screen tmux_parse_capture(const std::string& text, int cols, int rows);

// A program without a terminal: runs command with the shell and gives
// what it writes on its standard output; status gets its exit status (-1
// when a signal ended it).
std::string command_output(const std::string& command, int& status);
