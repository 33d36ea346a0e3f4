#include "screens.h"

#include <gtest/gtest.h>

#include <string>

#include "console/con_memory.h"
#include "test_support.h"
#include "textwin.h"

namespace {

TEST(installer_colours, values_by_display_mode)
{
    struct row {
        display_mode mode;
        uint16_t main, panel, boot_frame, dir_frame;
    };
    const row rows[] = {{display_colour, 0x17, 0x71, 0x04, 0x03}, {display_mono, 0x07, 0x07, 0x04, 0x03}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        installer_colours(r.mode);
        EXPECT_EQ(attr_main, r.main);
        EXPECT_EQ(attr_panel, r.panel);
        EXPECT_EQ(attr_boot_frame, r.boot_frame);
        EXPECT_EQ(attr_dir_frame, r.dir_frame);
    }
}

// The main window over the whole screen: the frame (F) with the title in
// its top edge and the footer in its bottom one, the interior (T) blank.
screen_picture main_window_picture(int text, int frame)
{
    screen_picture p{1, 1, {}, {{'F', frame}, {'T', text}}};
    const std::string all_frame(80, 'F');
    p.rows.push_back(
        {"\xD5" + std::string(31, '\xCD') + " Tessaline v3.0" + std::string(32, '\xCD') + "\xB8", all_frame});
    for (int row = 2; row <= 24; ++row)
        p.rows.push_back({"\xB3" + std::string(78, ' ') + "\xB3", "F" + std::string(78, 'T') + "F"});
    p.rows.push_back(
        {"\xD4" + std::string(28, '\xCD') + " Press <ESC> to abort" + std::string(29, '\xCD') + "\xBE", all_frame});
    return p;
}

TEST(main_window, frame_title_footer_and_interior)
{
    struct row {
        display_mode mode;
        int text, frame;
    };
    const row rows[] = {{display_colour, 0x17, 0x71}, {display_mono, 0x07, 0x07}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        con_memory_start();
        installer_colours(r.mode);
        open_main_window();
        ASSERT_NE(main_window, nullptr);
        EXPECT_TRUE(screen_matches(main_window_picture(r.text, r.frame)));
        // Writing starts in the interior's first cell.
        con_write("x");
        EXPECT_TRUE(screen_matches({2, 2, {{"x ", "TT"}}, {{'T', r.text}}}));
        win_close_all();
        main_window = nullptr;
    }
}

}  // namespace
