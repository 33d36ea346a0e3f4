// The terminal backend in a real terminal, through termdemo (its layout
// is described at the top of termdemo.cpp).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux_session.h"

namespace {

tmux_options demo(std::vector<std::string> env = {}, std::string term = "xterm-256color")
{
    tmux_options o = tmux_run({TERMDEMO_BIN}, std::move(env));
    o.term = std::move(term);
    return o;
}

// termdemo run from a shell that prints a line before it and, after it,
// its exit status and the terminal's modes.
tmux_options demo_in_shell()
{
    return tmux_run({"/bin/sh", "-c", "printf 'before\\n'; \"$0\"; echo \"exit=$?\"; stty -a", TERMDEMO_BIN});
}

const std::string started = "key #0: ----";

// termdemo's codes 0x00-0xFF, 32 a row from row 3, in attribute 0x07
// (w), as a UTF-8 terminal shows them: code page 437's glyphs, 0x00 and
// 0xFF blank.
const screen_picture glyph_table = {1, 3,
    {{" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {" !\"#$%&'()*+,-./0123456789:;<=>?",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"`abcdefghijklmnopqrstuvwxyz{|}~⌂",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"},
     {"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ ",
      "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"}},
    {{'w', 0x07}}};

std::string key_line(int n, uint16_t code)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "key #%d: %04X", n, code);
    return buf;
}

int demo_pid(const tmux_screen& s)
{
    int pid = 0;
    std::sscanf(s.row_text(1).c_str(), "termdemo pid %d", &pid);
    return pid;
}

// The words stty -a printed on the screen.
std::set<std::string> screen_words(const tmux_screen& s)
{
    std::set<std::string> words;
    for (int r = 1; r <= s.rows; ++r) {
        std::istringstream in(s.row_text(r));
        std::string w;
        while (in >> w) words.insert(w);
    }
    return words;
}

// The terminal is back in the modes a shell expects, on its normal screen,
// with the cursor shown.
testing::AssertionResult terminal_restored(const tmux_screen& s)
{
    const std::set<std::string> words = screen_words(s);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
        if (!words.count(mode)) return testing::AssertionFailure() << "mode " << mode << " is off\n" << s.dump();
    if (s.alternate) return testing::AssertionFailure() << "still on the alternate screen\n" << s.dump();
    if (!s.cursor_visible) return testing::AssertionFailure() << "the cursor is hidden\n" << s.dump();
    return testing::AssertionSuccess();
}

struct key_row {
    const char* name;
    std::string bytes;               // sent raw, when keys is empty
    std::vector<std::string> keys;   // tmux key names
    uint16_t code;
};

TEST(term_tmux_test, keys_arrive_as_pc_key_codes)
{
    const key_row rows[] = {
        {"a", "a", {}, 0x1E61},
        {"A", "A", {}, 0x1E41},
        {"Enter", "\r", {}, 0x1C0D},
        {"Tab", "\t", {}, 0x0F09},
        {"Backspace DEL", "\x7f", {}, 0x0E08},
        {"Backspace BS", "\x08", {}, 0x0E08},
        {"Esc alone", "\x1b", {}, 0x011B},
        {"Up xterm", "\x1b[A", {}, 0x4800},
        {"Up application", "\x1bOA", {}, 0x4800},
        {"Ctrl+Right", "\x1b[1;5C", {}, 0x7400},
        {"Alt+Enter", "\x1b\r", {}, 0x1C00},
        {"Alt+Esc", "\x1b\x1b", {}, 0x0100},
        {"Home \\E[1~", "\x1b[1~", {}, 0x4700},
        {"Home \\E[H", "\x1b[H", {}, 0x4700},
        {"Home \\EOH", "\x1bOH", {}, 0x4700},
        {"End \\E[4~", "\x1b[4~", {}, 0x4F00},
        {"F1 \\EOP", "\x1bOP", {}, 0x3B00},
        {"F1 \\E[11~", "\x1b[11~", {}, 0x3B00},
        {"F1 Linux", "\x1b[[A", {}, 0x3B00},
        {"Shift+Tab", "\x1b[Z", {}, 0x0F00},
        {"Del", "\x1b[3~", {}, 0x5300},
        {"e acute UTF-8", "\xc3\xa9", {}, 0x0082},
        {"unknown sequence then a", "\x1b[99~a", {}, 0x1E61},
        {"tmux Up", "", {"Up"}, 0x4800},
        {"tmux Down", "", {"Down"}, 0x5000},
        {"tmux Left", "", {"Left"}, 0x4B00},
        {"tmux Right", "", {"Right"}, 0x4D00},
        {"tmux Home", "", {"Home"}, 0x4700},
        {"tmux End", "", {"End"}, 0x4F00},
        {"tmux PgUp", "", {"PPage"}, 0x4900},
        {"tmux PgDn", "", {"NPage"}, 0x5100},
        {"tmux Ins", "", {"IC"}, 0x5200},
        {"tmux Del", "", {"DC"}, 0x5300},
        {"tmux F1", "", {"F1"}, 0x3B00},
        {"tmux F10", "", {"F10"}, 0x4400},
        {"tmux Shift+Tab", "", {"BTab"}, 0x0F00},
        {"tmux Escape", "", {"Escape"}, 0x011B},
        {"tmux Enter", "", {"Enter"}, 0x1C0D},
        {"tmux Backspace", "", {"BSpace"}, 0x0E08},
        {"tmux Space", "", {"Space"}, 0x3920},
        // modified keys as tmux, an xterm, sends them
        {"tmux Ctrl+Down", "", {"C-Down"}, 0x9100},
        {"tmux Alt+Up", "", {"M-Up"}, 0x9800},
        {"tmux Shift+Down", "", {"S-Down"}, 0x5000},
        {"tmux Ctrl+PgDn", "", {"C-NPage"}, 0x7600},
        {"tmux Shift+F1", "", {"S-F1"}, 0x5400},
        {"tmux Ctrl+F5", "", {"C-F5"}, 0x6200},
        {"tmux Alt+F12", "", {"M-F12"}, 0x8C00},
        {"tmux Alt+Enter", "", {"M-Enter"}, 0x1C00},
        {"tmux Alt+a", "", {"M-a"}, 0x1E00},
        {"tmux Alt+1", "", {"M-1"}, 0x7800},
        {"tmux Alt+Backspace", "", {"M-BSpace"}, 0x0E00},
        {"tmux Alt+Tab", "", {"M-Tab"}, 0xA500},
    };
    tmux_session s(demo());
    ASSERT_TRUE(s.wait_for_text(started));
    int n = 0;
    for (const key_row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.keys.empty())
            s.send_bytes(row.bytes);
        else
            s.send_keys(row.keys);
        ASSERT_TRUE(s.wait_for_text(key_line(++n, row.code), 2s));
    }
}

