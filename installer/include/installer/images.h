// Distribution file images: a whole product file held in memory, so that
// every file is read from the distribution disk before the first one is
// written. A block belongs to its image from load_file_image until
// store_file_image releases it. Both operations end the program on the
// failures they treat as fatal; main_window is then the only open window.
#pragma once

#include <cstddef>
#include <cstdint>

struct file_image {
    uint8_t* data;  // the file's bytes; none while empty
    uint16_t size;  // bytes in data, 1 to 65,535 once loaded
};

extern file_image exe_image;   // "pellimor.exe"
extern file_image data_image;  // "pellimor.sus"
extern file_image tool_image;  // "quorix.exe"

// Fills the image from the named file, taken from the current directory
// or else along PATH. Returns only with the whole file in memory.
void load_file_image(const char* name, file_image& image);

// Writes the image to a new (or emptied) file at path and releases its
// block. 1 when every byte reached the file, 0 otherwise. A path that
// cannot be opened ends the program.
uint16_t store_file_image(const char* path, file_image& image);

// The end of the program when a destination cannot be opened: the report,
// the destination as the user should see it, a key wait.
[[noreturn]] void image_destination_open_failure(const char* shown);
// The same end for a destination path too long to name in directory
// dir: the report says so, as no disk error is behind it.
[[noreturn]] void image_destination_too_long(const char* dir);

// The allocator behind the image blocks; tests swap it to reach the
// out-of-memory path. Returns none on failure.
using image_alloc_fn = void* (*)(std::size_t size);
extern image_alloc_fn image_alloc;
