// Keys as codes, the cursor's hide bit, and blank cells at the cursor.

#include <gtest/gtest.h>

#include <string>

#include "console/con.h"
#include "console/con_memory.h"
#include "test_support.h"
#include "textwin.h"

namespace {

// All codes are queued before the first read, so the second loop also shows that read_key takes
// one code per call, in order. The low byte decides: 0x48E0 has 0xE0 there and loses its scan
// code, while 0x4D00 has 0 there and comes back whole.
TEST(keys_test, character_alone_or_scan_code_times_256)
{
    struct key_case {
        uint16_t code;  // as the console gives it: scan code high, character low
        uint16_t key;
    };
    const key_case cases[] = {
        {0x1E61, 0x61},   {0x3061, 0x61},   {0x1C0D, 13},     {0x0E08, 8},      {0x011B, 27},
        {0x00FF, 0xFF},   {0x48E0, 0xE0},   {0x4D00, 0x4D00}, {0x3B00, 0x3B00}, {0x0F00, 0x0F00},
        {0x0000, 0},
    };
    con_memory_start();
    for (const key_case& c : cases) con_memory_push_key(c.code);
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(read_key(), c.key);
    }
}

TEST(keys_test, hide_and_show_touch_only_the_hide_bit)
{
    struct shape {
        uint8_t start, end;
    };
    // Bits outside 0x20 must survive the round trip: 0xC6 becomes 0xE6 when hidden and 0xC6 again
    // when shown. A start of 0x26 is hidden already, so showing gives 0x06, not the start set
    // here; hence the masks in the expectations.
    const shape shapes[] = {{6, 7}, {0x0D, 0x0E}, {0xC6, 0x87}, {0x26, 7}, {0xFF, 0xFF}, {0, 0}};
    con_memory_start();
    for (const shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.start) + "/" + std::to_string(s.end));
        con_set_cursor_shape(s.start, s.end);
        cursor_hide();
        // The second hide must not need a second show: the single cursor_show below has to bring
        // the cursor back.
        cursor_hide();
        uint8_t start = 0, end = 0;
        con_get_cursor_shape(start, end);
        EXPECT_EQ(start, s.start | 0x20);
        EXPECT_EQ(end, s.end);
        EXPECT_TRUE(con_cursor_hidden());
        cursor_show();
        con_get_cursor_shape(start, end);
        EXPECT_EQ(start, s.start & 0xDF);
        EXPECT_EQ(end, s.end);
        EXPECT_FALSE(con_cursor_hidden());
    }
}

TEST(keys_test, fill_cells_paints_blanks_and_keeps_the_cursor)
{
    con_memory_start();
    con_write(std::string(80, 'x').c_str());
    con_set_viewport(11, 1, 40, 5);
    con_set_attr(0x5C);
    con_goto(3, 1);
    fill_cells(5);
    // Viewport column 3 is screen column 13, so the picture from column 11 keeps two cells before
    // the five blanks.
    EXPECT_TRUE(screen_matches({11, 1, {{"xx     xxx", "nnfffffnnn"}}, {{'n', 0x07}, {'f', 0x5C}}}));
    EXPECT_EQ(con_cursor_col(), 3);
    EXPECT_EQ(con_cursor_row(), 1);
}

}  // namespace