TEST(term_tmux_test, every_glyph_shows_as_its_unicode_character)
{
    tmux_session s(demo());
    ASSERT_TRUE(s.wait_for_text(started));
    EXPECT_TRUE(tmux_matches(s.last_screen(), glyph_table));
}

TEST(term_tmux_test, glyphs_without_a_utf8_locale_fall_back_to_ascii)
{
    tmux_session s(demo({"LANG=C", "LC_ALL=C"}));
    ASSERT_TRUE(s.wait_for_text(started));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 3,
        {{" oo****ooooood**><|!PS_|^v><L-^v", ""},
         {" !\"#$%&'()*+,-./0123456789:;<=>?", ""},
         {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_", ""},
         {"`abcdefghijklmnopqrstuvwxyz{|}~^", ""},
         {"CueaaaaceeeiiiAAEaAooouuyOUcLYPf", ""},
         {"aiounNao?--24!<>###|++++++|+++++", ""},
         {"++++-++++++++=+++++++++++++#####", ""},
         {"aBGpSsutFTOd8fen=+><()/=o..Vn2# ", ""}},
        {}}));
}

const char hex_digits[] = "0123456789ABCDEF";

// A row of termdemo's grid, for one background: each digit in the
// attribute of its own foreground on that background.
screen_picture attribute_grid_row(int bg)
{
    screen_picture row{41, 3 + bg, {{hex_digits, hex_digits}}, {}};
    for (int fg = 0; fg < 16; ++fg) row.legend.push_back({hex_digits[fg], bg << 4 | fg});
    // Nothing of the character shows where the foreground is the
    // background, as on the PC: a blank in the background's colour.
    row.rows[0].first[static_cast<std::size_t>(bg)] = ' ';
    row.rows[0].second[static_cast<std::size_t>(bg)] = '.';
    return row;
}

// In the theme's 16 colours every attribute of the grid shows as itself;
// the PC's blue (1) is ANSI's blue (4) and its red (4) ANSI's red (1).
TEST(term_tmux_test, sixteen_colours_in_pc_order)
{
    const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const char hex[] = "0123456789ABCDEF";
    tmux_session s(demo({"DOS_TERM_THEME=1"}));
    ASSERT_TRUE(s.wait_for_text(started));
    const tmux_screen& screen = s.last_screen();
    for (int bg = 0; bg < 8; ++bg) {
        SCOPED_TRACE(testing::Message() << "background " << bg);
        EXPECT_TRUE(tmux_matches(screen, attribute_grid_row(bg)));
        EXPECT_EQ(screen.at(41 + bg, 3 + bg).bg, ansi_of_pc[bg]);
        for (int fg = 0; fg < 16; ++fg) {
            if (fg == bg) continue;
            EXPECT_FALSE(screen.at(41 + fg, 3 + bg).bold) << "foreground " << fg;
        }
    }
    EXPECT_EQ(screen.at(41 + 0xE, 3 + 1).bg, 4) << "PC blue background";
    EXPECT_EQ(screen.at(41 + 0xE, 3 + 4).bg, 1) << "PC red background";
    EXPECT_EQ(screen.at(41 + 0x9, 3 + 0).fg, 12) << "PC light blue";
    EXPECT_EQ(screen.at(1, 1).bg, 0) << "an explicit black background";
    // The blink bit on every background, under a bright white foreground.
    screen_picture blinking{41, 11, {{"BBBBBBBB", "01234567"}}, {}};
    for (int bg = 0; bg < 8; ++bg) blinking.legend.push_back({hex[bg], 0x80 | bg << 4 | 0x0F});
    EXPECT_TRUE(tmux_matches(screen, blinking));
}

struct look_row {
    const char* term;
    int attr;
    int fg, bg;  // as the terminal has them
    bool bold, reverse;
};

// With 8 colours bright foregrounds are bold; with none, light
// backgrounds are reverse and bright foregrounds bold.
TEST(term_tmux_test, fewer_colours_keep_attributes_apart)
{
    const int none = tmux_default_colour;
    const look_row rows[] = {
        {"xterm", 0x0E, 3, 0, true, false},      {"xterm", 0x1F, 7, 4, true, false},
        {"xterm", 0x4F, 7, 1, true, false},      {"xterm", 0x70, 0, 7, false, false},
        {"xterm", 0x07, 7, 0, false, false},     {"xterm", 0x08, 0, 0, true, false},
        {"xterm", 0x19, 4, 4, true, false},      {"xterm", 0x3A, 2, 6, true, false},
        {"vt100", 0x07, none, none, false, false}, {"vt100", 0x0F, none, none, true, false},
        {"vt100", 0x70, none, none, false, true},  {"vt100", 0x1F, none, none, true, false},
        {"vt100", 0x3E, none, none, true, true},   {"vt100", 0x10, none, none, false, false},
    };
    std::string term;
    std::unique_ptr<tmux_session> s;
    for (const look_row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.term << " attribute 0x" << std::hex << row.attr);
        if (term != row.term) {
            term = row.term;
            s = std::make_unique<tmux_session>(demo({}, term));
            ASSERT_TRUE(s->wait_for_text(started));
        }
        const tmux_cell& cell = s->last_screen().at(41 + (row.attr & 0x0F), 3 + (row.attr >> 4));
        EXPECT_EQ(cell.fg, row.fg);
        EXPECT_EQ(cell.bg, row.bg);
        EXPECT_EQ(cell.bold, row.bold);
        EXPECT_EQ(cell.reverse, row.reverse);
    }
}

