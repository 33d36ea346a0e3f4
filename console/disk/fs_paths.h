// DOS paths: resolution on a drive, and the full paths shown for them.
#pragma once

#include "fs_drive.h"

#include <string>
#include <vector>

// Resolves a DOS path; an fs_error_code (fs_ok on success), also set as
// the last error on failure. A missing last component is no error:
// r.exists stays false and r.name holds the drive's spelling for the new
// name the caller gives (fs_resolve.cpp).
int fs_resolve(const char* path, fs_resolved& r);
// The DOS full path of a directory of drive: "C:\" and its names
// upper-cased.
std::string fs_dos_dir_text(int drive, const std::vector<std::string>& dirs);
// Copies text with its end into out (size bytes); false when it does not fit.
bool fs_copy_out(const std::string& text, char* out, std::size_t size);
