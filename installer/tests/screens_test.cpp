#include "screens.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(screen_text(1, 33, 47), " Tessaline v3.0");
        EXPECT_EQ(screen_text(25, 30, 50), " Press <ESC> to abort");
        // The frame's corner, the title and the first row inside, drawn.
        EXPECT_TRUE(screen_matches({29, 1,
                                    {{"\xCD\xCD\xCD\xCD Tessaline v3.0\xCD", "FFFFFFFFFFFFFFFFFFFF"},
                                     {"                    ", "TTTTTTTTTTTTTTTTTTTT"}},
                                    {{'F', r.frame}, {'T', r.text}}}));
        EXPECT_TRUE(screen_attr_all(1, 1, 80, r.frame)) << screen_attr_hex(1, 1, 80);
        EXPECT_TRUE(screen_attr_all(25, 1, 80, r.frame)) << screen_attr_hex(25, 1, 80);
        EXPECT_TRUE(screen_attr_all(2, 2, 79, r.text)) << screen_attr_hex(2, 2, 79);
        EXPECT_TRUE(screen_attr_all(24, 2, 79, r.text)) << screen_attr_hex(24, 2, 79);
        EXPECT_EQ(screen_attrs(12, 1, 1), std::string(1, static_cast<char>(r.frame)));
        con_write("x");
        EXPECT_EQ(screen_text(2, 2, 3), "x ");
        win_close_all();
        main_window = nullptr;
    }
}

}  // namespace
