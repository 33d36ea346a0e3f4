// The window stack. The top window owns the console's viewport, current
// attribute and cursor; closing a window gives back the screen beneath it
// and hands the console to the window below, or, for the last one, to the
// state from before the first window opened.
//
// win_open refuses (returns none, touching nothing) a corner off the
// screen, an inverted rectangle, and a framed window without an interior
// (fewer than three rows or columns); a missing title or footer counts as
// empty. A window reference that is not on the stack is only compared,
// never followed: close, raise and move then leave stack and screen as
// they were. win_move holds the new corner at row 1 and column 1 at least.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/con.h"

struct text_window {
    text_window* below;  // the window beneath; none for the bottom window
    text_window* above;  // the window above; none for the top window
    int16_t top;         // outer corners, frame included
    int16_t left;
    int16_t bottom;
    int16_t right;
    uint16_t frame_attr;  // frame, title and footer cells
    uint16_t text_attr;   // interior; the current attribute while on top
    uint16_t framed;      // 1 framed, 0 plain
    int16_t cursor_row;   // kept while another window is on top
    int16_t cursor_col;
    uint8_t* cells;  // save area: the cells beneath, or the window's own image while lifted
};

extern text_window* win_top;      // the current window; none when the stack is empty
extern uint8_t* win_scratch;      // 4000 bytes, allocated at the first open, never freed
extern con_state screen_state;    // console state from before the stack filled
extern uint8_t win_frame_chars[6];  // top-left, top-right, bottom-left, bottom-right, horizontal, vertical

text_window* win_open(int framed, int top, int bottom, int left, int right,
                      int text_attr, int frame_attr, const char* title, const char* footer);
void win_close(text_window* w);
void win_close_all();
text_window* win_raise(text_window* w);
void win_move(text_window* w, int new_top, int new_left);
void win_set_frame_chars(const uint8_t chars[6]);

// The allocator behind the scratch buffer and the window records; tests
// swap it to reach the out-of-memory paths. Returns none on failure; a
// block it gives is released with std::free.
using win_alloc_fn = void* (*)(std::size_t size);
extern win_alloc_fn win_alloc;
