// The item grid through the memory console: the keys of grid_run as a
// table of position and painting, scrolling by one line checked against a
// freshly painted page, and the painters' cells.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "selector/drive.h"
#include "selector/grid.h"
#include "selector/select.h"
#include "selector_test_support.h"
#include "test_support.h"
#include "textwin/keys.h"

namespace {

// What the grid painted, in order: "h3" highlighted cell 3, "n3" normal
// cell 3, "P6" a whole page from item 6 (its cells not listed), "down" and
// "up" a scroll by one item.
std::string painted;
bool in_page = false;

void note(const char* what, int value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%s%d", painted.empty() ? "" : " ", what, value);
    painted += buf;
}

void record_item(item_grid& g, int32_t first, int16_t cell)
{
    if (!in_page) note("n", cell);
    draw_file_item(g, first, cell);
}

void record_highlighted(item_grid& g, int32_t first, int16_t cell)
{
    note("h", cell);
    draw_file_item_highlighted(g, first, cell);
}

void record_page(item_grid& g, int32_t first)
{
    note("P", first);
    in_page = true;
    grid_draw_page(g, first);
    in_page = false;
}

void record_scroll(item_grid& g, int32_t first, int16_t cell)
{
    painted += cell == 0 ? " up" : " down";
    grid_scroll_one(g, first, cell);
}

std::vector<std::string> numbered_files(int count)
{
    std::vector<std::string> names;
    char buf[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "F%03d.EXE", i);
        names.push_back(buf);
    }
    return names;
}

constexpr selector_colours colours = {0x17, 0x04, 0x71};

struct grid_test : ::testing::Test {
    item_grid grid = {};

    // A page of the file window's shape: the viewport is the interior of a
    // bottom-anchored window, exactly `rows` lines high.
    void set_up(int count, int rows, int columns, int first, int cursor)
    {
        con_memory_start();
        selector_palette = colours;
        make_entries(numbered_files(count));
        con_set_viewport(2, 25 - rows, 79, 24);
        con_set_attr(colours.text_attr);
        grid = {count, static_cast<int16_t>(rows), static_cast<int16_t>(columns), 20,
                static_cast<int16_t>(cursor), first, record_page, record_scroll,
                record_item, record_highlighted};
        grid_draw_page(grid, grid.first_item);
        painted.clear();
    }
    void TearDown() override { scan_release(); }
};

struct key_case {
    int count, rows, columns, first, cursor;
    uint16_t key;
    int want_first, want_cursor;
    const char* want_painted;  // from the first highlight to the last normal paint
};

