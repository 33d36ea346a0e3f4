// The memory backend: the screen stays in the model (read back through
// con_backend.h), keys come from a script. Reading a key past the end of the script calls the exhausted
// hook, which must not return (the default prints a message and aborts, so
// a test that waits for a key it never scripted fails at once instead of
// hanging).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "console/con_backend.h"

// Resets the model and makes the memory backend current with this script.
void con_memory_start(std::initializer_list<uint16_t> keys = {});
void con_memory_push_key(uint16_t key);  // appended to the script
void con_memory_push_keys(std::initializer_list<uint16_t> keys);
std::size_t con_memory_keys_left();
int con_memory_presents();  // how many times the display was brought up to date

using con_memory_exhausted_fn = void (*)();
void con_memory_set_exhausted_hook(con_memory_exhausted_fn hook);
