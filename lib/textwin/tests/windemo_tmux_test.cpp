// The window library on a real terminal, through windemo (its layout is
// described at the top of windemo.cpp): stacked frames with their titles
// and colours, typing into the field, and the screen given back at Esc.

#include <string>

#include "tmux_session.h"

namespace {

// In the terminal's own sixteen colours, which the checks below name by
// their ANSI numbers.
tmux_options demo() { return tmux_run({WINDEMO_BIN}, {"DOS_TERM_THEME=1"}); }

TEST(windemo_tmux_test, stacked_windows_and_the_field)
{
    tmux_session tmux(demo());
    // The frames and the field may reach the terminal in more than one
    // write: wait for the cursor on the field, the last thing placed.
    ASSERT_TRUE(tmux.wait_for("the field with the cursor on it", [](const tmux_screen& screen) {
        return screen.row_text(12).find("Name:") != std::string::npos && screen.cursor_col == 43 &&
               screen.cursor_row == 12;
    }));
    const tmux_screen& s = tmux.last_screen();

    // Window one's frame, its title centred; two and three over it.
    EXPECT_EQ(s.at(3, 2).text, "╒");
    EXPECT_EQ(s.at(40, 2).text, "╕");
    EXPECT_NE(s.row_text(2).find("═══════════════ One ════════════════"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(12).find("╘══════════════"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(3).find("│window one"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(7).find("│window two"), std::string::npos) << s.dump();
    EXPECT_EQ(s.at(35, 10).text, "╒");  // three's corner over two's interior
    EXPECT_NE(s.row_text(10).find("═ Three ═"), std::string::npos) << s.dump();
    EXPECT_NE(s.row_text(11).find("│window three"), std::string::npos) << s.dump();
    EXPECT_EQ(s.pc_attr(35, 10), 0x3E);
    EXPECT_EQ(s.pc_attr(36, 11), 0x3F);
    EXPECT_EQ(s.pc_attr(20, 6), 0x2E);
    EXPECT_EQ(s.pc_attr(4, 3), 0x1F);
    // The field: 20 cells on red (a blank shows only its background),
    // the cursor on its first.
    const int ansi_red = 1, ansi_cyan = 6;
    EXPECT_EQ(s.at(43, 12).bg, ansi_red);
    EXPECT_EQ(s.at(62, 12).bg, ansi_red);
    EXPECT_EQ(s.at(63, 12).bg, ansi_cyan);
    EXPECT_EQ(s.cursor_col, 43);
    EXPECT_EQ(s.cursor_row, 12);

    tmux.send_text("hello");
    tmux.send_keys({"Left", "Left", "BSpace", "Enter"});
    ASSERT_TRUE(tmux.wait_for_text("typed: helo")) << tmux.last_screen().dump();
    EXPECT_NE(tmux.last_screen().row_text(12).find("Name: helo"), std::string::npos);
    EXPECT_EQ(tmux.last_screen().pc_attr(43, 12), 0x4F);
    EXPECT_EQ(tmux.last_screen().pc_attr(46, 12), 0x4F);

    tmux.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(tmux.wait_exit(status));
    EXPECT_EQ(status, 0);
}

}  // namespace
