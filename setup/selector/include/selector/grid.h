// The item grid: a page of items inside the viewport of the top window,
// laid out column by column, one cell highlighted while a key is awaited.
// Cell k shows item first + k at viewport column (k / rows) * column_width
// + 1, row k % rows + 1. The viewport must be exactly `rows` lines high:
// scrolling by one item moves the viewport's lines.
#pragma once

#include <cstdint>

struct item_grid;
// The painting operations take the first item as an argument and never read
// first_item: grid_run keeps the position to itself until it returns.
using grid_page_fn = void (*)(item_grid& grid, int32_t first);
using grid_cell_fn = void (*)(item_grid& grid, int32_t first, int16_t cell);

struct item_grid {
    int32_t count;         // items in the list, at least 1
    int16_t rows;          // rows per column of the page
    int16_t columns;       // columns of the page
    int16_t column_width;  // cells per column
    int16_t cursor_cell;   // page cell of the highlight, 0 .. rows * columns - 1
    int32_t first_item;    // item shown in cell 0
    grid_page_fn draw_page;
    grid_cell_fn scroll_one;  // after a move by one item; cell 0 towards the start, else towards the end
    grid_cell_fn draw_item;
    grid_cell_fn draw_item_highlighted;
};

// Clears the viewport and paints every cell of the page that has an item.
void grid_draw_page(item_grid& grid, int32_t first);
// Brings the page up to date after first moved by one item, moving every
// line of the viewport and painting the uncovered row of cells.
void grid_scroll_one(item_grid& grid, int32_t first, int16_t cell);
// Puts the cursor where page cell `cell` starts, for the painters.
void grid_goto_cell(const item_grid& grid, int16_t cell);

// Runs the keyboard loop on a painted page and returns the first key that
// is not a navigation key. The position lives in the record between calls.
uint16_t grid_run(item_grid& grid);
