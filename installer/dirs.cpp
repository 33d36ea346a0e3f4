// Install directory choice and destination paths.

#include "installer/dirs.h"

#include <cstdio>
#include <cstring>

#include "console/dos.h"
#include "console/fs.h"
#include "installer/screens.h"
#include "textwin.h"

path_dir_table path_dirs = {{}, 0, 0};

namespace {

bool is_white(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The length of dir once one trailing backslash is dropped.
std::size_t dir_length(const char* dir)
{
    std::size_t n = std::strlen(dir);
    if (n > 0 && dir[n - 1] == '\\') --n;
    return n;
}

// The listing: entry i at column i / 20 * 20 + 1, row i % 20 + 1 of the
// window, as " i directory".
constexpr int dir_rows = 20;

int listed_length(int i)
{
    return std::snprintf(nullptr, 0, " %d %s", i, path_dirs.entries[i].c_str());
}

// The entry whose text the window shows at a clicked cell: a later column
// writes over the end of a long entry before it, and what it leaves of
// that entry is still that entry's. -1 for a cell no entry's text covers.
int entry_clicked(const con_mouse& m)
{
    if (!con_mouse_is_click(m)) return -1;
    con_state view;
    con_get_state(view);
    if (m.col < view.left || m.col > view.right || m.row < view.top || m.row > view.bottom) return -1;
    const int col = m.col - view.left + 1;
    const int row = m.row - view.top + 1;
    if (row > dir_rows) return -1;
    int found = -1;
    for (int i = row - 1; i < path_dirs.count; i += dir_rows) {
        const int start = i / dir_rows * dir_rows + 1;
        if (start <= col && col < start + listed_length(i)) found = i;
    }
    return found;
}

// A click on an entry answers with its number.
bool answer_clicked_entry(const con_mouse& event, char* answer, int width)
{
    const int i = entry_clicked(event);
    if (i < 0) return false;
    std::snprintf(answer, static_cast<std::size_t>(width) + 1, "%d", i);
    return true;
}

}  // namespace

void dirs_split_path(const char* value, path_dir_table& table)
{
    table.count = 0;
    table.chosen = 0;
    if (!value) return;
    const char* p = value;
    while (*p && table.count < path_dirs_max) {
        std::size_t n = std::strcspn(p, ";");
        if (n > 0) table.entries[table.count++].assign(p, n);
        p += n;
        if (*p == ';') ++p;
    }
}

int16_t dirs_read_number(const char* text)
{
    const char* p = text;
    while (is_white(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Held at a bound far beyond any 16-bit value, so that a long run of
    // digits cannot overflow.
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 1000000) value = value * 10 + (*p - '0');
    return static_cast<int16_t>(negative ? -value : value);
}

bool dirs_dest_fits(const char* dir)
{
    return dir_length(dir) + 1 + install_name_max <= dest_path_size - 1;
}

int make_dest_path(const char* dir, const char* name)
{
    std::size_t n = dir_length(dir);
    std::size_t name_length = std::strlen(name);
    if (n + 1 + name_length > dest_path_size - 1) {
        dest_path[0] = '\0';
        return 0;
    }
    std::memmove(dest_path, dir, n);
    dest_path[n] = '\\';
    std::memcpy(dest_path + n + 1, name, name_length + 1);
    return 1;
}

const char* choose_install_dir(const char* batch_path)
{
    text_window* w = installer_open_dialog(dir_layout, attr_dir_frame);
    dirs_split_path(env_lookup("PATH"), path_dirs);
    for (int i = 0; i < path_dirs.count; ++i) {
        con_goto(i / 20 * 20 + 1, i % 20 + 1);
        con_printf(" %d %s", i, path_dirs.entries[i].c_str());
    }

    if (path_dirs.count == 0) {
        // The batch file's directory: C:\autoexec.bat gives C:, which
        // make_dest_path turns into the root of C.
        const char* cut = std::strrchr(batch_path, '\\');
        std::size_t n = cut ? static_cast<std::size_t>(cut - batch_path) : std::strlen(batch_path);
        path_dirs.entries[0].assign(batch_path, n);
        path_dirs.chosen = 0;
    } else if (path_dirs.count == 1) {
        path_dirs.chosen = 0;
    } else {
        for (;;) {
            con_goto(10, 21);
            con_write("Enter Directory Number - ");
            con_goto(35, 21);
            edit_pos = 0;
            con_set_attr(attr_panel);
            dest_path[0] = '\0';
            edit_mouse = answer_clicked_entry;
            const uint16_t ended_by = edit_field(dest_path, 3);
            edit_mouse = nullptr;
            if (ended_by == key_esc) {
                win_close_all();
                dos_exit(0);
            }
            int16_t number = dirs_read_number(dest_path);
            const char* why = dir_answer_not_acceptable;
            if (number >= 0 && number < path_dirs.count) {
                if (dirs_dest_fits(path_dirs.entries[number].c_str())) {
                    path_dirs.chosen = number;
                    break;
                }
                why = dir_answer_too_long;
            }
            // Padded to the longer answer, so that neither leaves a
            // tail of the other behind.
            con_goto(40, 21);
            con_printf("%-*s", static_cast<int>(dir_answer_width), why);
        }
    }
    win_close(w);
    return path_dirs.entries[path_dirs.chosen].c_str();
}
