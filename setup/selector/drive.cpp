// The drive chooser and its painters. Its page has one or two cells more
// than there are drives, so it never scrolls and needs no scroll_one.

#include "selector/drive.h"

#include <cstring>

#include "console/con.h"
#include "console/fs.h"
#include "selector/grid.h"
#include "selector/select.h"
#include "textwin/keys.h"
#include "textwin/win.h"

namespace {

void paint_drive(const item_grid& g, int32_t first, int16_t cell, bool highlighted)
{
    grid_goto_cell(g, cell);
    fill_cells(4);
    if (highlighted) con_set_attr(selector_palette.highlight_attr);
    con_printf(highlighted ? "-> %c " : "   %c ", 'A' + first + cell);
    if (highlighted) con_set_attr(selector_palette.text_attr);
}

}  // namespace

void draw_drive_item(item_grid& grid, int32_t first, int16_t cell) { paint_drive(grid, first, cell, false); }

void draw_drive_item_highlighted(item_grid& grid, int32_t first, int16_t cell)
{
    paint_drive(grid, first, cell, true);
}

void choose_drive(char* path, const char* wildcard)
{
    // Selecting the current drive again is how the number of drives is learnt.
    int drives = fs_select_drive(fs_current_drive());

    item_grid grid = {};
    grid.count = drives;
    grid.columns = 2;
    grid.rows = static_cast<int16_t>(drives / 2 + 1);
    grid.column_width = 10;
    grid.draw_page = grid_draw_page;
    grid.scroll_one = nullptr;
    grid.draw_item = draw_drive_item;
    grid.draw_item_highlighted = draw_drive_item_highlighted;

    text_window* w = win_open(1, 5, grid.rows + 6, 5, 22, selector_palette.text_attr,
                              selector_palette.frame_attr, drive_title, drive_footer);
    grid_draw_page(grid, 0);
    uint16_t key;
    do {
        key = grid_run(grid);
    } while (key != key_enter && key != key_esc);
    win_close(w);

    if (key == key_enter) {
        std::strcpy(path, "A:\\");
        std::strcat(path, wildcard);
        path[0] = static_cast<char>('A' + grid.first_item + grid.cursor_cell);
    }
}