TEST_F(grid_test, keys_move_the_highlight_and_the_page)
{
    const key_case cases[] = {
        // One page of 12 cells holding 10 items: nothing scrolls.
        {10, 3, 4, 0, 3, key_down, 0, 4, "h3 n3 h4 n4"},
        {10, 3, 4, 0, 3, key_space, 0, 4, "h3 n3 h4 n4"},
        {10, 3, 4, 0, 9, key_down, 0, 9, "h9 n9 h9 n9"},
        {10, 3, 4, 0, 0, key_up, 0, 0, "h0 n0 h0 n0"},
        {10, 3, 4, 0, 4, key_up, 0, 3, "h4 n4 h3 n3"},
        {10, 3, 4, 0, 0, key_end, 0, 9, "h0 n0 h9 n9"},
        {10, 3, 4, 0, 5, key_home, 0, 0, "h5 n5 h0 n0"},
        {10, 3, 4, 0, 5, key_pgdn, 0, 5, "h5 n5 h5 n5"},
        {10, 3, 4, 0, 5, key_pgup, 0, 5, "h5 n5 h5 n5"},
        // 3 rows, 4 columns, 8 items: columns of 3, 3 and 2.
        {8, 3, 4, 0, 5, key_right, 0, 2, "h5 n5 h2 n2"},
        {8, 3, 4, 0, 2, key_left, 0, 5, "h2 n2 h5 n5"},
        {8, 3, 4, 0, 0, key_left, 0, 6, "h0 n0 h6 n6"},
        {8, 3, 4, 0, 0, key_tab, 0, 3, "h0 n0 h3 n3"},
        {8, 3, 4, 0, 6, key_tab, 0, 0, "h6 n6 h0 n0"},
        {8, 3, 4, 0, 4, key_shift_tab, 0, 1, "h4 n4 h1 n1"},
        // 30 items on pages of 24 cells (6 rows, 4 columns).
        {30, 6, 4, 0, 23, key_down, 1, 23, "h23 n23 down n5 n11 n17 n23 h23 n23"},
        {30, 6, 4, 5, 23, key_down, 6, 23, "h23 n23 down n5 n11 n17 n23 h23 n23"},
        {30, 6, 4, 6, 23, key_down, 6, 23, "h23 n23 h23 n23"},
        {30, 6, 4, 1, 0, key_up, 0, 0, "h0 n0 up n0 n6 n12 n18 h0 n0"},
        {30, 6, 4, 0, 0, key_pgdn, 24, 0, "h0 n0 P24 h0 n0"},
        {30, 6, 4, 24, 0, key_pgdn, 29, 0, "h0 n0 P29 h0 n0"},
        {30, 6, 4, 0, 7, key_pgdn, 22, 7, "h7 n7 P22 h7 n7"},
        {30, 6, 4, 29, 0, key_pgup, 5, 0, "h0 n0 P5 h0 n0"},
        {30, 6, 4, 5, 3, key_pgup, 0, 3, "h3 n3 P0 h3 n3"},
        {30, 6, 4, 0, 0, key_pgup, 0, 0, "h0 n0 h0 n0"},
        {30, 6, 4, 0, 0, key_end, 6, 23, "h0 n0 P6 h23 n23"},
        {30, 6, 4, 6, 23, key_home, 0, 0, "h23 n23 P0 h0 n0"},
        {30, 6, 4, 0, 9, key_home, 0, 0, "h9 n9 h0 n0"},
        // Right and Left on a later page stop at the last item of the row.
        {30, 6, 4, 8, 17, key_right, 8, 5, "h17 n17 h5 n5"},
        {30, 6, 4, 8, 5, key_left, 8, 17, "h5 n5 h17 n17"},
        {30, 6, 4, 8, 3, key_left, 8, 21, "h3 n3 h21 n21"},
    };
    for (const key_case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << k.count << ", rows " << k.rows << ", F " << k.first
                                          << ", C " << k.cursor << ", key 0x" << std::hex << k.key);
        set_up(k.count, k.rows, k.columns, k.first, k.cursor);
        con_memory_push_keys({k.key, 'x'});
        EXPECT_EQ(grid_run(grid), 'x');
        EXPECT_EQ(grid.first_item, k.want_first);
        EXPECT_EQ(grid.cursor_cell, k.want_cursor);
        EXPECT_EQ(painted, k.want_painted);
    }
}

TEST_F(grid_test, a_key_it_does_not_know_ends_the_run_and_the_next_run_goes_on)
{
    for (uint16_t key : {key_enter, key_esc, key_f1, uint16_t{'q'}}) {
        SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << key);
        set_up(30, 6, 4, 2, 7);
        con_memory_push_keys({key});
        EXPECT_EQ(grid_run(grid), key);
        EXPECT_EQ(grid.first_item, 2);
        EXPECT_EQ(grid.cursor_cell, 7);
        // Cell 7 (column 2, row 2) is back in the normal look.
        EXPECT_TRUE(screen_matches({22, 20, {{" F009.EXE ", "tttttttttt"}}, {{'t', colours.text_attr}}}));
        EXPECT_FALSE(con_cursor_hidden());

        painted.clear();
        con_memory_push_keys({key_down, 'x'});
        EXPECT_EQ(grid_run(grid), 'x');
        EXPECT_EQ(painted, "h7 n7 h8 n8");
    }
}

// Cells 0 and 6 and the cursor each time a key is read (the memory
// backend's snapshots), so the look while the grid waits can be checked.
TEST_F(grid_test, the_highlight_is_shown_while_a_key_is_awaited)
{
    set_up(30, 6, 4, 0, 0);
    con_memory_script({key_right, 'x'}, true);
    EXPECT_EQ(grid_run(grid), 'x');
    const bool hidden_after = con_cursor_hidden();
    const std::vector<con_memory_snapshot> shots = con_memory_snapshots();
    con_memory_start();
    // The highlighted cell at each read: 'h', the other 't'.
    const std::string looks[][2] = {{"hhhhhhhhh", "ttttttttt"}, {"ttttttttt", "hhhhhhhhh"}};
    ASSERT_EQ(shots.size(), std::size(looks));
    for (std::size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "key " << i);
        EXPECT_TRUE(shot_matches(shots[i].cells, {2, 19,
                                                  {{" F000.EXE            F006.EXE",
                                                    looks[i][0] + std::string(11, '.') + looks[i][1]}},
                                                  {{'t', colours.text_attr}, {'h', colours.highlight_attr}}}));
        EXPECT_TRUE(shots[i].cursor_hidden);
    }
    EXPECT_FALSE(hidden_after);
}

