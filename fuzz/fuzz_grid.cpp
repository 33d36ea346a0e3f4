// Fuzzes the item grid: random counts, page geometries, start positions
// and key streams over several grid_run calls, with three sets of painters:
// labels of the item index (any geometry), the selector's file painters
// over random directory records (4 columns of 20) and its drive painters
// (2 columns of 10, never scrolling). A model of the key table kept here
// says where the highlight must be before each key. Each time the grid asks
// for the highlight the target checks that the position is the model's,
// that the cell is on the page and holds an item, that the hardware cursor
// is hidden, and that the screen is exactly what a full repaint of the same
// first item paints: so every scroll by one item is compared with a fresh
// page. Any difference aborts with the geometry and the keys.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "selector/drive.h"
#include "selector/grid.h"
#include "selector/scan.h"
#include "selector/select.h"
#include "textwin.h"
#include "fuzz_support.h"

namespace {


enum painter_set { painters_labels, painters_files, painters_drives };

// Before each key the grid paints the highlight; the model's positions at
// those moments, in order.
struct expected_step {
    int32_t first;
    int16_t cell;
};

struct fuzz_state {
    painter_set painters = painters_labels;
    uint8_t text_attr = 7, highlight_attr = 0x70;
    std::vector<expected_step> steps;  // of the grid_run call under way
    std::size_t next_step = 0;
    bool repainting = false;  // the target's own reference repaint is under way
    std::string what;         // geometry and keys, for failure messages
};

fuzz_state st;
std::vector<dir_entry> entries;

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "item grid differs from the model: %s\n  %s\n", why, st.what.c_str());
    std::abort();
}

uint16_t key_of(uint16_t code) { return (code & 0xFF) != 0 ? (code & 0xFF) : code; }

// The label painters: the item index in base 36, at most column_width - 1
// characters, so a label never reaches the next column.
void label_paint(item_grid& g, int32_t first, int16_t cell, uint8_t attr)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char text[32];
    int n = 0;
    for (int v = first + cell; n < 30; v /= 36) {
        text[n++] = digits[v % 36];
        if (v < 36) break;
    }
    int len = n < g.column_width - 1 ? n : g.column_width - 1;
    std::string label(text, static_cast<std::size_t>(len));
    con_goto((cell / g.rows) * g.column_width + 1, cell % g.rows + 1);
    fill_cells(static_cast<uint16_t>(len + 1));
    con_set_attr(attr);
    con_write(label.c_str());
    con_set_attr(st.text_attr);
}

void check_cell(const item_grid& g, int32_t first, int16_t cell)
{
    if (cell < 0 || cell >= g.rows * g.columns) fail("a painter was asked for a cell off the page");
    if (first < 0 || first + cell >= g.count) fail("a painter was asked for an item past the list");
}

void paint_normal(item_grid& g, int32_t first, int16_t cell)
{
    check_cell(g, first, cell);
    switch (st.painters) {
    case painters_labels: label_paint(g, first, cell, st.text_attr); break;
    case painters_files: draw_file_item(g, first, cell); break;
    case painters_drives: draw_drive_item(g, first, cell); break;
    }
}

void paint_highlight_only(item_grid& g, int32_t first, int16_t cell)
{
    switch (st.painters) {
    case painters_labels: label_paint(g, first, cell, st.highlight_attr); break;
    case painters_files: draw_file_item_highlighted(g, first, cell); break;
    case painters_drives: draw_drive_item_highlighted(g, first, cell); break;
    }
}

// The screen as a full repaint of page first leaves it, the console put
// back as it was.
std::vector<uint8_t> repaint_of(item_grid& g, int32_t first)
{
    std::vector<uint8_t> now(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes);
    con_state s;
    con_get_state(s);
    st.repainting = true;
    grid_draw_page(g, first);
    st.repainting = false;
    std::vector<uint8_t> page(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes);
    con_restore_rect(1, 1, con_cols, con_rows, now.data());
    con_set_viewport(s.left, s.top, s.right, s.bottom);
    con_set_attr(s.attr);
    con_goto(s.cursor_col, s.cursor_row);
    return page;
}

void compare_screen(const std::vector<uint8_t>& want, const char* why)
{
    const uint8_t* got = con_screen_bytes_ptr();
    for (std::size_t i = 0; i < want.size(); i += 2) {
        if (got[i] != want[i] || got[i + 1] != want[i + 1]) {
            std::fprintf(stderr, "cell %d,%d is %02x/%02x, a full repaint gives %02x/%02x\n",
                         static_cast<int>(i / 2) % con_cols + 1, static_cast<int>(i / 2) / con_cols + 1, got[i],
                         got[i + 1], want[i], want[i + 1]);
            fail(why);
        }
    }
}

