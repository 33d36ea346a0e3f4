// The installer's screens and the state its phases share: the four screen
// attributes, the three windows, the main window's handle and the
// destination path buffer. Every position a phase names is relative to
// the interior of the window on top.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textwin.h"

extern uint16_t attr_main;        // text of the main window
extern uint16_t attr_panel;       // main window's frame; text of both dialogs; both input fields
extern uint16_t attr_boot_frame;  // frame of the boot-drive window
extern uint16_t attr_dir_frame;   // frame of the directory window

extern text_window* main_window;  // none until open_main_window

// 81 characters and the terminator: the answer field of the directory
// prompt, then each destination path in turn.
inline constexpr std::size_t dest_path_size = 82;
extern char dest_path[dest_path_size];

// The window table: outer corners on the screen.
struct window_layout {
    int top, bottom, left, right;
    const char* title;
};
inline constexpr window_layout main_layout = {1, 25, 1, 80, " Tessaline v3.0"};
inline constexpr window_layout boot_layout = {10, 20, 10, 70, " Specify Boot Drive "};
inline constexpr window_layout dir_layout = {2, 24, 2, 79, " Specify Directory"};
inline constexpr const char* main_footer = " Press <ESC> to abort";
// Footer of both dialogs.
inline constexpr const char* maker_notice = " (c) Morvel Software ";

// Colour values for display_colour, monochrome values for anything else.
void installer_colours(display_mode mode);
void open_main_window();
// Opens one of the two dialogs (boot_layout or dir_layout) in attr_panel
// with the given frame attribute and the maker's notice.
text_window* installer_open_dialog(const window_layout& layout, int frame_attr);
