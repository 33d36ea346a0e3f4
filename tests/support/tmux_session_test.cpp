// The tmux session itself, with small shell programs: what a wait calls
// done, the records the wrapper keeps, and the cells it reads back.

#include "tmux_session.h"

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

tmux_options shell(const std::string& script)
{
    tmux_options o;
    o.command = {"/bin/sh", "-c", script};
    return o;
}

// The reading of a capture: attributes carry on across cells
// and lines until changed, each character is one cell.
TEST(tmux_session_test, capture_parses_into_cells)
{
    const tmux_screen s = tmux_parse_capture(
        "a\033[1;34;47mb\033[22m\xe2\x95\x90\n"
        "c\033[0m\033[38;5;200;48;5;9md\033[39;49;5;7me\033[25;27m\033[94;103mf\n"
        "\033[38;2;1;2;3mg",
        4, 3);
    struct expected {
        int col, row;
        const char* text;
        int fg, bg;
        bool bold, blink, reverse;
    };
    const int none = tmux_default_colour;
    const expected cells[] = {
        {1, 1, "a", none, none, false, false, false}, {2, 1, "b", 4, 7, true, false, false},
        {3, 1, "\u2550", 4, 7, false, false, false},  {4, 1, " ", none, none, false, false, false},
        {1, 2, "c", 4, 7, false, false, false},        {2, 2, "d", 200, 9, false, false, false},
        {3, 2, "e", none, none, false, true, true},    {4, 2, "f", 12, 11, false, false, false},
        {1, 3, "g", tmux_rgb_colour | 0x010203, 11, false, false, false},
    };
    for (const expected& e : cells) {
        SCOPED_TRACE(testing::Message() << "cell " << e.col << "," << e.row);
        const tmux_cell& c = s.at(e.col, e.row);
        EXPECT_EQ(c.text, e.text);
        EXPECT_EQ(c.fg, e.fg);
        EXPECT_EQ(c.bg, e.bg);
        EXPECT_EQ(c.bold, e.bold);
        EXPECT_EQ(c.blink, e.blink);
        EXPECT_EQ(c.reverse, e.reverse);
    }
    EXPECT_EQ(s.pc_attr(2, 1), 0x79) << "bold dark blue on white: PC light blue on light grey";
    EXPECT_EQ(s.pc_attr(1, 1), -1) << "default colours";
    EXPECT_EQ(s.pc_attr(2, 2), -1) << "a colour outside the 16";
}

// The PC's own colours, as a terminal of direct colours or of xterm's 256
// has them, read back as the PC's attributes; near misses are no PC
// colour.
TEST(tmux_session_test, the_pcs_own_colours_read_back_as_attributes)
{
    const tmux_screen s = tmux_parse_capture(
        "\033[38;2;170;170;170;48;2;0;0;0ma\033[38;2;255;255;255mb\033[48;2;0;0;170mc"
        "\033[38;2;170;85;0;48;2;170;170;170;5md\033[0m"
        "\033[38;5;248;48;5;16me\033[38;5;231mf\033[48;5;19mg\033[38;5;130;48;5;248mh\033[0m"
        "\033[38;2;168;168;168;48;2;0;0;0mi\033[38;5;7;48;5;16mj\033[38;5;248;48;5;231mk"
        "\033[1;38;5;248;48;5;16ml\033[7mm",
        13, 1);
    const int attrs[] = {0x07, 0x0F, 0x1F, 0xF6, 0x07, 0x0F, 0x1F, 0x76, -1, -1, -1, -1, -1};
    for (int col = 1; col <= 13; ++col) EXPECT_EQ(s.pc_attr(col, 1), attrs[col - 1]) << "cell " << col;
}

// A picture of a terminal's screen: UTF-8 text, one character a cell, and
// the PC attributes the colours show.
TEST(tmux_session_test, a_picture_matches_cells_and_colours)
{
    // Row 1: white on blue "═ab", then default colours; row 2: "cd".
    const tmux_screen s = tmux_parse_capture("\033[37;44m\xe2\x95\x90" "ab\033[0mx\ncd", 4, 2);
    const screen_picture same{1, 1, {{"\u2550abx", "bbb."}, {"cd", ".."}}, {{'b', 0x17}}};
    EXPECT_TRUE(tmux_matches(s, same));
    struct row {
        const char* what;
        screen_picture picture;
    };
    const row differ[] = {
        {"another character", {1, 1, {{"\u2550aB", "bbb"}}, {{'b', 0x17}}}},
        {"another attribute", {1, 1, {{"\u2550ab", "bbc"}}, {{'b', 0x17}, {'c', 0x1F}}}},
        {"default colours have no PC attribute", {2, 1, {{"bx", "bb"}}, {{'b', 0x17}}}},
        {"a letter without a legend", {1, 1, {{"\u2550", "z"}}, {{'b', 0x17}}}},
        {"a row off the screen", {1, 2, {{"cd", ".."}, {"ef", ".."}}, {}}},
    };
    for (const row& r : differ) {
        const testing::AssertionResult m = tmux_matches(s, r.picture);
        EXPECT_FALSE(m) << r.what;
        EXPECT_NE(std::string(m.message()).find("picture:\n"), std::string::npos) << m.message();
    }
}

