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
void con_wait_key();
uint16_t con_read_key_code();  // high byte scan code, low byte character

// --- cursor shape: bit 0x20 of the start line hides the cursor ---
void con_get_cursor_shape(uint8_t& start_line, uint8_t& end_line);
void con_set_cursor_shape(uint8_t start_line, uint8_t end_line);
