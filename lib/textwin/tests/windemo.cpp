// A demonstration of the window library on the real terminal, which the
// tmux tests read back:
//   window one    rows 2-12, columns 3-40, title " One ", footer " first "
//   window two    rows 6-16, columns 20-60, title " Two "
//   window three  rows 10-20, columns 35-75, title " Three ", on top, with
//                 "Name:" and a 20-cell field (attribute 0x4F) after it
// Enter shows "typed: <text>" two rows below the field and edits again;
// Esc closes every window and ends with status 0.

#include <cstdint>

#include "console/con.h"
#include "console/dos.h"
#include "textwin.h"

namespace {

int windemo_main(int, char**)
{
    con_set_attr(0x07);
    con_clear();
    win_open(1, 2, 12, 3, 40, 0x1F, 0x1E, " One ", " first ");
    con_write("window one");
    win_open(1, 6, 16, 20, 60, 0x2F, 0x2E, " Two ", "");
    con_write("window two");
    win_open(1, 10, 20, 35, 75, 0x3F, 0x3E, " Three ", "");
    con_write("window three\r\n Name: ");
    const int field_col = con_cursor_col();
    const int field_row = con_cursor_row();

    char name[21] = "";
    edit_upper = 0;
    for (;;) {
        con_goto(field_col, field_row);
        con_set_attr(0x4F);
        uint16_t key = edit_field(name, 20);
        con_set_attr(0x3F);
        if (key == key_esc) break;
        if (key == key_enter) {
            con_goto(2, field_row + 2);
            con_printf("typed: %-20s", name);
        }
    }
    win_close_all();
    cursor_show();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return dos_start(argc, argv, windemo_main); }
