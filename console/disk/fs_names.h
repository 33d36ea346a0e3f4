// DOS names (code page 437, 8.3) and host names (UTF-8) (fs_names.cpp).
#pragma once

#include "console/fs_testing.h"  // fs_dos_name_of_host, fs_upper_text

#include <string>

// Upper case of a code page 437 byte.
char fs_upper(char c);
// A DOS name (code page 437) in the 8.3 form.
bool fs_valid_83(const std::string& name);
// The host spelling (UTF-8) for a DOS name that the program gives.
std::string fs_host_name_of_dos(const std::string& dos);
