// DOS names (code page 437, 8.3) and host names (UTF-8) (fs_names.cpp).
#pragma once

#include "console/fs_testing.h"  // fs_dos_name_of_host, fs_upper_text

#include <string>

// fs_dos_key_of_host for a name whose first 16 bytes can be read from
// first (a copy of them, or the name itself in a buffer that goes on).
bool fs_dos_key_of_padded(const char* first, const char* host, char key[12], uint16_t& case_order);
// Upper case of a code page 437 byte.
char fs_upper(char c);
// A DOS name (code page 437) in the 8.3 form.
bool fs_valid_83(const std::string& name);
// The host spelling (UTF-8) for a DOS name that the program gives.
std::string fs_host_name_of_dos(const std::string& dos);
