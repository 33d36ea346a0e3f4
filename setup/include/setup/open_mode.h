// Opening a stream by mode string in one call: an optional lookup along
// PATH, creation when nothing could be opened, the trailing Ctrl-Z of a
// text update file stripped, and a fatal report when no stream results.
#pragma once

#include <cstdint>

#include "console/fs.h"

// 1 "wt" "w+t" "wb" "w+b": opened as named; 2 "rt" "rb": no creation;
// 3 "r+b" "a+b": created with "w+b"; 4 "r+t" "a+t": trailing Ctrl-Z
// stripped, created with "w+t"; 0 any other string: nothing is opened.
// Whole strings, case-sensitive.
int16_t classify_mode(const char* mode);

inline constexpr const char* open_fatal_label = "\r\n File Not Available";

// The stream, or none. With fatal set a failure is reported with
// open_fatal_label, every stream is flushed and closed and the program
// ends with status 1, so only a stream comes back.
fs_file* open_by_mode(const char* name, const char* mode, int16_t search_path, int16_t create_if_missing,
                      int16_t fatal);
