// Keys and the hardware cursor. Key codes keep the character alone when
// the key has one, so callers compare with plain characters; only keys
// without one keep their scan code.

#include "textwin/keys.h"

#include "console/con.h"

uint16_t read_key()
{
    const uint16_t code = con_read_key_code();
    const uint16_t ch = code & 0xFF;
    return ch != 0 ? ch : code;
}

// Hiding and showing touch only the hide bit, so the cursor's size
// survives; neither is counted.
void cursor_hide()
{
    uint8_t start = 0, end = 0;
    con_get_cursor_shape(start, end);
    con_set_cursor_shape(static_cast<uint8_t>(start | 0x20), end);
}

void cursor_show()
{
    uint8_t start = 0, end = 0;
    con_get_cursor_shape(start, end);
    con_set_cursor_shape(static_cast<uint8_t>(start & 0xDF), end);
}

void fill_cells(uint16_t count)
{
    con_state state;
    con_get_state(state);
    con_fill_at_cursor(' ', state.attr, count);
}