const std::string notice_needs_80x24 = "This program needs a terminal of 80x25; this one is 80x24.";
const std::string notice_how_to_quit = "Make it larger, or press Esc, q or Ctrl-C to quit.";
const screen_picture notice_on_80x24 = {1, 1, {{picture_line(notice_needs_80x24), ""}, {picture_line(notice_how_to_quit), ""}}, {}};

TEST(term_tmux_test, small_terminal_shows_a_notice_until_it_is_large_enough)
{
    tmux_session s(demo());
    ASSERT_TRUE(s.wait_for_text(started));
    s.resize(80, 24);
    s.send_text("a");  // a key read on a terminal too small shows the notice
    ASSERT_TRUE(s.wait_for_text(notice_needs_80x24));
    EXPECT_TRUE(tmux_matches(s.last_screen(), notice_on_80x24));
    s.resize(40, 20);
    ASSERT_TRUE(s.wait_for_text("this one is 40x20."));
    // Broken between words.
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 1,
        {{"This program needs a terminal of 80x25; ", ""},
         {"this one is 40x20.                      ", ""},
         {"Make it larger, or press Esc, q or      ", ""},
         {"Ctrl-C to quit.                         ", ""}},
        {}}));
    EXPECT_FALSE(s.last_screen().contains("termdemo pid"));
    s.resize(80, 25);
    ASSERT_TRUE(s.wait_for_text(started));
    EXPECT_FALSE(s.last_screen().contains("Make it larger"));
    EXPECT_TRUE(tmux_matches(s.last_screen(), glyph_table)) << "repainted whole";

    // Larger: the screen at the top-left, the program going on.
    s.resize(100, 30);
    s.send_text("a");
    ASSERT_TRUE(s.wait_for_text(key_line(1, 0x1E61)));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 15, {{picture_line(key_line(1, 0x1E61), 100), ""}}, {}}));
    EXPECT_TRUE(tmux_matches(s.last_screen(), glyph_table));
}

TEST(term_tmux_test, program_started_on_a_small_terminal_waits_for_it_to_grow)
{
    tmux_options o = demo();
    o.rows = 24;
    tmux_session s(o);
    ASSERT_TRUE(s.wait_for_text(notice_needs_80x24));
    EXPECT_TRUE(tmux_matches(s.last_screen(), notice_on_80x24));
    EXPECT_FALSE(s.last_screen().contains("termdemo"));
    s.resize(80, 25);
    ASSERT_TRUE(s.wait_for_text(started));
    EXPECT_FALSE(s.last_screen().contains("Make it larger"));
}

// The keys a user tries first leave the notice as Esc leaves a program's
// first window; other keys do nothing there.
TEST(term_tmux_test, esc_q_and_ctrl_c_quit_from_the_notice)
{
    struct row {
        const char* name;
        const char* bytes;
        int status;
    };
    const row rows[] = {
        {"Esc", "\x1b", 0},
        {"q", "q", 0},
        {"Q", "Q", 0},
        {"Ctrl-C", "\x03", 128 + SIGINT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tmux_options o = demo_in_shell();
        o.rows = 24;
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text(notice_how_to_quit));
        s.send_text("a");  // other keys do nothing there
        s.send_bytes("\r");
        s.send_bytes(r.bytes);
        ASSERT_TRUE(s.wait_for_text("exit=" + std::to_string(r.status)));
        EXPECT_TRUE(terminal_restored(s.last_screen()));
        EXPECT_FALSE(s.last_screen().contains("termdemo pid")) << "the program never showed its screen";
    }
}

// The output logged since log_output, once it holds text (the screen
// may show it before its last bytes are logged), or after two seconds.
std::string logged_through(const tmux_session& s, const char* text)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (s.output_log().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return s.output_log();
}

// A key that changes one line sends that change, not the screen.
TEST(term_tmux_test, only_changed_cells_are_sent)
{
    tmux_session s(demo());
    ASSERT_TRUE(s.wait_for_text(started));
    s.log_output();
    s.send_text("a");
    ASSERT_TRUE(s.wait_for_text(key_line(1, 0x1E61)));
    const std::string sent = logged_through(s, "1E61");
    EXPECT_NE(sent.find("1E61"), std::string::npos);
    EXPECT_LT(sent.size(), 40u) << sent;
    // The changed cells have the attribute last sent: none is sent again.
    for (std::size_t at = sent.find("\x1b["); at != std::string::npos; at = sent.find("\x1b[", at + 1)) {
        const std::size_t end = sent.find_first_not_of("0123456789;", at + 2);
        EXPECT_FALSE(end != std::string::npos && sent[end] == 'm') << "attributes sent: " << sent.substr(at, end - at + 1);
    }
    EXPECT_EQ(sent.find("\x1b(B"), std::string::npos) << sent;
}

TEST(term_tmux_test, cursor_follows_the_model_and_its_hide_bit)
{
    tmux_session s(demo());
    // The cursor is placed last, once the whole screen is out.
    ASSERT_TRUE(s.wait_for("the cursor after the key line", [](const tmux_screen& sc) {
        return sc.contains(started) && sc.cursor_row == 15 && sc.cursor_col == 13;
    }));
    EXPECT_TRUE(s.last_screen().cursor_visible);
    s.send_text("h");
    ASSERT_TRUE(s.wait_for_text("cursor: hidden"));
    EXPECT_FALSE(s.last_screen().cursor_visible);
    s.send_text("h");
    ASSERT_TRUE(s.wait_for_text("cursor: shown"));
    EXPECT_TRUE(s.last_screen().cursor_visible);
    EXPECT_EQ(s.last_screen().cursor_row, 15);
}

