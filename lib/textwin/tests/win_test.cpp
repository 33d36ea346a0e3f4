// The window stack through the memory console: frames and titles cell for
// cell, the screen given back byte for byte whatever the order of closing,
// raise and move, the cursor each window keeps, and the two ends of the
// program when memory runs out.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "test_support.h"
#include "textwin.h"

namespace {

using bytes = std::vector<uint8_t>;

// The order is that of win_frame_chars: four corners, then horizontal and vertical. The frame
// characters are shared by the whole library, so TearDown puts these back after a test that
// changed them.
const uint8_t default_frame_chars[6] = {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
// Printable stand-ins, so expected frame rows read as text.
const uint8_t ascii_frame_chars[6] = {'<', '>', '[', ']', '=', '|'};

// A copy, not a pointer into the console, so a snapshot stays as it was while later calls draw.
bytes screen_now() { return bytes(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes); }

// Screen coordinates from 1, both ends included. Rows come before columns, as in the arguments of
// win_open; the console's rectangle calls take left, top, right, bottom instead, so values must
// not be passed on in member order.
struct rect {
    int top, bottom, left, right;
};

// Two bytes per cell, character then attribute: rows 10-14 and columns 10-70 give 61 * 5 * 2 = 610
// bytes. The cells are read as they show now, so a window's full image can be had only while
// nothing covers it.
bytes capture(const rect& r)
{
    bytes out(static_cast<std::size_t>((r.right - r.left + 1) * (r.bottom - r.top + 1) * 2));
    con_save_rect(r.left, r.top, r.right, r.bottom, out.data());
    return out;
}

// Paints an image into a model of the screen without calling the library. Tests build the expected
// screen by laying images from the bottom window up, so later ones hide earlier ones. Row 3,
// column 5 starts at byte ((3 - 1) * 80 + 5 - 1) * 2 = 328.
void lay(bytes& screen, const rect& r, const bytes& image)
{
    const int width = r.right - r.left + 1;
    for (int row = r.top; row <= r.bottom; ++row)
        std::memcpy(&screen[static_cast<std::size_t>(((row - 1) * con_cols + r.left - 1) * 2)],
                    &image[static_cast<std::size_t>((row - r.top) * width * 2)], static_cast<std::size_t>(width * 2));
}

// First differing cell, or "" when the screens agree.
std::string screen_diff(const bytes& got, const bytes& want)
{
    // Steps by whole cells so that the index gives the place: byte 160 is cell 80, reported as
    // column 1 of row 2.
    for (std::size_t i = 0; i < want.size(); i += 2)
        if (got[i] != want[i] || got[i + 1] != want[i + 1])
            return "cell col " + std::to_string(i / 2 % con_cols + 1) + " row " + std::to_string(i / 2 / con_cols + 1) +
                   ": got " + std::to_string(got[i]) + "/" + std::to_string(got[i + 1]) + ", want " +
                   std::to_string(want[i]) + "/" + std::to_string(want[i + 1]);
    return "";
}

// Counted from 1 within the current viewport, so {1, 1} in a framed window is the first cell
// inside its frame.
struct cursor_pos {
    int col, row;
    bool operator==(const cursor_pos&) const = default;
};
cursor_pos cursor_now() { return {con_cursor_col(), con_cursor_row()}; }

// Checks that the console has been handed to this window. A frame takes one cell on each side:
// rows 10-14 and columns 10-70 leave a viewport of rows 11-13 and columns 11-69. A plain window's
// viewport is its whole rectangle.
void expect_current(const rect& r, int framed, int attr, cursor_pos cursor)
{
    con_state s;
    con_get_state(s);
    const int inset = framed & 1;
    EXPECT_EQ(s.left, r.left + inset);
    EXPECT_EQ(s.top, r.top + inset);
    EXPECT_EQ(s.right, r.right - inset);
    EXPECT_EQ(s.bottom, r.bottom - inset);
    EXPECT_EQ(s.attr, attr);
    EXPECT_EQ(s.cursor_col, cursor.col);
    EXPECT_EQ(s.cursor_row, cursor.row);
}

bool same_state(const con_state& a, const con_state& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom && a.attr == b.attr &&
           a.cursor_col == b.cursor_col && a.cursor_row == b.cursor_row;
}

// Serves two ends: it reaches the out-of-memory paths, and it shows that a refused open asks for
// no memory, since a failed allocation would end the program.
void* refuse_alloc(std::size_t) { return nullptr; }

// A framed window of the width of `top` as a picture from col, row: the
// top and bottom rows, and between them `inside` rows of blanks between
// side characters. The frame is 'F', the interior 'T'.
screen_picture framed(int col, int row, const std::string& top, const std::string& bottom, int inside, char side,
                      int frame_attr, int text_attr)
{
    // The width comes from the top row, so both row strings must have the same length and include
    // their corners. Every row pairs its characters with a string of letters that the last list
    // turns into attributes.
    const std::size_t width = top.size();
    screen_picture p{col, row, {{top, std::string(width, 'F')}}, {{'F', frame_attr}, {'T', text_attr}}};
    for (int i = 0; i < inside; ++i)
        p.rows.push_back({side + std::string(width - 2, ' ') + side, "F" + std::string(width - 2, 'T') + "F"});
    p.rows.push_back({bottom, std::string(width, 'F')});
    return p;
}

// Each test starts from a known screen and console state, kept in background and before. These are
// what closing the last window has to give back.
class win_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        con_memory_start();
        // A screen where every cell differs from its neighbours, so a cell
        // given back from the wrong place shows.
        bytes cells(con_screen_bytes);
        // Characters repeat every 90 cells and attributes every 256, so a pair would first recur
        // after 11520 cells. No two of the 2000 cells are alike, and even a cell restored from a
        // distant place is noticed.
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = static_cast<uint8_t>('!' + i / 2 % 90);
            cells[i + 1] = static_cast<uint8_t>(i / 2 * 7 % 256);
        }
        con_restore_rect(1, 1, con_cols, con_rows, cells.data());
        // Viewport, attribute and cursor are moved to unusual values before the state is taken, so
        // a close that merely reset the console would not pass for one that restored it.
        con_set_viewport(3, 2, 60, 20);
        con_set_attr(0x4E);
        con_goto(5, 6);
        con_get_state(before);
        background = screen_now();
    }
    void TearDown() override
    {
        // The allocator, the stack and the frame characters outlive the fixture. A test stopped
        // halfway by an assertion may leave refuse_alloc in place or windows open, and the next
        // test would inherit them.
        win_alloc = std::malloc;
        win_close_all();
        win_set_frame_chars(default_frame_chars);
    }
    con_state before{};
    bytes background;
};

