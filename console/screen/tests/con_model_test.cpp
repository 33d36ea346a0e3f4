/*
 * Drives the console's screen model through its free functions and compares the cells, cursor and
 * counters they leave with what is expected. The functions take no console object, so they share
 * one state, which SetUp starts afresh before each test. A test sets up that state, acts on it,
 * and describes just the part of the screen it expects to differ; on_x lays that part over the
 * filled screen, so that stray writes show too. Pictures and positions count from 1, column before
 * row, and a picture pairs each row of text with a map whose letters the legend turns into
 * attributes.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "test_support.h"

namespace {

// Every test starts from a screen of 'x' in attribute 0x07, so that any
// cell written outside the place a test expects shows.
class con_model_test : public testing::Test {
protected:
    void SetUp() override
    {
        con_memory_start();
        // The fill stops at the viewport's last cell, so it covers the screen only from the first
        // cell of a full-screen viewport: con_memory_start has to come first and leave that state.
        con_fill_at_cursor('x', 0x07, con_cols * con_rows);
    }

    // The whole screen: the part laid over the 'x' cells of SetUp, which
    // are 'n' in the map, so that a cell written outside the part shows.
    static screen_picture on_x(const screen_picture& part)
    {
        screen_picture whole{1, 1, {}, part.legend};
        // Added for every part, so a test may use 'n' for 0x07 without listing it, and must not
        // give that letter another attribute.
        whole.legend.push_back({'n', 0x07});
        for (int r = 1; r <= con_rows; ++r)
            whole.rows.push_back({std::string(con_cols, 'x'), std::string(con_cols, 'n')});
        for (std::size_t i = 0; i < part.rows.size(); ++i) {
            // From 1-based to 0-based: a part at row 24 with two rows lands in whole.rows[23] and
            // [24]. The index is not checked, so the part has to fit on the screen.
            auto& [text, map] = whole.rows[static_cast<std::size_t>(part.row - 1) + i];
            const auto& [part_text, part_map] = part.rows[i];
            const std::size_t at = static_cast<std::size_t>(part.col - 1);
            text.replace(at, part_text.size(), part_text);
            // A map shorter than its text is filled up with '.'. It must not be longer, since the
            // unsigned subtraction would wrap round to a huge count.
            map.replace(at, part_text.size(), part_map + std::string(part_text.size() - part_map.size(), '.'));
        }
        return whole;
    }
};

TEST_F(con_model_test, text_wraps_at_the_viewport_edge_and_scrolls_only_the_viewport)
{
    con_set_viewport(11, 4, 15, 6);
    con_set_attr(0x1F);
    // Sixteen characters in a viewport of five by three: the first fifteen fill it, and the p
    // scrolls "abcde" away. The row that comes in is blank in 0x1F, and the cursor stands after
    // the p.
    con_write("abcdefghijklmnop");
    EXPECT_TRUE(screen_matches(on_x({11, 4,
                                     {{"fghij", "wwwww"},
                                      {"klmno", "wwwww"},
                                      {"p    ", "wwwww"}},
                                     {{'w', 0x1F}}})));
    EXPECT_EQ(con_cursor_col(), 2);
    EXPECT_EQ(con_cursor_row(), 3);
}

TEST_F(con_model_test, carriage_return_and_line_feed)
{
    con_set_viewport(11, 4, 20, 6);
    con_set_attr(0x07);
    con_clear();
    // The line feed goes down without going left, so "cd" starts in column 3; the carriage return
    // then puts the X in column 1 of the same row.
    con_write("ab\ncd\rX");
    EXPECT_TRUE(screen_matches(on_x({11, 4,
                                     {{"ab        ", "nnnnnnnnnn"},
                                      {"X cd      ", "nnnnnnnnnn"},
                                      {"          ", "nnnnnnnnnn"}},
                                     {}})));
    EXPECT_EQ(con_cursor_col(), 2);
    EXPECT_EQ(con_cursor_row(), 2);

    // A line feed on the last row scrolls; the new row takes the attribute
    // current at that moment, the column stays.
    con_goto(4, 3);
    con_write("z");
    con_set_attr(0x2E);
    con_putc('\n');
    EXPECT_TRUE(screen_matches(on_x({11, 4,
                                     {{"X cd      ", "nnnnnnnnnn"},
                                      {"   z      ", "nnnnnnnnnn"},
                                      {"          ", "gggggggggg"}},
                                     {{'g', 0x2E}}})));
    EXPECT_EQ(con_cursor_col(), 5);
    EXPECT_EQ(con_cursor_row(), 3);
}

TEST_F(con_model_test, insert_line_moves_rows_down_inside_the_viewport)
{
    con_set_viewport(11, 4, 15, 7);
    // Each label with its three blanks fills a row of five, and r7 ends on row 4, so nothing
    // scrolls. No attribute has been set yet: the expected 'n' relies on 0x07 being current from
    // the start.
    con_write("r4   r5   r6   r7");
    con_goto(3, 2);
    con_set_attr(0x30);
    // The whole of row 2 is blanked although the cursor stands in column 3, and r7 drops off the
    // bottom.
    con_insert_line();
    EXPECT_TRUE(screen_matches(on_x({11, 4,
                                     {{"r4   ", "nnnnn"},
                                      {"     ", "ccccc"},
                                      {"r5   ", "nnnnn"},
                                      {"r6   ", "nnnnn"}},
                                     {{'c', 0x30}}})));
    EXPECT_EQ(con_cursor_col(), 3);
    EXPECT_EQ(con_cursor_row(), 2);

    // On the last row only that row is blanked.
    con_goto(1, 4);
    con_insert_line();
    EXPECT_TRUE(screen_matches(on_x({11, 4,
                                     {{"r4   ", "nnnnn"},
                                      {"     ", "ccccc"},
                                      {"r5   ", "nnnnn"},
                                      {"     ", "ccccc"}},
                                     {{'c', 0x30}}})));
}

TEST_F(con_model_test, rectangles_ignore_the_viewport_and_leave_the_cursor)
{
    con_set_viewport(30, 10, 40, 12);
    con_goto(2, 2);
    std::vector<uint8_t> screen(con_screen_bytes);
    con_save_rect(1, 1, con_cols, con_rows, screen.data());
    EXPECT_EQ(std::string(screen.begin(), screen.end()),
              std::string(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes));

    // Two bytes a cell, character first, rows from the top.
    const uint8_t cells[] = {'a', 0x11, 'b', 0x22, 'c', 0x33, 'd', 0x44, 'e', 0x55, 'f', 0x66};
    con_restore_rect(78, 24, 80, 25, cells);
    // '0' is not used in the first picture; it is for the cell restored with attribute 1 further
    // down.
    const std::vector<std::pair<char, int>> legend = {{'1', 0x11}, {'2', 0x22}, {'3', 0x33}, {'4', 0x44},
                                                      {'5', 0x55}, {'6', 0x66}, {'0', 0x01}};
    EXPECT_TRUE(screen_matches(on_x({78, 24, {{"abc", "123"}, {"def", "456"}}, legend})));
    uint8_t back[12] = {};
    con_save_rect(78, 24, 80, 25, back);
    EXPECT_EQ(std::string(back, back + 12), std::string(cells, cells + 12));
    EXPECT_EQ(con_cursor_col(), 2);
    EXPECT_EQ(con_cursor_row(), 2);

    // Cells off the screen are neither read nor written.
    uint8_t edge[8] = {'p', 1, 'q', 2, 'r', 3, 's', 4};
    // Of the four cells only the first, at column 80 of row 25, is on the screen, so the f becomes
    // p and q, r and s go nowhere.
    con_restore_rect(80, 25, 81, 26, edge);
    EXPECT_TRUE(screen_matches(on_x({78, 24, {{"abc", "123"}, {"dep", "450"}}, legend})));
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    con_save_rect(80, 25, 81, 26, out);
    // Only the first two bytes are filled in; the 9s left in the rest show that off-screen cells
    // keep their place in the buffer untouched.
    EXPECT_EQ(std::string(out, out + 8), std::string("p\x01\x09\x09\x09\x09\x09\x09"));
}

TEST_F(con_model_test, fill_at_cursor_runs_on_in_the_viewport_and_leaves_the_cursor)
{
    con_set_viewport(11, 4, 15, 5);
    con_goto(4, 1);
    // Two cells fit in columns 4 and 5 of the first row, the other two go on at the start of the
    // second.
    con_fill_at_cursor('#', 0x4E, 4);
    EXPECT_TRUE(screen_matches(on_x({11, 4, {{"xxx##", "nnnff"}, {"##xxx", "ffnnn"}}, {{'f', 0x4E}}})));
    EXPECT_EQ(con_cursor_col(), 4);
    EXPECT_EQ(con_cursor_row(), 1);

    // Past the viewport's last cell it stops instead of scrolling.
    con_goto(1, 2);
    // Five of the twelve cells fit; the first row unchanged proves that nothing scrolled.
    con_fill_at_cursor('=', 0x07, 12);
    EXPECT_TRUE(screen_matches(on_x({11, 4, {{"xxx##", "nnnff"}, {"=====", "nnnnn"}}, {{'f', 0x4E}}})));
}

TEST_F(con_model_test, clear_fills_the_viewport_in_the_current_attribute)
{
    con_set_viewport(11, 4, 15, 5);
    con_goto(3, 2);
    con_set_attr(0x71);
    con_clear();
    EXPECT_TRUE(screen_matches(on_x({11, 4, {{"     ", "ccccc"}, {"     ", "ccccc"}}, {{'c', 0x71}}})));
    EXPECT_EQ(con_cursor_col(), 1);
    EXPECT_EQ(con_cursor_row(), 1);
}

TEST_F(con_model_test, cursor_positions_count_from_the_viewport)
{
    con_set_viewport(11, 4, 20, 8);
    con_set_attr(0x1E);
    con_goto(3, 2);
    int col, row;
    // Viewport position plus its corner less one: 3 + 11 - 1 = 13 and 2 + 4 - 1 = 5.
    con_cursor_screen_pos(col, row);
    EXPECT_EQ(col, 13);
    EXPECT_EQ(row, 5);
    con_state s {};
    con_get_state(s);
    EXPECT_EQ(s.left, 11);
    EXPECT_EQ(s.top, 4);
    EXPECT_EQ(s.right, 20);
    EXPECT_EQ(s.bottom, 8);
    EXPECT_EQ(s.attr, 0x1E);
    EXPECT_EQ(s.cursor_col, 3);
    EXPECT_EQ(s.cursor_row, 2);
    con_write("Q");
    EXPECT_TRUE(screen_matches(on_x({13, 5, {{"Q", "q"}}, {{'q', 0x1E}}})));

    // A place outside the viewport is not taken; a new viewport starts at
    // its own first cell.
    con_goto(11, 1);
    // The viewport is ten columns wide, so column 11 is just past it and 0 just before it. The
    // cursor stays in column 4, where the Q left it.
    con_goto(0, 0);
    EXPECT_EQ(con_cursor_col(), 4);
    // The right and bottom edges are cut to the screen's 80 and 25.
    con_set_viewport(70, 20, 200, 90);
    con_get_state(s);
    EXPECT_EQ(s.right, 80);
    EXPECT_EQ(s.bottom, 25);
    con_cursor_screen_pos(col, row);
    EXPECT_EQ(col, 70);
    EXPECT_EQ(row, 20);
}

TEST_F(con_model_test, cursor_shape_keeps_its_lines_and_hides_by_bit_0x20)
{
    uint8_t start, end;
    con_get_cursor_shape(start, end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
    EXPECT_FALSE(con_cursor_hidden());
    // 0x2B is 0x0B with bit 0x20 set: it hides the cursor, yet the shape reads back with the bit
    // still in it.
    con_set_cursor_shape(0x2B, 0x0C);
    EXPECT_TRUE(con_cursor_hidden());
    con_get_cursor_shape(start, end);
    EXPECT_EQ(start, 0x2B);
    EXPECT_EQ(end, 0x0C);
    con_set_cursor_shape(0x0B, 0x0C);
    EXPECT_FALSE(con_cursor_hidden());
}

TEST_F(con_model_test, printf_formats_and_writes_long_results_whole)
{
    con_set_viewport(1, 1, 80, 25);
    con_printf("%d|%s|%c", 42, "ab", 'Z');
    EXPECT_TRUE(screen_matches(on_x({1, 1, {{"42|ab|Z", "......."}}, {}})));
    con_goto(1, 2);
    // From row 2, 300 characters make three full rows of 80 and one of 60.
    con_printf("%s", std::string(300, 'y').c_str());
    const std::pair<std::string, std::string> full{std::string(80, 'y'), std::string(80, '.')};
    EXPECT_TRUE(screen_matches(
        on_x({1, 1, {{"42|ab|Z", "......."}, full, full, full, {std::string(60, 'y'), std::string(60, '.')}}, {}})));
}

TEST_F(con_model_test, error_stream_text_starts_each_line_at_the_left)
{
    con_set_viewport(11, 4, 20, 6);
    con_goto(5, 1);
    // The first line goes on from column 5; unlike in con_write, the line feed also returns to
    // column 1.
    con_write_stderr_text("ab\ncd");
    EXPECT_TRUE(screen_matches(on_x({11, 4, {{"xxxxab", "nnnn.."}, {"cd", ".."}}, {}})));
}

TEST_F(con_model_test, key_read_brings_the_display_up_to_date_first)
{
    // One key for each of the two calls below: con_wait_key takes its key as well, so none is
    // left.
    con_memory_start({0x1E61, 0x4D00});
    EXPECT_EQ(con_read_key_code(), 0x1E61);
    EXPECT_EQ(con_memory_presents(), 1);
    con_wait_key();
    EXPECT_EQ(con_memory_presents(), 2);
    EXPECT_EQ(con_memory_keys_left(), 0u);
}

int save_hook_runs = 0;

// A window opens by saving the rectangle it covers: that alone runs the
// hook, where the terminal waits for a terminal large enough to show it.
TEST_F(con_model_test, saving_a_rectangle_runs_the_hook_first_and_nothing_else_does)
{
    // The counter outlives a test, so it is cleared here in case the test is run again in the same
    // process.
    save_hook_runs = 0;
    con_set_save_rect_hook([] { ++save_hook_runs; });
    con_goto(1, 1);
    con_write("ab");
    con_printf("%d", 7);
    con_clear();
    con_fill_at_cursor('q', 0x17, 3);
    uint8_t cells[2 * 3] = {'1', 7, '2', 7, '3', 7};
    con_restore_rect(1, 2, 3, 2, cells);
    con_present();
    EXPECT_EQ(save_hook_runs, 0) << "only saving a rectangle runs it";
    con_save_rect(1, 1, 3, 1, cells);
    EXPECT_EQ(save_hook_runs, 1);
    // Taken out again so that it does not stay set for later tests; saving also has to work with
    // no hook.
    con_set_save_rect_hook(nullptr);
    con_save_rect(1, 1, 3, 1, cells);
    EXPECT_EQ(save_hook_runs, 1);
}

}  // namespace