TEST(tmux_session_test, a_wait_fails_while_the_screen_keeps_changing)
{
    tmux_session s(shell("i=0; while :; do i=$((i+1)); printf '\\rtick %d' \"$i\"; sleep 0.005; done"));
    const testing::AssertionResult waited = s.wait_for_text("tick", 1000ms);
    EXPECT_FALSE(waited) << "the text is there from the start, but the screen never settles";
    EXPECT_NE(std::string(waited.message()).find("never stopped changing"), std::string::npos) << waited.message();
}

TEST(tmux_session_test, a_wait_takes_a_settled_screen_and_fails_without_the_text)
{
    tmux_session s(shell("printf 'ready\\n'; exec sleep 100"));
    EXPECT_TRUE(s.wait_for_text("ready"));
    EXPECT_FALSE(s.wait_for_text("absent", 200ms));
    EXPECT_TRUE(s.wait_for_text("ready\n")) << "text with a line feed is looked for across rows";
}

// How a run ends and how it leaves the terminal, as the wrapper records it.
TEST(tmux_session_test, the_records_give_status_and_terminal_damage)
{
    struct row {
        const char* what;
        const char* script;
        bool exact_env;
        bool with_terminal;
        int status;
        const char* damage;  // what terminal_damage starts with; "" for none
    } rows[] = {
        {"a plain exit", "exit 3", false, true, 3, ""},
        {"input from the terminal", "test -t 0", false, true, 0, ""},
        {"input from /dev/null", "test -t 0", false, false, 1, ""},
        {"the base environment", "test -n \"$HOME\" && test \"$TERM\" = xterm-256color", false, true, 0, ""},
        {"the exact environment", "test -z \"$HOME\" && test \"$LC_ALL\" = C.UTF-8", true, true, 0, ""},
        {"modes left changed", "stty -echo", false, true, 0, "terminal modes differ"},
        {"the alternate screen left on", "printf '\\033[?1049h'", false, true, 0, "alternate screen"},
        {"the cursor left hidden", "printf '\\033[?25l'", false, true, 0, "alternate screen / cursor"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tmux_options o = shell(r.script);
        o.exact_env = r.exact_env;
        o.with_terminal = r.with_terminal;
        tmux_session s(o);
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(s.exit_status(), r.status);
        const std::string damage = s.terminal_damage();
        if (*r.damage == '\0')
            EXPECT_EQ(damage, "");
        else
            EXPECT_EQ(damage.find(r.damage), 0u) << damage;
    }
}

TEST(tmux_session_test, a_signal_reaches_the_program_itself)
{
    tmux_session s(shell("exec sleep 100"));
    // The id is written just before the process becomes the program: it
    // is the program's once the process has the program's name.
    std::string name;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (name != "sleep" && std::chrono::steady_clock::now() < deadline) {
        std::ifstream comm("/proc/" + std::to_string(s.pid()) + "/comm");
        comm >> name;
        if (name != "sleep") std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(name, "sleep") << "the recorded id is the program's, not its shell's";
    EXPECT_EQ(s.exit_status(), -1) << "still running";
    s.signal(SIGTERM);
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status(), 128 + SIGTERM);
}

TEST(tmux_session_test, cells_title_and_size_come_back)
{
    tmux_session s(shell("printf '\\033]2;kit title\\007\\033[1;31mR\\033[0;44mb\\033[0m\\n'; exec sleep 100"));
    ASSERT_TRUE(s.wait_for_text("Rb"));
    const tmux_cell& red = s.last_screen().at(1, 1);
    EXPECT_EQ(red.fg, 1);
    EXPECT_TRUE(red.bold);
    EXPECT_EQ(s.last_screen().at(2, 1).bg, 4);
    EXPECT_EQ(s.last_screen().at(2, 1).fg, tmux_default_colour);
    EXPECT_EQ(s.pane_title(), "kit title");
    s.resize(60, 20);
    EXPECT_TRUE(s.wait_for("a 60x20 pane", [](const tmux_screen& screen) { return screen.cols == 60 && screen.rows == 20; }));
}

}  // namespace