struct ending_row {
    const char* name;
    std::string key;  // sent to end it, or empty for the signal
    int signal;
    int status;
    std::vector<std::string> left;  // rows 2.. after the program, before the status
};

// However the program ends, the shell gets its terminal back: modes,
// normal screen, cursor. What the program leaves on its screen is printed
// on the normal screen; a blank screen leaves nothing.
TEST(term_tmux_test, every_ending_gives_the_terminal_back)
{
    const ending_row rows[] = {
        {"q, blank screen", "q", 0, 0, {}},
        {"x, text left", "x", 0, 3, {"termdemo left this line", "", "  and this one"}},
        {"Ctrl-C", "\x03", 0, 128 + SIGINT, {}},
        {"SIGTERM", "", SIGTERM, 128 + SIGTERM, {}},
        {"SIGHUP", "", SIGHUP, 128 + SIGHUP, {}},
        {"SIGSEGV", "", SIGSEGV, 128 + SIGSEGV, {}},
        {"SIGABRT", "", SIGABRT, 128 + SIGABRT, {}},
    };
    for (const ending_row& row : rows) {
        SCOPED_TRACE(row.name);
        tmux_session s(demo_in_shell());
        ASSERT_TRUE(s.wait_for_text(started));
        EXPECT_TRUE(s.last_screen().alternate);
        if (row.signal)
            ASSERT_EQ(kill(demo_pid(s.last_screen()), row.signal), 0);
        else
            s.send_bytes(row.key);
        const std::string status = "exit=" + std::to_string(row.status);
        ASSERT_TRUE(s.wait_for_text(status));
        int shell_status = -1;
        ASSERT_TRUE(s.wait_exit(shell_status));
        const tmux_screen& screen = s.last_screen();
        screen_picture lines{1, 1, {{picture_line("before"), ""}}, {}};
        for (const std::string& text : row.left) lines.rows.push_back({picture_line(text), ""});
        EXPECT_TRUE(tmux_matches(screen, lines));
        // The status follows at once, or after the shell's word on the signal.
        const int next = 2 + static_cast<int>(row.left.size());
        EXPECT_TRUE(tmux_matches(screen, {1, next, {{picture_line(status), ""}}, {}}) ||
                    tmux_matches(screen, {1, next + 1, {{picture_line(status), ""}}, {}}))
            << screen.dump();
        EXPECT_TRUE(terminal_restored(screen));
    }
}

// A terminal without an alternate screen keeps the program's last screen;
// the shell goes on below its text.
TEST(term_tmux_test, without_an_alternate_screen_the_last_screen_stays)
{
    tmux_options o = demo_in_shell();
    o.term = "linux";
    tmux_session s(o);
    ASSERT_TRUE(s.wait_for_text(started));
    s.send_text("x");
    ASSERT_TRUE(s.wait_for_text("exit=3"));
    int shell_status = -1;
    ASSERT_TRUE(s.wait_exit(shell_status));
    const tmux_screen& screen = s.last_screen();
    EXPECT_TRUE(tmux_matches(screen, {1, 1,
        {{picture_line("termdemo left this line"), ""}, {picture_line(""), ""}, {picture_line("  and this one"), ""}, {picture_line("exit=3"), ""}},
        {}}));
    EXPECT_TRUE(terminal_restored(screen));
}

// Ctrl-Z gives the terminal back to the shell; fg brings the program back
// with its whole screen.
TEST(term_tmux_test, ctrl_z_suspends_and_fg_repaints)
{
    tmux_session s(tmux_run(
        {"/bin/bash", "-c", "set -m; \"$0\"; echo \"stopped=$?\"; stty -a; read x; fg >/dev/null; echo \"exit=$?\"",
         TERMDEMO_BIN}));
    ASSERT_TRUE(s.wait_for_text(started));
    s.send_bytes("\x1a");
    ASSERT_TRUE(s.wait_for_text("stopped=" + std::to_string(128 + SIGTSTP)));
    ASSERT_TRUE(s.wait_for_text("icanon"));
    EXPECT_TRUE(terminal_restored(s.last_screen()));
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for("termdemo back on its screen",
                           [](const tmux_screen& sc) { return sc.alternate && sc.contains(started); }));
    EXPECT_TRUE(tmux_matches(s.last_screen(), glyph_table));
    s.send_text("a");
    ASSERT_TRUE(s.wait_for_text(key_line(1, 0x1E61)));
    s.send_text("q");
    ASSERT_TRUE(s.wait_for_text("exit=0"));
}

// termdemo's hash of the codes it has read: FNV-1a, low byte first.
std::string keys_hash(const std::vector<uint16_t>& codes)
{
    uint32_t hash = 2166136261u;
    for (uint16_t key : codes)
        for (int shift : {0, 8}) hash = (hash ^ ((key >> shift) & 0xFF)) * 16777619u;
    char buf[32];
    std::snprintf(buf, sizeof buf, "keys hash: %08X", static_cast<unsigned>(hash));
    return buf;
}

struct burst_key {
    std::string bytes;
    uint16_t code;
};
const burst_key burst_keys[] = {
    {"\x1b[B", 0x5000}, {"a", 0x1E61}, {"\x1bOP", 0x3B00}, {"\x1b[15~", 0x3F00}, {"\x1bx", 0x2D00},
    {"\x1b[1;5C", 0x7400}, {"\xc3\xa9", 0x0082}, {"\x1b\x1b[A", 0x9800}, {"Z", 0x2C5A}, {"\x1bOA", 0x4800},
};

struct burst_row {
    std::size_t keys;
    int busy_ms;  // termdemo's work on each key
};

