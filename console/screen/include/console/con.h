// The text console: an 80x25 screen of cells (character byte in code page
// 437, attribute byte), one output viewport, a current attribute and one
// cursor. Viewport corners and rectangles are absolute 1-based screen
// positions; cursor positions are relative to the viewport.
//
// The model lives in memory; a backend (the terminal, or a key script for
// tests; see con_backend.h, which only the platform and tests see) shows
// it and feeds keys. Callers never ask for a position outside the screen
// or the viewport; the model clips anything that would fall outside rather
// than touch memory it does not own.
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
// Waits for a key, or a click of any button on the screen; the rest of the
// mouse's events (releases, the wheel, a click beyond the screen, the
// second press of a double click, whose first press was the click) are not
// keys.
void con_wait_key();
uint16_t con_read_key_code();  // high byte scan code, low byte character

// --- the mouse ---
// A mouse event comes among the keys, in the order it happened, as this
// code: no key of the PC keyboard has scan code 0xFF. con_mouse_event then
// says what it was. A reader that has no use for it reads on.
inline constexpr uint16_t con_key_mouse = 0xFF00;

enum class con_mouse_action : uint8_t { none, press, release, wheel_up, wheel_down };
inline constexpr uint8_t con_mouse_left = 0;
inline constexpr uint8_t con_mouse_middle = 1;
inline constexpr uint8_t con_mouse_right = 2;
inline constexpr uint8_t con_mouse_unknown = 3;  // a release that does not say which button
// Modifier bits. Shift never comes: Shift with the mouse is the
// terminal's own (selecting text).
inline constexpr uint8_t con_mouse_alt = 1;
inline constexpr uint8_t con_mouse_ctrl = 2;

struct con_mouse {
    con_mouse_action action;
    uint8_t button;     // press and release; con_mouse_left for the wheel
    uint8_t modifiers;  // con_mouse_alt | con_mouse_ctrl
    int16_t col, row;   // the screen cell, absolute, 1-based; may lie beyond the screen
    bool double_click;  // a press of the same button on the same cell soon after the one before
};
// How soon a second press is a double click.
inline constexpr int con_double_click_ms = 400;

// The event behind the last con_key_mouse read; action none when there
// was none.
void con_mouse_event(con_mouse& event);
// A press of the left button without Alt or Ctrl on a cell of the screen.
bool con_mouse_is_click(const con_mouse& event);

// --- cursor shape: bit 0x20 of the start line hides the cursor ---
void con_get_cursor_shape(uint8_t& start_line, uint8_t& end_line);
void con_set_cursor_shape(uint8_t start_line, uint8_t end_line);