TEST_F(win_test, boot_drive_window_centres_its_title)
{
    const rect r{10, 14, 10, 70};
    text_window* w = win_open(1, r.top, r.bottom, r.left, r.right, 0x1F, 0x1E, " Specify Boot Drive ", "");
    ASSERT_NE(w, nullptr);

    // The window is 61 columns wide and the title 20, which leaves 41: 20 on the left and 21 on
    // the right. The corners take one of each, so 19 and 20 horizontals remain.
    std::string top_row = "\xD5" + std::string(19, '\xCD') + " Specify Boot Drive " + std::string(20, '\xCD') + "\xB8";
    std::string bottom_row = "\xD4" + std::string(59, '\xCD') + "\xBE";
    EXPECT_TRUE(screen_matches(framed(10, 10, top_row, bottom_row, 3, '\xB3', 0x1E, 0x1F)));
    expect_current(r, 1, 0x1F, {1, 1});

    // Nothing outside the window moved.
    bytes want = screen_now();
    // The expected screen is the background with the window's own current cells laid on it. The
    // window thus agrees with itself, and a difference can only lie outside; its inside was
    // checked by the picture above.
    lay(want, {1, 25, 1, 80}, background);
    lay(want, r, capture(r));
    EXPECT_EQ(screen_diff(screen_now(), want), "");
    EXPECT_EQ(win_top, w);
}