// Keys written in one burst come out every one, in order, nothing made
// up: an ESC cut from its rest by a read, or waiting while the program
// works longer than ESCDELAY on the keys before it, stays part of its key.
TEST(term_tmux_test, a_burst_of_keys_arrives_whole_and_in_order)
{
    const burst_row rows[] = {{1, 0}, {40, 0}, {1000, 0}, {30, 150}};
    for (const burst_row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.keys << " keys, " << row.busy_ms << " ms each");
        tmux_session s(demo({"TERMDEMO_HASH=1", "TERMDEMO_BUSY_MS=" + std::to_string(row.busy_ms)}));
        ASSERT_TRUE(s.wait_for_text(started));
        std::string bytes;
        std::vector<uint16_t> codes;
        for (std::size_t i = 0; i < row.keys; ++i) {
            const burst_key& k = burst_keys[i % std::size(burst_keys)];
            bytes += k.bytes;
            codes.push_back(k.code);
        }
        s.send_bytes(bytes);
        const auto wait = std::chrono::milliseconds(5000 + row.busy_ms * static_cast<int>(row.keys));
        ASSERT_TRUE(s.wait_for_text(key_line(static_cast<int>(row.keys), codes.back()), wait));
        EXPECT_TRUE(s.last_screen().contains(keys_hash(codes))) << s.last_screen().dump();
        EXPECT_EQ(s.exit_status(), -1) << "still running";
    }
    // tmux's own repeat: 40 Downs in one go.
    tmux_session s(demo({"TERMDEMO_HASH=1", "TERMDEMO_BUSY_MS=20"}));
    ASSERT_TRUE(s.wait_for_text(started));
    s.send_keys(std::vector<std::string>(40, "Down"));
    ASSERT_TRUE(s.wait_for_text(key_line(40, 0x5000), 10s));
    EXPECT_TRUE(s.last_screen().contains(keys_hash(std::vector<uint16_t>(40, 0x5000))));
    EXPECT_EQ(s.exit_status(), -1);
}

// termdemo's whole screen after b has run its course, as the first key
// read: every row in attribute 0x07 (w) but the colour grid, which
// demo_grid holds.
screen_picture demo_after_busy(int pid)
{
    screen_picture p{1, 1, {}, {{'w', 0x07}}};
    const auto row = [&p](const std::string& text, const std::string& map = std::string(80, 'w')) {
        p.rows.push_back({picture_line(text), map});
    };
    row("termdemo pid " + std::to_string(pid));
    row("");
    std::string grid_map = std::string(40, 'w') + std::string(16, '.') + std::string(24, 'w');
    for (std::size_t i = 0; i < glyph_table.rows.size(); ++i) {
        const char hex[] = "0123456789ABCDEF";
        std::string text = glyph_table.rows[i].first + "        " + hex;
        text.replace(text.size() - 16 + i, 1, " ");  // the digit in its own background's colour
        row(text, grid_map);
    }
    row("                                        BBBBBBBB", std::string(40, 'w') + std::string(8, '.') + std::string(32, 'w'));
    row("");
    row("stderr: console");
    row("");
    row("key #1: 3062");
    row("cursor: shown");
    row("");
    row("done");
    for (int r = 19; r <= 25; ++r) row("");
    return p;
}

// The colour grid of termdemo: on each background every foreground's
// digit, in its own attribute; the blink bit on every background.
std::vector<screen_picture> demo_grid()
{
    const char hex[] = "0123456789ABCDEF";
    std::vector<screen_picture> grid;
    for (int bg = 0; bg < 8; ++bg) {
        screen_picture row{41, 3 + bg, {{hex, hex}}, {}};
        for (int fg = 0; fg < 16; ++fg) row.legend.push_back({hex[fg], bg << 4 | fg});
        row.rows[0].first[static_cast<std::size_t>(bg)] = ' ';
        row.rows[0].second[static_cast<std::size_t>(bg)] = '.';
        grid.push_back(row);
    }
    screen_picture blinking{41, 11, {{"BBBBBBBB", "01234567"}}, {}};
    for (int bg = 0; bg < 8; ++bg) blinking.legend.push_back({hex[bg], 0x80 | bg << 4 | 0x0F});
    grid.push_back(blinking);
    return grid;
}

