// The file selection window and the browse over directories and drives.
// The caller's path buffer always holds the search path of the directory
// on show (a directory part ending in a backslash, then the wildcard), and
// the chosen file's full path once one is chosen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "selector/grid.h"
#include "selector/scan.h"

inline constexpr std::size_t select_path_size = 82;      // the caller's path buffer: at most 81 characters
inline constexpr std::size_t select_wildcard_size = 14;  // the wildcard kept for the browse: at most 13
inline constexpr std::size_t select_title_size = 82;
// The file window spans the screen's 80 columns: its title fits between
// the two corners.
inline constexpr std::size_t select_title_width = 78;
inline constexpr const char* select_title_tail = " : Select a File ";
inline constexpr const char* select_footer = " < F1 > Change Disks | < ESC > to abort ";
// What the window could not do, said in its footer ahead of the keys: a
// listing cut short when memory ran out, entries left out because their
// full path would pass 80 characters (behind their number), and, until
// the next key, a directory not entered because its search path would
// not fit.
inline constexpr const char* select_cut_note = " Memory Error -- List Incomplete ";
inline constexpr const char* select_left_out_note = " Not Listed -- Path Too Long ";
inline constexpr const char* select_refused_note = " Can Not Enter -- Path Too Long ";

// The selector's three attributes, in this order. setup fills them for its
// display mode; both windows and their painters use them.
struct selector_colours {
    uint16_t text_attr;       // window interiors and items in the normal look
    uint16_t frame_attr;      // frames, titles and footers
    uint16_t highlight_attr;  // the highlighted item
};
// The copy the painters and the drive chooser use; select_file fills it.
extern selector_colours selector_palette;

// The file window's painters: the records of dir_entries by item index.
void draw_file_item(item_grid& grid, int32_t first, int16_t cell);
void draw_file_item_highlighted(item_grid& grid, int32_t first, int16_t cell);

// One window over the directory of path: 13 (Enter; chosen and path hold
// the record), 27 (Esc), 0x3B00 (F1), or 0 when nothing was collected (no
// window was opened). Copies colours into selector_palette first. Enter on
// a subdirectory whose search path, with the wildcard of path, would pass
// 81 characters is refused in the window, which stays as it was.
uint16_t select_file(dir_entry& chosen, char* path, scan_compare_fn compare, scan_filter_fn filter,
                     const selector_colours& colours);

// Browses from the search path in path (select_path_size bytes): 13 with
// a file's full path in path, 27 on Esc, 0 when the path holds no
// backslash, its wildcard is longer than 13 characters, or a directory to
// show had nothing in it. A subdirectory whose search path would pass 81
// characters is not entered: the window says so and keeps its place.
uint16_t browse_for_file(char* path, scan_compare_fn compare, scan_filter_fn filter,
                         const selector_colours& colours);

// The title for a search path: " PATH : Select a File ", at most
// select_title_width characters. A longer path keeps its tail behind
// "...", so that the window's corners and the title's end stay whole.
void select_make_title(char* title, const char* path);
// The footer (select_title_size bytes) for what the last scan could not
// list: its notes, then select_footer, joined by "|"; select_footer is
// left out when it would not fit between the corners, and stands alone
// when the scan listed everything.
void select_make_footer(char* footer, int16_t cut, int32_t left_out);
