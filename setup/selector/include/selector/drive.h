// The drive chooser: the drive letters from A in a small window of two
// columns; Enter puts the root search path of the chosen drive, with the
// browse's wildcard, into the path buffer. The current drive never changes.
#pragma once

#include <cstdint>

struct item_grid;

inline constexpr const char* drive_title = " DRIVE ";
inline constexpr const char* drive_footer = " < ESC > abort ";

// path holds at least 3 + strlen(wildcard) + 1 bytes; on Esc it is left as it was.
void choose_drive(char* path, const char* wildcard);

// The chooser's painters: drive letters from A by item index.
void draw_drive_item(item_grid& grid, int32_t first, int16_t cell);
void draw_drive_item_highlighted(item_grid& grid, int32_t first, int16_t cell);
