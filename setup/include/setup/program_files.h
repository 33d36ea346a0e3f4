// What setup offers in the file selector and in which order: program
// files only, subdirectories first.
#pragma once

#include <cstdint>

#include "console/fs.h"
#include "selector/scan.h"
#include "selector/select.h"
#include "textwin/mode.h"

// 1 for a name holding ".EXE" or ".COM" that is neither read-only, hidden
// nor system and does not hold "SETUP.EXE"; 0 otherwise. Case-sensitive
// substring tests on the 8.3 name as the search reports it.
int16_t program_file_filter(const find_record& record);

// Entries whose attribute is exactly 0x10 first, then by path, byte by
// byte as unsigned values, a prefix first.
int16_t dirs_first_compare(const dir_entry& a, const dir_entry& b);

// The selector's attributes for the mode.
selector_colours setup_colours(display_mode mode);
