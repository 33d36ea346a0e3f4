// The item grid. A move by one item costs one line scroll and one row of
// cells; the whole page is painted only when a key moves it by more than
// that.

#include "selector/grid.h"

#include "console/con.h"
#include "grid_mouse.h"
#include "textwin/keys.h"

namespace {

int16_t page_size(const item_grid& g) { return static_cast<int16_t>(g.rows * g.columns); }

// The position grid_run moves while it runs; the record gets it back at
// the end.
struct grid_place {
    int first;  // item shown in cell 0
    int cell;   // page cell of the highlight
};

int32_t first_of(const grid_place& at) { return at.first; }
int16_t cell_of(const grid_place& at) { return static_cast<int16_t>(at.cell); }

void move_down(item_grid& g, grid_place& at)
{
    if (at.first + at.cell >= g.count - 1) return;
    const int p = page_size(g);
    if (++at.cell == p) {
        at.cell = p - 1;
        ++at.first;
        if (g.scroll_one) g.scroll_one(g, first_of(at), cell_of(at));
    }
}

void move_up(item_grid& g, grid_place& at)
{
    if (at.cell > 0) {
        --at.cell;
    } else if (at.first > 0) {
        --at.first;
        if (g.scroll_one) g.scroll_one(g, first_of(at), 0);
    }
}

// To the same row of the next column; past the last item or the page's
// last column, back to the first column.
void move_right(item_grid& g, grid_place& at)
{
    at.cell += g.rows;
    if (at.cell >= page_size(g) || at.first + at.cell >= g.count) at.cell %= g.rows;
}

// To the same row of the column before, or of the last one with an item
// in that row.
void move_left(item_grid& g, grid_place& at)
{
    at.cell -= g.rows;
    if (at.cell < 0) {
        at.cell += page_size(g);
        while (at.first + at.cell >= g.count) at.cell -= g.rows;
    }
}

void move_home(item_grid& g, grid_place& at)
{
    if (at.first > 0) {
        at.first = 0;
        g.draw_page(g, 0);
    }
    at.cell = 0;
}

void move_end(item_grid& g, grid_place& at)
{
    const int p = page_size(g);
    at.first = g.count - p >= 0 ? g.count - p : 0;
    if (at.first != 0) g.draw_page(g, first_of(at));
    at.cell = g.count - at.first - 1;
}

void move_page_up(item_grid& g, grid_place& at)
{
    if (at.first == 0) return;
    const int p = page_size(g);
    at.first = at.first - p > 0 ? at.first - p : 0;
    g.draw_page(g, first_of(at));
}

void move_page_down(item_grid& g, grid_place& at)
{
    const int p = page_size(g);
    if (p >= g.count) return;
    at.first += p;
    if (at.first + at.cell >= g.count) at.first = g.count - at.cell - 1;
    g.draw_page(g, first_of(at));
}

struct grid_binding {
    uint16_t key;
    void (*move)(item_grid& g, grid_place& at);
};

const grid_binding grid_keys[] = {
    {key_down, move_down},      {key_space, move_down},  {key_up, move_up},
    {key_right, move_right},    {key_tab, move_right},   {key_left, move_left},
    {key_shift_tab, move_left}, {key_home, move_home},   {key_end, move_end},
    {key_pgup, move_page_up},   {key_pgdn, move_page_down},
};

// The binding of a navigation key, or none for a key that ends the run.
const grid_binding* grid_binding_of(uint16_t key)
{
    for (const grid_binding& b : grid_keys)
        if (b.key == key) return &b;
    return nullptr;
}

}  // namespace

void grid_draw_page(item_grid& grid, int32_t first)
{
    con_clear();
    int16_t p = page_size(grid);
    for (int16_t k = 0; k < p && first + k < grid.count; ++k) grid.draw_item(grid, first, k);
}

void grid_scroll_one(item_grid& grid, int32_t first, int16_t cell)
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

void grid_goto_cell(const item_grid& grid, int16_t cell)
{
    con_goto(cell / grid.rows * grid.column_width + 1, cell % grid.rows + 1);
}

uint16_t grid_run(item_grid& grid)
{
    grid_place at = {grid.first_item, grid.cursor_cell};
    cursor_hide();
    for (;;) {
        grid.draw_item_highlighted(grid, first_of(at), cell_of(at));
        uint16_t key = read_key();
        grid.draw_item(grid, first_of(at), cell_of(at));
        if (key == key_mouse) key = grid_mouse_key(grid, at.first, at.cell);
        if (key == key_mouse) continue;
        const grid_binding* b = grid_binding_of(key);
        if (!b) {
            grid.first_item = first_of(at);
            grid.cursor_cell = cell_of(at);
            cursor_show();
            return key;
        }
        b->move(grid, at);
    }
}
