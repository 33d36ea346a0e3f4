// The item grid and the selector's painters. A move by one item costs one
// line scroll and one row of cells; the whole page is painted only when a
// key moves it by more than that.

#include "selector/grid.h"

#include <cstring>

#include "console/con.h"
#include "selector/scan.h"
#include "textwin/keys.h"

selector_colours selector_palette = {7, 7, 7};

namespace {

inline constexpr uint8_t plain_directory = 0x10;  // the painters' directory: this bit and no other

int16_t page_size(const item_grid& g) { return static_cast<int16_t>(g.rows * g.columns); }

void goto_cell(const item_grid& g, int16_t cell)
{
    con_goto(cell / g.rows * g.column_width + 1, cell % g.rows + 1);
}

const char* entry_name(const dir_entry& e)
{
    const char* slash = std::strrchr(e.path, '\\');
    return slash ? slash + 1 : e.path;
}

void paint_file(const item_grid& g, int16_t first, int16_t cell, bool highlighted)
{
    const dir_entry& e = dir_entries[first + cell];
    const char* name = entry_name(e);
    goto_cell(g, cell);
    fill_cells(static_cast<uint16_t>(std::strlen(name) + 1));
    if (highlighted) con_set_attr(selector_palette.highlight_attr);
    if (e.attrib == plain_directory)
        con_write(highlighted ? "-> \\" : "   \\");
    else
        con_write(" ");
    con_printf("%s ", name);
    if (highlighted) con_set_attr(selector_palette.text_attr);
}

void paint_drive(const item_grid& g, int16_t first, int16_t cell, bool highlighted)
{
    goto_cell(g, cell);
    fill_cells(4);
    if (highlighted) con_set_attr(selector_palette.highlight_attr);
    con_printf(highlighted ? "-> %c " : "   %c ", 'A' + first + cell);
    if (highlighted) con_set_attr(selector_palette.text_attr);
}

}  // namespace

void grid_draw_page(item_grid& grid, int16_t first)
{
    con_clear();
    int16_t p = page_size(grid);
    for (int16_t k = 0; k < p && first + k < grid.count; ++k) grid.draw_item(grid, first, k);
}

void grid_scroll_one(item_grid& grid, int16_t first, int16_t cell)
{
    int16_t p = page_size(grid);
    int16_t row_cell;  // the uncovered cell of the first column
    if (cell == 0) {
        // The cursor is on the first row: cell 0 was the last one painted.
        con_insert_line();
        row_cell = 0;
    } else {
        con_goto(1, grid.rows);
        con_write("\r\n");
        row_cell = static_cast<int16_t>(grid.rows - 1);
    }
    for (int16_t k = row_cell; k < p && first + k < grid.count; k = static_cast<int16_t>(k + grid.rows))
        grid.draw_item(grid, first, k);
}

void draw_file_item(item_grid& grid, int16_t first, int16_t cell) { paint_file(grid, first, cell, false); }

void draw_file_item_highlighted(item_grid& grid, int16_t first, int16_t cell)
{
    paint_file(grid, first, cell, true);
}

void draw_drive_item(item_grid& grid, int16_t first, int16_t cell) { paint_drive(grid, first, cell, false); }

void draw_drive_item_highlighted(item_grid& grid, int16_t first, int16_t cell)
{
    paint_drive(grid, first, cell, true);
}

uint16_t grid_run(item_grid& grid)
{
    const int n = grid.count;
    const int r = grid.rows;
    const int p = page_size(grid);
    int f = grid.first_item;
    int c = grid.cursor_cell;
    auto first = [&] { return static_cast<int16_t>(f); };
    auto cursor = [&] { return static_cast<int16_t>(c); };

    cursor_hide();
    uint16_t key = 0;
    for (bool running = true; running;) {
        grid.draw_item_highlighted(grid, first(), cursor());
        key = read_key();
        grid.draw_item(grid, first(), cursor());
        switch (key) {
        case key_down:
        case key_space:
            if (f + c >= n - 1) break;
            if (++c == p) {
                c = p - 1;
                ++f;
                if (grid.scroll_one) grid.scroll_one(grid, first(), cursor());
            }
            break;
        case key_up:
            if (c > 0) {
                --c;
            } else if (f > 0) {
                --f;
                if (grid.scroll_one) grid.scroll_one(grid, first(), 0);
            }
            break;
        case key_right:
        case key_tab:
            c += r;
            if (c >= p || f + c >= n) c %= r;
            break;
        case key_left:
        case key_shift_tab:
            c -= r;
            if (c < 0) {
                c += p;
                while (f + c >= n) c -= r;
            }
            break;
        case key_home:
            if (f > 0) {
                f = 0;
                grid.draw_page(grid, 0);
            }
            c = 0;
            break;
        case key_end:
            f = n - p >= 0 ? n - p : 0;
            if (f != 0) grid.draw_page(grid, first());
            c = n - f - 1;
            break;
        case key_pgup:
            if (f == 0) break;
            f = f - p > 0 ? f - p : 0;
            grid.draw_page(grid, first());
            break;
        case key_pgdn:
            if (p >= n) break;
            f += p;
            if (f + c >= n) f = n - c - 1;
            grid.draw_page(grid, first());
            break;
        default:
            running = false;
            break;
        }
    }
    grid.first_item = first();
    grid.cursor_cell = cursor();
    cursor_show();
    return key;
}
