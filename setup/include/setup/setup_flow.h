// The setup program's own flow: the usage check, the selector on its own
// directory, the marker patch of the chosen file and the result line.
// Exit statuses: 0 on every path of a normal run; 1 when the chosen file
// cannot be opened for update, when the patched block could not be
// written back ("Not Successful"), or when the block is written but the
// file's stamp could not be given back (" Successful", then the report).
#pragma once

#include <cstddef>

#include "setup/patch.h"

// The search keys, in the program's own data ahead of its marker.
extern const marker_keys setup_marker_keys;

inline constexpr const char* setup_usage = "\r\n SETUP [-c] [-b]";
inline constexpr const char* setup_usage_arguments = "\r\n Must have one arguement";
inline constexpr const char* setup_write_failed_label = "\r\n Write Failed";
inline constexpr const char* setup_stamp_failed_label = "\r\n Stamp Not Restored";
inline constexpr int setup_write_failed_status = 1;

// The start search path (at least select_path_size bytes) from argument 0:
// its directory part and "*.*". An argument 0 without a backslash, or one
// whose directory would not fit, gives the current directory of the
// current drive instead, and failing that the drive's root.
void setup_start_path(char* path, const char* argv0);

// The entry, as dos_start runs it.
int setup_main(int argc, char** argv);
