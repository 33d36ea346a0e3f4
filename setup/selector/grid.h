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
using grid_page_fn = void (*)(item_grid& grid, int16_t first);
using grid_cell_fn = void (*)(item_grid& grid, int16_t first, int16_t cell);

struct item_grid {
    int16_t count;         // items in the list, at least 1
    int16_t rows;          // rows per column of the page
    int16_t columns;       // columns of the page
    int16_t column_width;  // cells per column
    int16_t cursor_cell;   // page cell of the highlight, 0 .. rows * columns - 1
    int16_t first_item;    // item shown in cell 0
    grid_page_fn draw_page;
    grid_cell_fn scroll_one;  // after a move by one item; cell 0 towards the start, else towards the end
    grid_cell_fn draw_item;
    grid_cell_fn draw_item_highlighted;
};

// The selector's three attributes, in this order.
struct selector_colours {
    uint16_t text_attr;       // window interiors and items in the normal look
    uint16_t frame_attr;      // frames, titles and footers
    uint16_t highlight_attr;  // the highlighted item
};
// The copy the painters and the drive chooser use; select_file fills it.
extern selector_colours selector_palette;

// Clears the viewport and paints every cell of the page that has an item.
void grid_draw_page(item_grid& grid, int16_t first);
// Brings the page up to date after first moved by one item, moving every
// line of the viewport and painting the uncovered row of cells.
void grid_scroll_one(item_grid& grid, int16_t first, int16_t cell);

// The records of dir_entries by item index.
void draw_file_item(item_grid& grid, int16_t first, int16_t cell);
void draw_file_item_highlighted(item_grid& grid, int16_t first, int16_t cell);
// Drive letters from A by item index.
void draw_drive_item(item_grid& grid, int16_t first, int16_t cell);
void draw_drive_item_highlighted(item_grid& grid, int16_t first, int16_t cell);

// Runs the keyboard loop on a painted page and returns the first key that
// is not a navigation key. The position lives in the record between calls.
uint16_t grid_run(item_grid& grid);
