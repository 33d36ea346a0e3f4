// The mouse on the item grid. Only what the page shows can be clicked:
// a cell of the viewport that holds an item, each item the whole width of
// its column; the frames, empty cells and whatever lies beyond the screen
// do nothing.

#include "grid_mouse.h"

#include "console/con.h"
#include "textwin/keys.h"

namespace {

// The last press acted as Enter: the page it was on has gone.
bool last_press_entered = false;

// The page cell of the item under col, row (screen cells), or -1.
int cell_under(const item_grid& g, int first, int col, int row)
{
    con_state view;
    con_get_state(view);
    if (col < view.left || col > view.right || row < view.top || row > view.bottom) return -1;
    if (g.rows < 1 || g.column_width < 1) return -1;
    const int column = (col - view.left) / g.column_width;
    const int line = row - view.top;
    if (column >= g.columns || line >= g.rows) return -1;
    const int cell = column * g.rows + line;
    return first + cell < g.count ? cell : -1;
}

}  // namespace

uint16_t grid_mouse_key(const item_grid& grid, int first, int& cell)
{
    con_mouse m;
    con_mouse_event(m);
    const bool on_screen = m.col >= 1 && m.col <= con_cols && m.row >= 1 && m.row <= con_rows;
    if (m.modifiers != 0 || !on_screen) return key_mouse;
    if (m.action == con_mouse_action::wheel_up) return key_up;
    if (m.action == con_mouse_action::wheel_down) return key_down;
    if (!con_mouse_is_click(m)) return key_mouse;

    const bool after_enter = last_press_entered;
    last_press_entered = false;
    if (m.double_click && after_enter) return key_mouse;
    const int hit = cell_under(grid, first, m.col, m.row);
    if (hit < 0) return key_mouse;
    if (hit == cell) {
        last_press_entered = true;
        return key_enter;
    }
    cell = hit;
    return key_mouse;
}
