// The memory backend: the screen stays in the model (read back through
// con_backend.h), keys come from a script. Reading a key past the end of the script calls the exhausted
// hook, which must not return (the default prints a message and aborts, so
// a test that waits for a key it never scripted fails at once instead of
// hanging).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/con_backend.h"

// Resets the model and makes the memory backend current with this script
// (and with no snapshots kept).
void con_memory_start(std::initializer_list<uint16_t> keys = {});
// Makes the memory backend current with this script, the screen as it is;
// with snapshots on, the screen as it stands is kept each time a key is
// read (before the script is looked at), and the ones kept so far go.
void con_memory_script(const std::vector<uint16_t>& keys, bool snapshots = false);
void con_memory_push_key(uint16_t key);  // appended to the script
void con_memory_push_keys(std::initializer_list<uint16_t> keys);
// A mouse event appended to the script: read as con_key_mouse, at time_ms
// on the clock the model finds double clicks by.
void con_memory_push_mouse(con_mouse_action action, int col, int row, long long time_ms,
                           uint8_t button = con_mouse_left, uint8_t modifiers = 0);
std::size_t con_memory_keys_left();
// One snapshot: the screen (con_screen_bytes bytes, as con_screen_bytes_ptr
// gives it) and whether the cursor was hidden.
struct con_memory_snapshot {
    std::string cells;
    bool cursor_hidden;
};
const std::vector<con_memory_snapshot>& con_memory_snapshots();
int con_memory_presents();  // how many times the display was brought up to date

using con_memory_exhausted_fn = void (*)();
void con_memory_set_exhausted_hook(con_memory_exhausted_fn hook);