TEST_F(win_test, title_and_footer_layout)
{
    win_set_frame_chars(ascii_frame_chars);
    struct row_case {
        int width;
        const char* title;
        const char* footer;
        const char* top_row;
        const char* bottom_row;
    };
    // A text is cut to the window's width, centred over that full width, and then loses whatever
    // lies under the corners. In width 10, "abc" leaves 7 cells, 3 before it and 4 after, corners
    // included. In width 3, "long title" is cut to "lon", and the corners cover all but the "o".
    const row_case cases[] = {
        {10, "", "", "<========>", "[========]"},
        {10, "abcd", "", "<==abcd==>", "[========]"},
        {10, "abc", "xy", "<==abc===>", "[===xy===]"},          // the odd spare cell lies on the right
        {10, "a", "xyz", "<===a====>", "[==xyz===]"},
        {10, "123456789", "", "<23456789>", "[========]"},      // width - 1: the first character under the corner
        {10, "1234567890", "", "<23456789>", "[========]"},     // width: both outer characters under the corners
        {10, "1234567890ABCDEF", "", "<23456789>", "[========]"},  // cut to the width first
        {3, "long title", "foot", "<o>", "[o]"},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(std::string("width ") + std::to_string(c.width) + " title \"" + c.title + "\"");
        const int left = 5;
        const int right = left + c.width - 1;
        text_window* w = win_open(1, 3, 7, left, right, 0x07, 0x3A, c.title, c.footer);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(screen_matches(framed(left, 3, c.top_row, c.bottom_row, 3, '|', 0x3A, 0x07)));
        win_close(w);
        // Each window is closed before the next case, which therefore draws on the untouched
        // background again.
        EXPECT_EQ(screen_diff(screen_now(), background), "");
    }
}

TEST_F(win_test, full_width_footer_is_cut)
{
    win_set_frame_chars(ascii_frame_chars);
    // Cut to 80 characters, the footer still has an F at both ends, and the corners replace them.
    // An X on the screen would mean a cut at the wrong end, a visible F a corner drawn before the
    // text.
    std::string footer = "F" + std::string(78, 'f') + "FX";  // 81 characters
    ASSERT_NE(win_open(1, 1, 25, 1, 80, 0x07, 0x70, "", footer.c_str()), nullptr);
    EXPECT_TRUE(screen_matches(framed(1, 1, "<" + std::string(78, '=') + ">", "[" + std::string(78, 'f') + "]", 23,
                                      '|', 0x70, 0x07)));
}

TEST_F(win_test, plain_window_has_no_frame)
{
    const rect r{4, 6, 20, 29};
    ASSERT_NE(win_open(0, r.top, r.bottom, r.left, r.right, 0x2F, 0x70, "title", "footer"), nullptr);
    // The title, the footer and the frame attribute 0x70 must leave no trace: all three rows are
    // blanks in the text attribute.
    const std::pair<std::string, std::string> blank{std::string(10, ' '), std::string(10, 'T')};
    EXPECT_TRUE(screen_matches({r.left, r.top, {blank, blank, blank}, {{'T', 0x2F}}}));
    expect_current(r, 0, 0x2F, {1, 1});
}

// Corners off the screen, and the requests with no interior that this
// stack refuses too: nothing drawn, allocated, captured or changed.
TEST_F(win_test, refused_open_changes_nothing)
{
    struct open_case {
        int framed, top, bottom, left, right;
    };
    // Several cases miss by a single step: bottom 26, right 81, or a right edge one less than the
    // left, which makes a width of zero. Two rows or two columns are all frame; three, as in the
    // title test, is the smallest that opens.
    const open_case cases[] = {
        {1, 0, 10, 5, 20}, {1, 2, 26, 5, 20}, {1, 2, 10, 0, 20}, {1, 2, 10, 5, 81},
        {0, -3, 10, 5, 20}, {0, 2, 10, 5, 300},
        {0, 10, 9, 5, 20}, {0, 2, 10, 20, 19},   // inverted
        {1, 5, 6, 5, 20}, {1, 5, 5, 5, 20}, {1, 2, 10, 7, 8},  // framed, no interior
    };
    // The empty stack matters because a successful first open stores the console state in
    // screen_state, which a refusal must not do. The second round checks that a window already
    // open stays current.
    for (bool with_window : {false, true}) {
        text_window* below = with_window ? win_open(1, 1, 5, 1, 10, 0x17, 0x71, "x", "") : nullptr;
        con_state state_before;
        con_get_state(state_before);
        const con_state captured = screen_state;
        const bytes screen_before = screen_now();
        win_alloc = refuse_alloc;  // an allocation would end the program
        for (const open_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.framed) + " rows " + std::to_string(c.top) + "-" + std::to_string(c.bottom) +
                         " cols " + std::to_string(c.left) + "-" + std::to_string(c.right) +
                         (with_window ? " over a window" : ""));
            EXPECT_EQ(win_open(c.framed, c.top, c.bottom, c.left, c.right, 0x1F, 0x1E, "t", "f"), nullptr);
            con_state s;
            con_get_state(s);
            EXPECT_TRUE(same_state(s, state_before));
            EXPECT_TRUE(same_state(screen_state, captured));
            EXPECT_EQ(screen_diff(screen_now(), screen_before), "");
            EXPECT_EQ(win_top, below);
        }
        win_alloc = std::malloc;
        win_close_all();
    }
}