// Ctrl-C and Ctrl-Z act while the program works without asking for a key.
// Ctrl-Z lands while updates are on their way: the driver drops what the
// terminal has not read yet, and after fg every cell is there all the
// same.
TEST(term_tmux_test, ctrl_c_and_ctrl_z_act_while_the_program_is_busy)
{
    {
        tmux_session s(demo_in_shell());
        ASSERT_TRUE(s.wait_for_text(started));
        s.send_text("b");
        std::this_thread::sleep_for(300ms);
        const auto sent = std::chrono::steady_clock::now();
        s.send_bytes("\x03");
        ASSERT_TRUE(s.wait_for_text("exit=" + std::to_string(128 + SIGINT), 3s));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << "the busy spell lasts 5 s";
        EXPECT_TRUE(terminal_restored(s.last_screen()));
    }
    tmux_session s(tmux_run({"/bin/bash", "-c", "set -m; \"$0\"; echo \"stopped=$?\"; read x; fg >/dev/null; echo \"exit=$?\"",
                             TERMDEMO_BIN}));
    ASSERT_TRUE(s.wait_for_text(started));
    const int pid = demo_pid(s.last_screen());
    s.send_text("b");
    std::this_thread::sleep_for(300ms);
    const auto sent = std::chrono::steady_clock::now();
    s.send_bytes("\x1a");
    ASSERT_TRUE(s.wait_for_text("stopped=" + std::to_string(128 + SIGTSTP), 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    s.send_keys({"Enter"});
    // Back at its work, which it ends.
    ASSERT_TRUE(s.wait_for("termdemo done on its screen",
                           [](const tmux_screen& sc) { return sc.alternate && sc.contains("key #1: 3062"); }, 10s));
    const tmux_screen& screen = s.last_screen();
    EXPECT_TRUE(tmux_matches(screen, demo_after_busy(pid)));
    for (const screen_picture& row : demo_grid()) EXPECT_TRUE(tmux_matches(screen, row));
    EXPECT_EQ(screen.cursor_col, 13);
    EXPECT_EQ(screen.cursor_row, 15);
    // The q typed meanwhile is read after the work.
    s.send_text("q");
    ASSERT_TRUE(s.wait_for_text("exit=0", 10s));
}

// Ctrl-Z amid whole-screen updates, a write of one perhaps waiting for the
// terminal to take it: the driver drops what the terminal has not read,
// nothing of the program's reaches the shell's screen, and after fg every
// cell of the last screen is there. When the terminal reads how fast the
// program draws decides where the update is cut, so each delay is tried
// a few times.
TEST(term_tmux_test, ctrl_z_amid_whole_screen_updates_spares_the_shell_and_repaints)
{
    std::string last;  // termdemo's 400th flood screen, in every row
    for (int c = 0; c < 80; ++c) last.push_back(static_cast<char>('A' + (399 + c) % 26));
    screen_picture flooded{1, 1, {}, {{'x', 0x1F}, {'w', 0x07}}};
    for (int r = 1; r <= 25; ++r) {
        std::string text = last, map(80, 'x');
        if (r == 15) text.replace(0, 12, "key #1: 2166"), map.replace(0, 12, 12, 'w');
        flooded.rows.push_back({text, map});
    }
    for (int delay_ms : {0, 0, 0, 1, 2, 3, 5, 10, 20, 40}) {
        SCOPED_TRACE(testing::Message() << "Ctrl-Z " << delay_ms << " ms after f");
        tmux_session s(tmux_run(
            {"/bin/bash", "-c", "set -m; \"$0\"; echo \"stopped=$?\"; read x; fg >/dev/null; echo \"exit=$?\"",
             TERMDEMO_BIN}));
        ASSERT_TRUE(s.wait_for_text(started));
        s.send_text("f");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        s.send_bytes("\x1a");
        ASSERT_TRUE(s.wait_for_text("stopped=" + std::to_string(128 + SIGTSTP), 3s));
        s.send_keys({"Enter"});
        ASSERT_TRUE(s.wait_for("the flood done on termdemo's screen",
                               [](const tmux_screen& sc) { return sc.alternate && sc.contains("key #1: 2166"); }, 10s));
        EXPECT_TRUE(tmux_matches(s.last_screen(), flooded));
        s.send_text("q");
        ASSERT_TRUE(s.wait_for_text("exit=0"));
        const tmux_screen& shell = s.last_screen();
        EXPECT_FALSE(shell.alternate);
        int flood_rows = 0;
        for (int r = 1; r <= shell.rows; ++r) flood_rows += shell.row_text(r).find("ABCDEFGHIJ") != std::string::npos;
        EXPECT_EQ(flood_rows, 0) << "flood rows on the shell's screen\n" << shell.dump();
    }
}

// Killed while suspended (kill from the shell sends SIGTERM, then SIGCONT):
// the terminal went back to the shell at the suspension and nothing more
// reaches it: not the modes (the shell's, changed since), not the exit
// strings (which would move the shell's cursor).
TEST(term_tmux_test, a_program_killed_while_suspended_leaves_the_shell_alone)
{
    tmux_options o = tmux_run({"/bin/bash", "-c",
                               "set -m; \"$0\"; echo \"stopped=$?\"; stty -echo; stty -g; kill %1; sleep 0.5; "
                               "echo killed; stty -g; read x",
                               TERMDEMO_BIN});
    o.cols = 160;
    tmux_session s(o);
    ASSERT_TRUE(s.wait_for_text(started));
    s.send_bytes("\x1a");
    ASSERT_TRUE(s.wait_for_text("stopped=" + std::to_string(128 + SIGTSTP)));
    s.log_output();
    ASSERT_TRUE(s.wait_for_text("killed"));
    const tmux_screen& screen = s.last_screen();
    EXPECT_FALSE(screen.alternate);
    EXPECT_TRUE(screen.contains("Terminated")) << screen.dump();
    int stopped_row = 0, killed_row = 0;
    for (int r = 1; r <= screen.rows; ++r) {
        if (screen.row_trimmed(r).rfind("stopped=", 0) == 0) stopped_row = r;
        if (screen.row_trimmed(r) == "killed") killed_row = r;
    }
    ASSERT_GT(stopped_row, 0) << screen.dump();
    ASSERT_GT(killed_row, stopped_row) << screen.dump();
    EXPECT_EQ(screen.row_trimmed(stopped_row + 1), screen.row_trimmed(killed_row + 1)) << "the shell's modes";
    const std::string sent = s.output_log();
    for (const char* string : {"\x1b[?1049l", "\x1b[?25h", "\x1b(B"})
        EXPECT_EQ(sent.find(string), std::string::npos) << "written after the suspension: " << sent;
}

// A terminal that stops reading: the way back gives up after its bound and
// the program ends by the signal all the same.
TEST(term_tmux_test, sigterm_on_a_terminal_that_stopped_reading_ends_within_two_seconds)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    struct winsize size = {25, 80, 0, 0};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        ioctl(slave, TIOCSCTTY, 0);
        ioctl(slave, TIOCSWINSZ, &size);
        for (int fd : {0, 1, 2}) dup2(slave, fd);
        char* const env[] = {const_cast<char*>("TERM=xterm-256color"), const_cast<char*>("LANG=C.UTF-8"), nullptr};
        execle(TERMDEMO_BIN, TERMDEMO_BIN, static_cast<char*>(nullptr), env);
        _exit(127);
    }
    // Read until it has drawn its screen, then never again.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen.find("termdemo pid") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    ASSERT_NE(seen.find("termdemo pid"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(write(master, "f", 1), 1);
    std::this_thread::sleep_for(500ms);  // its output fills the terminal's buffer
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < 3s)
        std::this_thread::sleep_for(10ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    ASSERT_EQ(done, pid) << "still running 3 s after SIGTERM";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Terminfo entries of our own, compiled with tic into a private directory.
struct odd_entry {
    const char* name;
    const char* body;  // after the name, over xterm-256color
};

struct terminfo_dir {
    std::string path;
    explicit terminfo_dir(const std::vector<odd_entry>& entries)
    {
        char templ[] = "/tmp/tessaline-terminfo-XXXXXX";
        path = mkdtemp(templ);
        const std::string source = path + "/entries.src";
        std::ofstream out(source);
        for (const odd_entry& e : entries) out << e.name << "|odd entry,\n\t" << e.body << "\n\tuse=xterm-256color,\n";
        out.close();
        const std::string command = "tic -x -o '" + path + "' '" + source + "' 2>&1";
        int status = -1;
        const std::string said = command_output(command, status);
        EXPECT_EQ(status, 0) << said;
    }
    ~terminfo_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Whatever the entry holds, the program neither crashes nor leaves the
// terminal worse than it found it.
TEST(term_tmux_test, odd_terminfo_entries_are_safe)
{
    std::string long_sgr0 = "sgr0=\\E(B\\E[m";
    for (int i = 0; i < 100; ++i) long_sgr0 += "\\E[m";
    long_sgr0 += ",";
    const terminfo_dir dir({
        {"tl-cup-text", "cup=\\E[%p1%s;%p2%sH,"},
        {"tl-long-sgr0", long_sgr0.c_str()},
        {"tl-civis-only", "cnorm@,"},
        {"tl-smcup-only", "rmcup@,"},
    });
    const std::string terminfo = "TERMINFO=" + dir.path;

    {
        SCOPED_TRACE("cup with text parameters");
        tmux_options o = demo({terminfo}, "tl-cup-text");
        o.cols = 160;
        tmux_session s(o);
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 2);
        EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 1,
            {{picture_line("termdemo: cannot use a terminal of type \"tl-cup-text\": its cursor addressing takes text, not numbers", 160), ""},
             {picture_line("", 160), ""}},
            {}}));
    }
    {
        SCOPED_TRACE("sgr0 longer than 256 bytes");
        tmux_options o = demo_in_shell();
        o.term = "tl-long-sgr0";
        o.env.push_back(terminfo);
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text(started));
        s.send_text("h");
        ASSERT_TRUE(s.wait_for_text("cursor: hidden"));
        ASSERT_EQ(kill(demo_pid(s.last_screen()), SIGTERM), 0);
        ASSERT_TRUE(s.wait_for_text("exit=" + std::to_string(128 + SIGTERM)));
        EXPECT_TRUE(terminal_restored(s.last_screen()));
    }
    for (const char* term : {"tl-civis-only", "tl-smcup-only"}) {
        SCOPED_TRACE(term);
        tmux_options o = demo_in_shell();
        o.term = term;
        o.env.push_back(terminfo);
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text(started));
        s.send_text("h");
        ASSERT_TRUE(s.wait_for_text("cursor: hidden"));
        if (term == std::string("tl-civis-only")) {
            EXPECT_TRUE(s.last_screen().cursor_visible) << "hidden for good";
        } else {
            EXPECT_FALSE(s.last_screen().alternate) << "no way out of it";
        }
        s.send_text("q");
        ASSERT_TRUE(s.wait_for_text("exit=0"));
        EXPECT_TRUE(terminal_restored(s.last_screen()));
    }
}

