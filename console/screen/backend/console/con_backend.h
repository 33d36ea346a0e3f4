// The console model as its backends and tests see it: the cells and the
// cursor read back directly, the power-on state, and the backend that
// shows the model and supplies keys. Not part of the API that the window
// library and the programs use (con.h).
#pragma once

#include <cstdint>

#include "console/con.h"

// --- direct access to the model ---
struct con_cell {
    uint8_t ch;
    uint8_t attr;
};
con_cell con_cell_at(int col, int row);  // absolute, 1-based
const uint8_t* con_screen_bytes_ptr();   // 4000 bytes, row by row
bool con_cursor_hidden();
void con_cursor_screen_pos(int& col, int& row);  // absolute, 1-based

// Puts the model back to its power-on state: blank screen in attribute 7,
// viewport the whole screen, cursor at 1,1, attribute 7, visible cursor
// with start line 6 and end line 7.
void con_reset();

// --- backends ---
// The backend shows the model and supplies keys. present() brings the
// display up to date; read_key() blocks for one key in PC form.
struct con_backend {
    void (*present)();
    uint16_t (*read_key)();
};
void con_set_backend(const con_backend* backend);  // none: memory only
// A backend about to give con_key_mouse tells the model what happened
// first, and when (milliseconds, any clock that only moves on): the
// model finds the double clicks.
void con_mouse_arrived(const con_mouse& event, long long time_ms);
void con_present();  // brings the backend's display up to date
// Run before a rectangle of the screen is saved, which is how a window
// opens: from then on the program shows what it means the user to see,
// and the terminal backend waits there for a terminal that can show it. A
// program that only writes its text and ends never runs it. None: no hook.
void con_set_save_rect_hook(void (*hook)());

// Text written by the program's standard error report goes to the screen
// at the cursor when the error stream is the console's own terminal.
void con_write_stderr_text(const char* text);