void paint_highlighted(item_grid& g, int32_t first, int16_t cell)
{
    check_cell(g, first, cell);
    if (!st.repainting) {
        if (st.next_step >= st.steps.size()) fail("the grid asked for the highlight more often than the model");
        expected_step e = st.steps[st.next_step++];
        if (e.first != first || e.cell != cell) {
            std::fprintf(stderr, "highlight at first %d cell %d, model first %d cell %d (before key %zu)\n", first,
                         cell, e.first, e.cell, st.next_step - 1);
            fail("position");
        }
        if (!con_cursor_hidden()) fail("the hardware cursor shows while the grid waits for a key");
        compare_screen(repaint_of(g, first), "the page differs from a full repaint of the same first item");
    }
    paint_highlight_only(g, first, cell);
}

// The key table over the model's position; returns false on a key that
// ends the run.
bool model_key(int32_t& f, int16_t& c, int n, int rows, int page, uint16_t key)
{
    switch (key) {
    case key_mouse:  // a script's mouse code with no event behind it: nothing under it
        break;
    case key_down:
    case key_space:
        if (f + c >= n - 1) break;
        if (++c == page) {
            c = static_cast<int16_t>(page - 1);
            ++f;
        }
        break;
    case key_up:
        if (c > 0)
            --c;
        else if (f > 0)
            --f;
        break;
    case key_right:
    case key_tab:
        c = static_cast<int16_t>(c + rows);
        if (c >= page || f + c >= n) c = static_cast<int16_t>(c % rows);
        break;
    case key_left:
    case key_shift_tab:
        c = static_cast<int16_t>(c - rows);
        if (c < 0) {
            c = static_cast<int16_t>(c + page);
            while (f + c >= n) c = static_cast<int16_t>(c - rows);
        }
        break;
    case key_home:
        f = 0;
        c = 0;
        break;
    case key_end:
        f = n - page >= 0 ? n - page : 0;
        c = static_cast<int16_t>(n - f - 1);
        break;
    case key_pgup:
        if (f > 0) f = f - page > 0 ? f - page : 0;
        break;
    case key_pgdn:
        if (page >= n) break;
        f += page;
        if (f + c >= n) f = n - c - 1;
        break;
    default: return false;
    }
    return true;
}

const uint16_t navigation_keys[] = {0x5000, 0x3920, 0x4800, 0x4D00, 0x0F09, 0x4B00, 0x0F00,
                                    0x4700, 0x4F00, 0x4900, 0x5100, 0x5000, 0x4800, 0x5000};
const uint16_t ending_keys[] = {0x1C0D, 0x011B, 0x3B00, 0x1071, 0x0000, 0x5300, 0x0E08, 0x2C7A};