struct scroll_case {
    int count, first, cursor;
    uint16_t key;
    int want_first;
};

// A move by one item shifts the lines of the viewport: the result must be
// the page a full repaint at the new first item would give, and nothing
// outside the viewport may change.
TEST_F(grid_test, scrolling_by_one_item_gives_the_page_of_the_new_first_item)
{
    const scroll_case cases[] = {
        {100, 0, 91, key_down, 1},
        {95, 2, 91, key_down, 3},
        {100, 1, 0, key_up, 0},
        {95, 3, 0, key_up, 2},
    };
    for (const scroll_case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << k.count << ", F " << k.first << ", C " << k.cursor);
        set_up(k.count, 23, 4, k.first, k.cursor);
        con_state inside;
        con_get_state(inside);
        con_set_viewport(1, 1, 80, 25);
        con_goto(1, 1);
        con_write("row one stays");
        con_goto(1, 25);
        con_write("row twenty-five stays");
        con_set_viewport(inside.left, inside.top, inside.right, inside.bottom);

        con_memory_push_keys({k.key, 'x'});
        grid_run(grid);
        ASSERT_EQ(grid.first_item, k.want_first);
        const screen_picture scrolled = screen_as_picture(1, 1, 80, 25);

        grid_draw_page(grid, grid.first_item);
        EXPECT_TRUE(screen_matches(scrolled));
        EXPECT_TRUE(screen_matches({1, 1, {{"row one stays", std::string(13, '.')}}, {}}));
        EXPECT_TRUE(screen_matches({1, 25, {{"row twenty-five stays", std::string(21, '.')}}, {}}));
    }
}

TEST_F(grid_test, file_painters_show_directories_apart_from_files)
{
    con_memory_start();
    selector_palette = colours;
    make_entries({"..\\", "GAMES\\", "EDIT.EXE"}, "C:\\TOOLS\\");
    dir_entries[2].attrib = 0x30;  // a directory with the archive bit
    std::strcpy(dir_entries[2].path, "C:\\TOOLS\\OLD");
    con_set_viewport(2, 22, 79, 24);
    con_set_attr(colours.text_attr);
    item_grid g = {3, 1, 4, 20, 0, 0, grid_draw_page, grid_scroll_one, draw_file_item,
                   draw_file_item_highlighted};

    draw_file_item(g, 0, 0);
    draw_file_item_highlighted(g, 0, 1);
    draw_file_item_highlighted(g, 0, 2);
    // Columns of 20 cells from column 2; each painter writes only its text.
    const std::vector<std::pair<char, int>> legend = {{'t', colours.text_attr}, {'h', colours.highlight_attr}};
    EXPECT_TRUE(screen_matches({2, 22,
                                {{"   \\..              -> \\GAMES            OLD ",
                                  "ttttttt.............hhhhhhhhhh..........hhhhh"}},
                                legend}));
    // The painters leave the current attribute as they found it.
    con_state state;
    con_get_state(state);
    EXPECT_EQ(state.attr, colours.text_attr);

    // The normal look covers every cell of the highlighted one.
    draw_file_item(g, 0, 1);
    EXPECT_TRUE(screen_matches({22, 22, {{"   \\GAMES ", "tttttttttt"}}, legend}));
}

TEST_F(grid_test, drive_painters_show_the_letter_of_the_index)
{
    con_memory_start();
    selector_palette = colours;
    con_set_viewport(6, 6, 21, 8);
    con_set_attr(colours.text_attr);
    item_grid g = {5, 3, 2, 10, 0, 0, grid_draw_page, nullptr, draw_drive_item, draw_drive_item_highlighted};
    grid_draw_page(g, 0);
    draw_drive_item_highlighted(g, 0, 4);
    EXPECT_TRUE(screen_matches({6, 6,
                                {{"   A         D  ", "tttttttttttttttt"},
                                 {"   B      -> E  ", "tttttttttthhhhht"},
                                 {"   C            ", "tttttttttttttttt"}},
                                {{'t', colours.text_attr}, {'h', colours.highlight_attr}}}));
}

}  // namespace

