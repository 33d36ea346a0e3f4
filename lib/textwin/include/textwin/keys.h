// Keys as 16-bit codes, the hardware cursor, and blank cells at the cursor.
#pragma once

#include <cstdint>

// Key codes: a key with a character gives that character alone; a key
// without one gives its scan code times 256.
inline constexpr uint16_t key_backspace = 8;
inline constexpr uint16_t key_tab = 9;
inline constexpr uint16_t key_enter = 13;
inline constexpr uint16_t key_esc = 27;
inline constexpr uint16_t key_space = 32;
inline constexpr uint16_t key_shift_tab = 0x0F00;
inline constexpr uint16_t key_f1 = 0x3B00;
inline constexpr uint16_t key_home = 0x4700;
inline constexpr uint16_t key_up = 0x4800;
inline constexpr uint16_t key_pgup = 0x4900;
inline constexpr uint16_t key_left = 0x4B00;
inline constexpr uint16_t key_right = 0x4D00;
inline constexpr uint16_t key_end = 0x4F00;
inline constexpr uint16_t key_down = 0x5000;
inline constexpr uint16_t key_pgdn = 0x5100;
inline constexpr uint16_t key_ins = 0x5200;
inline constexpr uint16_t key_del = 0x5300;
// A mouse event (con_mouse_event says which): no key of the keyboard.
inline constexpr uint16_t key_mouse = 0xFF00;

uint16_t read_key();
void cursor_hide();
void cursor_show();
void fill_cells(uint16_t count);  // count blanks in the current attribute; cursor stays
