/*
 * Selects each display mode through installer_colours, then checks the attributes it sets and the
 * main window drawn with them. Colours are set before the window opens, and the expected values
 * are literals, so a wrong attribute cannot hide in both sides of a comparison.
 */
#include "installer/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "console/con_memory.h"
#include "installer_fixture.h"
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
        EXPECT_TRUE(screen_matches(main_window_picture({}, r.text, r.frame)));
        // Writing starts in the interior's first cell.
        con_write("x");
        // The frame takes row 1 and column 1, so the interior starts at 2,2; the blank after x
        // shows that one cell changed.
        EXPECT_TRUE(screen_matches({2, 2, {{"x ", "MM"}}, {{'M', r.text}}}));
        win_close_all();
        // No fixture cleans up here, and a pointer left set would let the next pass's ASSERT_NE
        // succeed without a new window.
        main_window = nullptr;
    }
}

}  // namespace
