// The text console: an 80x25 screen of cells (character byte in code page
// 437, attribute byte), one output viewport, a current attribute and one
// cursor. Viewport corners and rectangles are absolute 1-based screen
// positions; cursor positions are relative to the viewport.
//
// The model lives in memory; a backend (the terminal, or a key script for
// tests) shows it and feeds keys. Callers never ask for a position outside
// the screen or the viewport; the model clips anything that would fall
// outside rather than touch memory it does not own.
#pragma once

#include <cstdint>

inline constexpr int con_cols = 80;
inline constexpr int con_rows = 25;
inline constexpr int con_screen_bytes = con_cols * con_rows * 2;  // 4000

// What con_get_state reports.
struct con_state {
    int16_t left, top, right, bottom;  // viewport corners, absolute
    uint8_t attr;                      // current attribute
    int16_t cursor_col, cursor_row;    // cursor, relative to the viewport
};

// --- viewport, cursor, attribute ---
void con_set_viewport(int left, int top, int right, int bottom);
void con_clear();
void con_goto(int col, int row);
int con_cursor_col();
int con_cursor_row();
void con_set_attr(int attr);
void con_get_state(con_state& state);

// --- output at the cursor ---
void con_write(const char* text);
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_putc(int ch);
void con_fill_at_cursor(int ch, int attr, int count);
void con_insert_line();

// --- rectangles, two bytes a cell, rows from the top; viewport ignored ---
void con_save_rect(int left, int top, int right, int bottom, void* memory);
void con_restore_rect(int left, int top, int right, int bottom, const void* memory);

// --- keys ---
void con_wait_key();
uint16_t con_read_key_code();  // high byte scan code, low byte character

// --- cursor shape: bit 0x20 of the start line hides the cursor ---
void con_get_cursor_shape(uint8_t& start_line, uint8_t& end_line);
void con_set_cursor_shape(uint8_t start_line, uint8_t end_line);

// --- direct access to the model, for backends and tests ---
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
void con_present();  // brings the backend's display up to date
// Run before a rectangle of the screen is saved, which is how a window
// opens: from then on the program shows what it means the user to see,
// and the terminal backend waits there for a terminal that can show it. A
// program that only writes its text and ends never runs it. None: no hook.
void con_set_save_rect_hook(void (*hook)());

// Text written by the program's standard error report goes to the screen
// at the cursor when the error stream is the console's own terminal.
void con_write_stderr_text(const char* text);
