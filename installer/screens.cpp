// The installer-wide state and its windows.

#include "installer/screens.h"

// Until installer_colours runs, these hold the monochrome set.
uint16_t attr_main = 0x07;
uint16_t attr_panel = 0x07;
uint16_t attr_boot_frame = 0x04;
uint16_t attr_dir_frame = 0x03;

text_window* main_window = nullptr;
char dest_path[dest_path_size];

void installer_colours(display_mode mode)
{
    bool colour = mode == display_colour;
    // The high digit is the background, the low one the text: 0x17 is light grey on blue, and 0x71
    // swaps the two.
    attr_main = colour ? 0x17 : 0x07;
    attr_panel = colour ? 0x71 : 0x07;
    // The dialog frames look the same on both kinds of screen.
    attr_boot_frame = 0x04;
    attr_dir_frame = 0x03;
}

void open_main_window()
{
    // The attributes are read here, so installer_colours has to run first.
    main_window = win_open(1, main_layout.top, main_layout.bottom, main_layout.left, main_layout.right,
                           attr_main, attr_panel, main_layout.title, main_footer);
}

text_window* installer_open_dialog(const window_layout& layout, int frame_attr)
{
    return win_open(1, layout.top, layout.bottom, layout.left, layout.right, attr_panel, frame_attr,
                    layout.title, maker_notice);
}