// The colour parameters of every SGR in bytes, each as it was sent: "37",
// "97", "44", "38;5;248", "48;2;0;0;170". Attributes (bold, reverse,
// blink, a reset) are left out.
std::vector<std::string> colour_parameters(const std::string& bytes)
{
    std::vector<std::string> found;
    for (std::size_t at = bytes.find("\x1b["); at != std::string::npos; at = bytes.find("\x1b[", at + 1)) {
        const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end == std::string::npos || bytes[end] != 'm') continue;
        std::vector<std::string> p;
        std::istringstream in(bytes.substr(at + 2, end - at - 2));
        for (std::string v; std::getline(in, v, ';');) p.push_back(v);
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int v = std::atoi(p[i].c_str());
            std::size_t take = 1;
            if ((v == 38 || v == 48) && i + 1 < p.size()) take = p[i + 1] == "5" ? 3 : p[i + 1] == "2" ? 5 : 1;
            const bool is_colour = (v >= 30 && v <= 48) || (v >= 90 && v <= 107);
            std::string one = p[i];
            for (std::size_t k = 1; k < take && i + k < p.size(); ++k) one += ";" + p[i + k];
            if (is_colour) found.push_back(one);
            i += take - 1;
        }
    }
    return found;
}

// What kind of colour one parameter is.
std::string colour_form(const std::string& parameter)
{
    if (parameter.rfind("38;2;", 0) == 0 || parameter.rfind("48;2;", 0) == 0) return "direct";
    if (parameter.rfind("38;5;", 0) == 0 || parameter.rfind("48;5;", 0) == 0) return "256";
    const int v = std::atoi(parameter.c_str());
    return v >= 90 ? "bright" : "ansi";
}

struct colour_kind {
    const char* what;
    const char* term;
    std::vector<std::string> env;
    std::set<std::string> forms;  // of every colour parameter sent
    // Sent for light grey (0x07) and white (0x0F) foregrounds and a blue
    // background; none for a terminal without colours.
    const char *grey, *white, *blue;
    // The cells of 0x07, 0x0F and 0x1F as the terminal then has them.
    int grey_fg, white_fg, blue_bg;
    bool white_bold;
};

