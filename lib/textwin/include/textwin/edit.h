// The one-line field editor. The caller puts the cursor on the field's
// first cell and sets its attribute; the buffer holds at least width + 1
// bytes. The modes and the cursor index carry over from call to call.
// A width below 1 (or no buffer) leaves nothing to edit: no key is read,
// nothing is touched, and the result is Enter.
#pragma once

#include <cstdint>

extern int16_t edit_insert;   // non-zero: insert mode (Ins toggles it)
extern int16_t edit_upper;    // non-zero: typed a-z become upper case
extern int16_t edit_numeric;  // non-zero: only "0123456789+-." are taken
extern int16_t edit_pos;      // cursor index; -1 or width after an edit that left the field

// Returns the key code that ended the edit.
uint16_t edit_field(char* buffer, int16_t width);

// What a field does with the mouse: none (the default) ignores it.
// Otherwise, given an event, the function may write an answer of at most
// width characters into answer (width + 1 bytes) and return true: the
// field then holds that answer as if it had been typed into the empty
// field, and the edit ends with Enter. False: the event is ignored.
struct con_mouse;
using edit_mouse_fn = bool (*)(const con_mouse& event, char* answer, int width);
extern edit_mouse_fn edit_mouse;