// Three overlapping windows, each with text of its own; after every close
// the screen must be the background with the remaining windows laid on it
// in stack order, and the top one current with its cursor where it was.
TEST_F(win_test, any_closing_order_gives_back_the_screen)
{
    // The test's own record of a window. The image is taken after the text is written and while
    // the window is on top, so it holds every cell, including those that later windows cover.
    struct shown {
        text_window* w;
        rect r;
        int attr;
        bytes image;
        cursor_pos cursor;
    };
    // The windows overlap in pairs, and all three share rows 8-12 and columns 35-40. A close from
    // the middle or the bottom must therefore also correct what the windows above have saved.
    const rect rects[3] = {{3, 12, 5, 40}, {8, 18, 20, 60}, {2, 22, 35, 50}};
    // next_permutation visits all six orders only when it starts from the sorted one. Each round
    // closes its three windows, so the next begins with the background and the original state.
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE("closing order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        std::vector<shown> stack;
        for (int i = 0; i < 3; ++i) {
            const int attr = 0x10 * (i + 1) + 0x0F;
            text_window* w = win_open(1, rects[i].top, rects[i].bottom, rects[i].left, rects[i].right, attr, 0x70,
                                      "win", "");
            ASSERT_NE(w, nullptr);
            con_printf("window %d\r\nsecond line", i);
            stack.push_back({w, rects[i], attr, capture(rects[i]), cursor_now()});
        }
        for (int index : order) {
            // Erasing shifts the positions in the vector, so a window is found by its top row,
            // which differs in all three.
            auto it = std::find_if(stack.begin(), stack.end(), [&](const shown& s) { return s.r.top == rects[index].top; });
            ASSERT_NE(it, stack.end());
            win_close(it->w);
            stack.erase(it);
            bytes want = background;
            for (const shown& s : stack) lay(want, s.r, s.image);
            EXPECT_EQ(screen_diff(screen_now(), want), "");
            if (stack.empty()) {
                EXPECT_EQ(win_top, nullptr);
                con_state s;
                con_get_state(s);
                EXPECT_TRUE(same_state(s, before));
            } else {
                EXPECT_EQ(win_top, stack.back().w);
                EXPECT_EQ(win_top->above, nullptr);
                // This holds after closing a lower window too: the top one must keep its cursor,
                // here column 12 of row 2 after the 11 characters of "second line".
                expect_current(stack.back().r, 1, stack.back().attr, stack.back().cursor);
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(win_test, raise_brings_a_window_up_with_its_cursor)
{
    const rect ra{3, 12, 5, 40}, rb{8, 18, 20, 60}, rc{5, 15, 30, 70};
    text_window* a = win_open(1, ra.top, ra.bottom, ra.left, ra.right, 0x1F, 0x70, "A", "");
    con_write("alpha");
    const bytes image_a = capture(ra);
    text_window* b = win_open(1, rb.top, rb.bottom, rb.left, rb.right, 0x2F, 0x70, "B", "");
    con_write("beta\r\n");
    const bytes image_b = capture(rb);
    text_window* c = win_open(0, rc.top, rc.bottom, rc.left, rc.right, 0x3F, 0x70, "", "");
    con_write("gamma");
    const bytes image_c = capture(rc);

    // The bottom window goes to the top and the others keep their order, so the stack from below
    // is b, c, a. The images are laid in that order.
    EXPECT_EQ(win_raise(a), a);
    bytes want = background;
    lay(want, rb, image_b);
    lay(want, rc, image_c);
    lay(want, ra, image_a);
    EXPECT_EQ(screen_diff(screen_now(), want), "");
    // Five letters of "alpha" left the cursor in column 6. It was kept in a's record when b
    // covered it and comes back with the raise.
    expect_current(ra, 1, 0x1F, {6, 1});
    EXPECT_EQ(win_top, a);
    // Both directions of the chain are checked, since a link left over from the old order would
    // not show on the screen until a later call followed it.
    EXPECT_EQ(a->below, c);
    EXPECT_EQ(a->above, nullptr);
    EXPECT_EQ(c->above, a);
    EXPECT_EQ(c->below, b);
    EXPECT_EQ(b->above, c);
    EXPECT_EQ(b->below, nullptr);

    // The middle one up: its cursor comes back, a's cursor is kept.
    con_write("+");
    // The plus sign moves a's cursor from column 6 to 7 and changes its image. A record or save
    // area kept from the first time would show up in the checks after the last raise.
    const bytes image_a2 = capture(ra);
    EXPECT_EQ(win_raise(b), b);
    expect_current(rb, 1, 0x2F, {1, 2});
    EXPECT_EQ(win_raise(c), c);
    expect_current(rc, 0, 0x3F, {6, 1});
    EXPECT_EQ(win_raise(a), a);
    expect_current(ra, 1, 0x1F, {7, 1});
    // Raising b, c and then a leaves the same order as before, so only a's image has to be the
    // newer one.
    want = background;
    lay(want, rb, image_b);
    lay(want, rc, image_c);
    lay(want, ra, image_a2);
    EXPECT_EQ(screen_diff(screen_now(), want), "");
}

TEST_F(win_test, raising_the_top_window_goes_back_to_its_record)
{
    const rect r{5, 10, 5, 30};
    text_window* w = win_open(1, r.top, r.bottom, r.left, r.right, 0x1F, 0x70, "", "");
    con_write("abc");
    con_set_attr(0x44);
    con_set_viewport(1, 1, 80, 25);
    const bytes shown = screen_now();
    EXPECT_EQ(win_raise(w), w);
    EXPECT_EQ(screen_diff(screen_now(), shown), "");
    // The record's cursor is stored when another window covers this one, which has not happened,
    // so it is still 1,1 and not the 4,1 reached by "abc". The foreign attribute and viewport are
    // dropped as well.
    expect_current(r, 1, 0x1F, {1, 1});
}

// A reference that is not on the stack is only compared, never followed:
// its links here point at live windows and at itself.
TEST_F(win_test, window_not_on_the_stack_changes_nothing)
{
    text_window stray{};
    // With an empty stack there is no current window to return; with windows open, the same call
    // returns the top one, as checked below.
    EXPECT_EQ(win_raise(&stray), nullptr);
    win_close(&stray);
    win_move(&stray, 3, 3);
    win_close(nullptr);
    win_move(nullptr, 3, 3);
    EXPECT_EQ(screen_diff(screen_now(), background), "");

    const rect ra{3, 12, 5, 40}, rb{8, 18, 20, 60};
    text_window* a = win_open(1, ra.top, ra.bottom, ra.left, ra.right, 0x1F, 0x70, "A", "");
    text_window* b = win_open(1, rb.top, rb.bottom, rb.left, rb.right, 0x2F, 0x70, "B", "");
    con_write("typed");
    stray = *a;
    // A walk along this link would never end, and unlinking through the other would damage b. The
    // copied corners also match a real window, so only the address tells the stray from a.
    stray.below = &stray;
    stray.above = b;
    const bytes shown = screen_now();
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE(call);
        switch (call) {
        case 0: EXPECT_EQ(win_raise(&stray), b); break;
        case 1: win_close(&stray); break;
        case 2: win_move(&stray, 1, 1); break;
        default: win_close(nullptr); break;
        }
        EXPECT_EQ(screen_diff(screen_now(), shown), "");
        EXPECT_EQ(win_top, b);
        EXPECT_EQ(b->below, a);
        EXPECT_EQ(a->above, b);
        EXPECT_EQ(a->below, nullptr);
        // The cursor stays behind "typed". As b was never covered, its record holds 1,1, so a call
        // that handed the console to b again would be caught here.
        expect_current(rb, 1, 0x2F, {6, 1});
    }
}

TEST_F(win_test, move_keeps_the_size_and_stays_on_the_screen)
{
    struct move_case {
        rect from;
        int new_top, new_left;
        rect to;
    };
    // A corner too far right or down is pulled back until the whole window fits: 30 columns from
    // column 60 would end at 89, nine too far, so the left edge becomes 51. A window as large as
    // the screen can only stay at 1,1.
    const move_case cases[] = {
        {{2, 11, 5, 20}, 20, 5, {16, 25, 5, 20}},     // 10 rows to row 20
        {{2, 6, 5, 34}, 2, 60, {2, 6, 51, 80}},       // 30 columns to column 60
        {{3, 8, 10, 30}, 9, 12, {9, 14, 12, 32}},
        {{3, 8, 10, 30}, 0, -4, {1, 6, 1, 21}},       // off the top and left: held at 1
        {{3, 8, 10, 30}, 30000, 30000, {20, 25, 60, 80}},
        {{1, 25, 1, 80}, 7, 9, {1, 25, 1, 80}},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE("to row " + std::to_string(c.new_top) + " col " + std::to_string(c.new_left));
        const rect& f = c.from;
        text_window* w = win_open(1, f.top, f.bottom, f.left, f.right, 0x1F, 0x70, "moved", "");
        ASSERT_NE(w, nullptr);
        con_write("text");
        const bytes image = capture(f);
        win_move(w, c.new_top, c.new_left);
        EXPECT_EQ(w->top, c.to.top);
        EXPECT_EQ(w->bottom, c.to.bottom);
        EXPECT_EQ(w->left, c.to.left);
        EXPECT_EQ(w->right, c.to.right);
        // Starting from the plain background also checks that the cells at the old place were
        // given back.
        bytes want = background;
        lay(want, c.to, image);
        EXPECT_EQ(screen_diff(screen_now(), want), "");
        // On top before the move: the cursor of its record, 1,1 as never covered.
        expect_current(c.to, 1, 0x1F, {1, 1});
        // The save area must now belong to the new rectangle; cells saved at the old place would
        // come back in the wrong position.
        win_close(w);
        EXPECT_EQ(screen_diff(screen_now(), background), "");
    }
}

TEST_F(win_test, move_a_covered_window_over_the_others)
{
    const rect ra{3, 8, 5, 20}, rb{4, 12, 10, 40};
    text_window* a = win_open(1, ra.top, ra.bottom, ra.left, ra.right, 0x1F, 0x70, "A", "");
    con_write("ab");
    const bytes image_a = capture(ra);
    win_open(1, rb.top, rb.bottom, rb.left, rb.right, 0x2F, 0x70, "B", "");
    const bytes image_b = capture(rb);
    // Moving a covered window also raises it. The new place overlaps b in rows 10-12 and columns
    // 30-40, so a must be drawn over b there, with the cursor kept behind "ab".
    win_move(a, 10, 30);
    const rect moved{10, 15, 30, 45};
    bytes want = background;
    lay(want, rb, image_b);
    lay(want, moved, image_a);
    EXPECT_EQ(screen_diff(screen_now(), want), "");
    expect_current(moved, 1, 0x1F, {3, 1});
    // What lay beneath a at its new place was partly b, so closing a has to give back b whole and
    // not just the background.
    win_close(a);
    want = background;
    lay(want, rb, image_b);
    EXPECT_EQ(screen_diff(screen_now(), want), "");
}

TEST_F(win_test, new_frame_characters_only_for_later_frames)
{
    win_open(1, 2, 4, 2, 6, 0x07, 0x07, "", "");
    win_set_frame_chars(ascii_frame_chars);
    win_open(1, 10, 12, 2, 6, 0x07, 0x07, "", "");
    // The first window keeps the frame drawn when it opened. The two windows share no cell, so
    // both frames can be checked in full.
    EXPECT_TRUE(screen_matches(framed(2, 2, "\xD5\xCD\xCD\xCD\xB8", "\xD4\xCD\xCD\xCD\xBE", 1, '\xB3', 0x07, 0x07)));
    EXPECT_TRUE(screen_matches(framed(2, 10, "<===>", "[===]", 1, '|', 0x07, 0x07)));
}

TEST_F(win_test, state_is_captured_anew_when_the_stack_fills_again)
{
    win_open(1, 3, 10, 3, 30, 0x1F, 0x70, "", "");
    win_open(0, 5, 12, 10, 40, 0x2F, 0x70, "", "");
    win_close_all();
    uint8_t* const scratch = win_scratch;
    ASSERT_NE(scratch, nullptr);
    con_state s;
    con_get_state(s);
    EXPECT_TRUE(same_state(s, before));

    // A state unlike the first in viewport, attribute and cursor. If the library kept its first
    // capture, the close below would hand back columns 3-60 instead of these.
    con_set_viewport(40, 15, 79, 24);
    con_set_attr(0x5A);
    con_goto(7, 3);
    con_write("after");
    con_state second;
    con_get_state(second);
    const bytes screen = screen_now();
    // This window covers the word just written, which starts at column 46 of row 17, so the screen
    // check also needs the new save area to be right.
    text_window* w = win_open(1, 12, 20, 35, 70, 0x1F, 0x70, "", "");
    win_close(w);
    con_get_state(s);
    EXPECT_TRUE(same_state(s, second));
    EXPECT_EQ(screen_diff(screen_now(), screen), "");
    // Emptying the stack does not release the scratch buffer, and the second first open uses it
    // again.
    EXPECT_EQ(win_scratch, scratch);
}

TEST_F(win_test, no_memory_for_the_scratch_buffer)
{
    // An earlier test may already have had this buffer allocated, and then no open would ask for
    // it. Clearing the pointer forces the request; the old one is kept so that it can be put back
    // afterwards.
    uint8_t* const scratch = win_scratch;
    win_scratch = nullptr;
    win_alloc = refuse_alloc;
    // The exit arrives as an exception. Since the expected status is 0, starting from -1 tells a
    // real exit from an open that simply returned.
    int status = -1;
    try {
        win_open(1, 3, 10, 3, 30, 0x1F, 0x70, "", "");
    } catch (const program_exit& e) {
        status = e.status;
    }
    win_alloc = std::malloc;
    win_scratch = scratch;
    EXPECT_EQ(status, 0);
    // The viewport of the moment (columns 3-60, rows 2-20) cleared in its
    // attribute, the message at its first cell.
    const std::string in_attr(58, 'm');
    // The message has 23 characters and the viewport 58 columns, which leaves 35 blanks in its
    // first row.
    screen_picture cleared{3, 2, {{"Memory error in Windows" + std::string(35, ' '), in_attr}}, {{'m', 0x4E}}};
    for (int row = 3; row <= 20; ++row) cleared.rows.push_back({std::string(58, ' '), in_attr});
    EXPECT_TRUE(screen_matches(cleared));
    bytes want = background;
    // The viewport's own cells are laid in as they are, so this comparison covers the screen
    // around it, which the clearing must not touch.
    lay(want, {2, 20, 3, 60}, capture({2, 20, 3, 60}));
    EXPECT_EQ(screen_diff(screen_now(), want), "");
    EXPECT_EQ(win_top, nullptr);
}

TEST_F(win_test, no_memory_for_a_window)
{
    const rect r{3, 10, 3, 30};
    text_window* w = win_open(1, r.top, r.bottom, r.left, r.right, 0x1F, 0x70, "kept", "");
    con_write("first");
    const bytes image = capture(r);
    // The first open has already provided the scratch buffer, so the refusal now meets the request
    // for the new window.
    win_alloc = refuse_alloc;
    // This failure waits for a key before it ends the program, unlike the one for the scratch
    // buffer; the count of keys left shows that it was read.
    con_memory_push_key(0x1C0D);
    int status = -1;
    try {
        win_open(1, 5, 12, 20, 50, 0x2F, 0x70, "", "");
    } catch (const program_exit& e) {
        status = e.status;
    }
    win_alloc = std::malloc;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(con_memory_keys_left(), 0u);
    EXPECT_EQ(win_top, w);
    // Written at the cursor below the window's text; nothing else changed.
    bytes want_image = image;
    const std::string message = " Memory Error";
    for (std::size_t i = 0; i < message.size(); ++i) {
        // The window is 28 columns wide and starts at row 3, so row 5 is two full rows down and
        // one more cell skips the frame: cell 57, byte 114.
        std::size_t at = (2 * 28 + 1 + i) * 2;  // row 5, from column 4
        want_image[at] = static_cast<uint8_t>(message[i]);
        want_image[at + 1] = 0x1F;
    }
    bytes want = background;
    lay(want, r, want_image);
    EXPECT_EQ(screen_diff(screen_now(), want), "");
}

}  // namespace