// Each kind of terminal gets the PC's own colours in the richest form it
// takes: red, green and blue where its entry or COLORTERM says it can,
// else the nearest entries of xterm's 256, else the theme's sixteen or
// eight (bright as bold), and reverse and bold without colours.
// DOS_TERM_THEME keeps the theme's colours on any of them.
TEST(term_tmux_test, each_kind_of_terminal_gets_the_colours_it_can_show)
{
    const terminfo_dir dir({
        {"tl-rgb", "RGB,"},
        {"tl-tc", "Tc,"},
        {"tl-16", "colors#16,"},
    });
    const std::string terminfo = "TERMINFO=" + dir.path;
    const int rgb = tmux_rgb_colour, none = tmux_default_colour;
    const std::string g2 = "38;2;170;170;170", w2 = "38;2;255;255;255", b2 = "48;2;0;0;170";
    const colour_kind kinds[] = {
        {"RGB in the entry", "tl-rgb", {terminfo}, {"direct"}, g2.c_str(), w2.c_str(), b2.c_str(),
         rgb | 0xAAAAAA, rgb | 0xFFFFFF, rgb | 0x0000AA, false},
        {"Tc in the entry", "tl-tc", {terminfo}, {"direct"}, g2.c_str(), w2.c_str(), b2.c_str(),
         rgb | 0xAAAAAA, rgb | 0xFFFFFF, rgb | 0x0000AA, false},
        {"COLORTERM=truecolor", "xterm-256color", {"COLORTERM=truecolor"}, {"direct"}, g2.c_str(), w2.c_str(),
         b2.c_str(), rgb | 0xAAAAAA, rgb | 0xFFFFFF, rgb | 0x0000AA, false},
        {"COLORTERM=24bit on 8 colours", "xterm", {"COLORTERM=24bit"}, {"direct"}, g2.c_str(), w2.c_str(),
         b2.c_str(), rgb | 0xAAAAAA, rgb | 0xFFFFFF, rgb | 0x0000AA, false},
        {"256 colours", "xterm-256color", {}, {"256"}, "38;5;248", "38;5;231", "48;5;19", 248, 231, 19, false},
        {"another COLORTERM", "xterm-256color", {"COLORTERM=yes"}, {"256"}, "38;5;248", "38;5;231", "48;5;19",
         248, 231, 19, false},
        {"DOS_TERM_THEME empty", "xterm-256color", {"DOS_TERM_THEME="}, {"256"}, "38;5;248", "38;5;231",
         "48;5;19", 248, 231, 19, false},
        {"16 colours", "tl-16", {terminfo}, {"ansi", "bright"}, "37", "97", "44", 7, 15, 4, false},
        {"8 colours", "xterm", {}, {"ansi"}, "37", "37", "44", 7, 7, 4, true},
        {"no colours", "vt100", {}, {}, nullptr, nullptr, nullptr, none, none, none, true},
        {"no colours, whatever COLORTERM says", "vt100", {"COLORTERM=truecolor"}, {}, nullptr, nullptr, nullptr,
         none, none, none, true},
        {"DOS_TERM_THEME on RGB", "tl-rgb", {terminfo, "DOS_TERM_THEME=1"}, {"ansi", "bright"}, "37", "97", "44",
         7, 15, 4, false},
        {"DOS_TERM_THEME on COLORTERM and 256", "xterm-256color", {"DOS_TERM_THEME=1", "COLORTERM=truecolor"},
         {"ansi", "bright"}, "37", "97", "44", 7, 15, 4, false},
        {"DOS_TERM_THEME on 8 colours", "xterm", {"DOS_TERM_THEME=1"}, {"ansi"}, "37", "37", "44", 7, 7, 4, true},
    };
    for (const colour_kind& k : kinds) {
        SCOPED_TRACE(k.what);
        tmux_session s(demo(k.env, k.term));
        ASSERT_TRUE(s.wait_for_text(started));
        // A larger terminal has the whole screen drawn again, from a clear
        // one, with every colour it needs.
        s.log_output();
        s.resize(81, 25);
        s.send_text("a");
        ASSERT_TRUE(s.wait_for_text(key_line(1, 0x1E61)));
        const std::string sent = logged_through(s, "1E61");
        ASSERT_NE(sent.find("1E61"), std::string::npos);
        ASSERT_NE(sent.find("termdemo pid"), std::string::npos) << "not drawn again";

        const std::vector<std::string> parameters = colour_parameters(sent);
        for (const std::string& p : parameters) EXPECT_EQ(k.forms.count(colour_form(p)), 1u) << "sent " << p;
        for (const char* wanted : {k.grey, k.white, k.blue}) {
            if (wanted) {
                EXPECT_NE(std::find(parameters.begin(), parameters.end(), wanted), parameters.end()) << wanted;
            }
        }
        if (k.forms.empty()) {
            EXPECT_TRUE(parameters.empty());
        }

        const tmux_screen& screen = s.last_screen();
        EXPECT_EQ(screen.at(41 + 7, 3).fg, k.grey_fg);
        EXPECT_FALSE(screen.at(41 + 7, 3).bold);
        EXPECT_EQ(screen.at(41 + 15, 3).fg, k.white_fg);
        EXPECT_EQ(screen.at(41 + 15, 3).bold, k.white_bold);
        EXPECT_EQ(screen.at(41 + 15, 4).bg, k.blue_bg);
        if (k.forms.empty()) {
            EXPECT_TRUE(screen.at(41, 3 + 7).reverse) << "light grey background";
            continue;
        }
        // Every attribute of the grid reads back as itself.
        for (int bg = 0; bg < 8; ++bg) EXPECT_TRUE(tmux_matches(screen, attribute_grid_row(bg))) << "background " << bg;
    }
}

TEST(term_tmux_test, error_stream_belongs_to_the_console_only_on_its_terminal)
{
    tmux_session on_screen(demo());
    ASSERT_TRUE(on_screen.wait_for_text("stderr: console"));
    tmux_session redirected(tmux_run({"/bin/sh", "-c", "\"$0\" 2>/dev/null", TERMDEMO_BIN}));
    ASSERT_TRUE(redirected.wait_for_text("stderr: elsewhere"));
}

TEST(term_tmux_test, unknown_terminal_type_ends_with_a_message)
{
    tmux_session s(demo({}, "no-such-terminal"));
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(tmux_matches(s.last_screen(),
                             {1, 1, {{picture_line("termdemo: cannot use a terminal of type \"no-such-terminal\""), ""}}, {}}));
}

// Outside any terminal: one line on the error stream, nothing on the
// output, a failing status.
TEST(term_tmux_test, no_terminal_ends_with_one_line)
{
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execl(TERMDEMO_BIN, TERMDEMO_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto read_all = [](int fd) {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        close(fd);
        return s;
    };
    const std::string output = read_all(out[0]);
    const std::string error = read_all(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "");
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_NE(error.find("terminal"), std::string::npos) << error;
}

}  // namespace
