// The drive chooser: the drive letters from A in a small window of two
// columns; Enter puts the root search path of the chosen drive, with the
// browse's wildcard, into the path buffer. The current drive never changes.
#pragma once

inline constexpr const char* drive_title = " DRIVE ";
inline constexpr const char* drive_footer = " < ESC > abort ";

// path holds at least 3 + strlen(wildcard) + 1 bytes; on Esc it is left as it was.
void choose_drive(char* path, const char* wildcard);