// The mouse on a page of 10 items in 3 rows of 4 columns (cells 10 and 11
// empty), the viewport at columns 2-79, rows 22-24: cell k at screen column
// 2 + k / 3 * 20, row 22 + k % 3, the highlight on cell 3.
struct mouse_event {
    con_mouse_action action;
    int col, row;
    long long ms;
    uint8_t button = con_mouse_left;
    uint8_t modifiers = 0;
};

struct mouse_case {
    const char* what;
    std::vector<mouse_event> events;
    uint16_t want_key;  // 'x' when the events did not end the run
    int want_cursor;
};

TEST_F(grid_test, the_mouse_highlights_enters_and_scrolls)
{
    const auto press = con_mouse_action::press;
    const auto release = con_mouse_action::release;
    const mouse_case cases[] = {
        {"a click on another item highlights it", {{press, 30, 24, 0}, {release, 30, 24, 50}}, 'x', 5},
        {"the last cell of the item's column", {{press, 41, 24, 0}}, 'x', 5},
        {"a click on the highlighted item is Enter", {{press, 22, 22, 0}}, key_enter, 3},
        {"a second click on a newly highlighted item", {{press, 22, 24, 0}, {press, 22, 24, 2000}}, key_enter, 5},
        {"a double click", {{press, 2, 23, 0}, {release, 2, 23, 40}, {press, 2, 23, 120}}, key_enter, 1},
        {"the wheel down", {{con_mouse_action::wheel_down, 70, 5, 0}}, 'x', 4},
        {"the wheel up", {{con_mouse_action::wheel_up, 70, 5, 0}}, 'x', 2},
        // nothing
        {"an empty cell", {{press, 62, 23, 0}, {press, 62, 23, 100}}, 'x', 3},
        {"the frame left of the viewport", {{press, 1, 23, 0}}, 'x', 3},
        {"the row above the viewport", {{press, 22, 21, 0}}, 'x', 3},
        {"the column right of the viewport", {{press, 80, 22, 0}}, 'x', 3},
        {"beyond the screen", {{press, 90, 22, 0}, {press, 22, 26, 10}, {con_mouse_action::wheel_down, 81, 5, 20}},
         'x', 3},
        {"a release", {{release, 30, 24, 0}}, 'x', 3},
        {"the right button", {{press, 30, 24, 0, con_mouse_right}}, 'x', 3},
        {"Ctrl held", {{press, 30, 24, 0, con_mouse_left, con_mouse_ctrl}}, 'x', 3},
        {"Alt with the wheel", {{con_mouse_action::wheel_down, 30, 24, 0, con_mouse_left, con_mouse_alt}}, 'x', 3},
    };
    for (const mouse_case& c : cases) {
        SCOPED_TRACE(c.what);
        set_up(10, 3, 4, 0, 3);
        for (const mouse_event& e : c.events) con_memory_push_mouse(e.action, e.col, e.row, e.ms, e.button, e.modifiers);
        con_memory_push_key('x');
        const uint16_t key = grid_run(grid);
        EXPECT_EQ(key, c.want_key);
        EXPECT_EQ(grid.cursor_cell, c.want_cursor);
        EXPECT_EQ(grid.first_item, 0);
        EXPECT_EQ(con_memory_keys_left(), key == 'x' ? 0u : 1u);
    }
}

// A double click on the highlighted item: its first press is Enter, and
// the second lands on whatever that Enter opened, where it does nothing.
TEST_F(grid_test, the_second_press_of_a_double_click_after_enter_does_nothing)
{
    set_up(10, 3, 4, 0, 0);
    con_memory_push_mouse(con_mouse_action::press, 2, 22, 0);
    con_memory_push_mouse(con_mouse_action::press, 2, 22, 100);
    con_memory_push_key('x');
    EXPECT_EQ(grid_run(grid), key_enter);
    EXPECT_EQ(grid_run(grid), 'x');
    EXPECT_EQ(grid.cursor_cell, 0);
}

// A wheel step scrolls as Down does at the page's end.
TEST_F(grid_test, the_wheel_scrolls_the_page_by_one)
{
    set_up(30, 6, 4, 0, 23);
    con_memory_push_mouse(con_mouse_action::wheel_down, 40, 20, 0);
    con_memory_push_key('x');
    EXPECT_EQ(grid_run(grid), 'x');
    EXPECT_EQ(grid.first_item, 1);
    EXPECT_EQ(grid.cursor_cell, 23);
    EXPECT_EQ(painted, "h23 n23 down n5 n11 n17 n23 h23 n23");
}