void fill_entries(FuzzedDataProvider& in, int count)
{
    static const char name_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$~!#%&{}()@'`^";
    static const uint8_t attribs[] = {0x10, 0x10, 0x20, 0x00, 0x30, 0x11, 0x12, 0x01};
    entries.assign(static_cast<std::size_t>(count), dir_entry{});
    for (dir_entry& e : entries) {
        std::string name;
        uint8_t attr = attribs[in.ConsumeIntegral<uint8_t>() % std::size(attribs)];
        if (attr == 0x10 && in.ConsumeIntegral<uint8_t>() < 32) {
            name = "..";
        } else {
            int base = in.ConsumeIntegralInRange(1, 8);
            for (int i = 0; i < base; ++i)
                name.push_back(name_chars[in.ConsumeIntegral<uint8_t>() % (sizeof name_chars - 1)]);
            int ext = in.ConsumeIntegralInRange(-1, 3);
            if (ext >= 0) name.push_back('.');
            for (int i = 0; i < ext; ++i)
                name.push_back(name_chars[in.ConsumeIntegral<uint8_t>() % (sizeof name_chars - 1)]);
        }
        std::string path = "C:\\SOME\\DIR\\" + name;
        std::memcpy(e.path, path.c_str(), path.size() + 1);
        e.attrib = attr;
    }
    dir_entries = entries.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    con_memory_start();
    std::vector<uint8_t> cells(con_screen_bytes);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 31 + 5);
    con_restore_rect(1, 1, con_cols, con_rows, cells.data());

    item_grid g{};
    st.painters = static_cast<painter_set>(in.ConsumeIntegralInRange(0, 2));
    st.text_attr = in.ConsumeIntegral<uint8_t>();
    st.highlight_attr = in.ConsumeIntegral<uint8_t>();
    selector_palette = {st.text_attr, 0x04, st.highlight_attr};
    switch (st.painters) {
    case painters_labels:
        g.count = static_cast<int16_t>(in.ConsumeIntegralInRange(1, 400));
        g.rows = static_cast<int16_t>(in.ConsumeIntegralInRange(1, con_rows));
        g.column_width = static_cast<int16_t>(in.ConsumeIntegralInRange(2, 40));
        g.columns = static_cast<int16_t>(in.ConsumeIntegralInRange(1, con_cols / g.column_width));
        g.scroll_one = grid_scroll_one;
        break;
    case painters_files:
        g.count = static_cast<int16_t>(in.ConsumeIntegralInRange(1, 300));
        g.rows = static_cast<int16_t>(in.ConsumeIntegralInRange(1, 23));
        g.columns = 4;
        g.column_width = 20;
        g.scroll_one = grid_scroll_one;
        fill_entries(in, g.count);
        break;
    case painters_drives:
        g.count = static_cast<int16_t>(in.ConsumeIntegralInRange(1, 26));
        g.rows = static_cast<int16_t>(g.count / 2 + 1);
        g.columns = 2;
        g.column_width = 10;
        g.scroll_one = nullptr;
        break;
    }
    g.draw_page = grid_draw_page;
    g.draw_item = paint_normal;
    g.draw_item_highlighted = paint_highlighted;
    const int n = g.count;
    const int page = g.rows * g.columns;

    // The grid's viewport: exactly rows lines, at least wide enough.
    int width = g.columns * g.column_width;
    int left = in.ConsumeIntegralInRange(1, con_cols - width + 1);
    int right = in.ConsumeIntegralInRange(left + width - 1, con_cols);
    int top = in.ConsumeIntegralInRange(1, con_rows - g.rows + 1);
    con_set_viewport(left, top, right, top + g.rows - 1);
    con_set_attr(st.text_attr);

    // A start anywhere the keys can lead: a page that holds the whole list
    // only ever shows it from item 0 (so the drive list, which has no
    // scroll operation, always starts there).
    if (n > page && in.ConsumeBool()) {
        g.first_item = in.ConsumeIntegralInRange(0, n - 1);
        int max_cell = n - 1 - g.first_item < page - 1 ? n - 1 - g.first_item : page - 1;
        g.cursor_cell = static_cast<int16_t>(in.ConsumeIntegralInRange(0, max_cell));
    }
    st.what = "count " + std::to_string(n) + " rows " + std::to_string(g.rows) + " columns " +
              std::to_string(g.columns) + " width " + std::to_string(g.column_width) + " painters " +
              std::to_string(st.painters) + " start first " + std::to_string(g.first_item) + " cell " +
              std::to_string(g.cursor_cell) + "; keys:";
    st.repainting = true;
    grid_draw_page(g, g.first_item);
    st.repainting = false;

    try {
        for (int run = 0; run < 4 && in.remaining_bytes() > 0; ++run) {
            int32_t f = g.first_item;
            int16_t c = g.cursor_cell;
            st.steps.clear();
            st.next_step = 0;
            std::size_t nkeys = in.ConsumeIntegralInRange<std::size_t>(0, 120);
            uint16_t ending = 0;
            for (std::size_t k = 0; k <= nkeys; ++k) {
                uint16_t code;
                if (k == nkeys || in.remaining_bytes() == 0) {
                    code = ending_keys[in.ConsumeIntegral<uint8_t>() % std::size(ending_keys)];
                } else {
                    uint8_t sel = in.ConsumeIntegral<uint8_t>();
                    code = sel < 240 ? navigation_keys[sel % std::size(navigation_keys)]
                                     : in.ConsumeIntegral<uint16_t>();
                }
                con_memory_push_key(code);
                st.what += " " + std::to_string(code);
                st.steps.push_back({f, c});
                if (!model_key(f, c, n, g.rows, page, key_of(code))) {
                    ending = key_of(code);
                    break;
                }
            }
            st.what += " |";
            uint16_t got = grid_run(g);
            if (got != ending) fail("grid_run returned another key than the one that ended the run");
            if (con_memory_keys_left() != 0) fail("grid_run ended before the key the model ends on");
            if (st.next_step != st.steps.size()) fail("grid_run asked for the highlight fewer times than the model");
            if (g.first_item != f || g.cursor_cell != c) {
                std::fprintf(stderr, "record first %d cell %d, model %d %d\n", g.first_item, g.cursor_cell, f, c);
                fail("the record does not hold the position at the end");
            }
            if (con_cursor_hidden()) fail("the hardware cursor stays hidden after grid_run");
            compare_screen(repaint_of(g, g.first_item), "the page after grid_run differs from a full repaint");
        }
    } catch (const fuzz_keys_exhausted&) {
        fail("grid_run read more keys than the model");
    } catch (const fuzz_program_ended&) {
        fail("grid_run ended the program");
    }
    dir_entries = nullptr;
    return 0;
}
