// The file selection window, its painters and the browse. Every path
// operation here is bounded by the caller's 82-byte buffer: a move that
// would not fit is refused rather than cut, so the buffer always names a
// real directory.

#include "selector/select.h"

#include <cstring>

#include "console/con.h"
#include "console/dos.h"
#include "selector/drive.h"
#include "textwin/keys.h"
#include "textwin/win.h"

selector_colours selector_palette = {7, 7, 7};

namespace {

inline constexpr uint8_t plain_directory = 0x10;  // the painters' directory: this bit and no other

const char* entry_name(const dir_entry& e)
{
    const char* slash = std::strrchr(e.path, '\\');
    return slash ? slash + 1 : e.path;
}

void paint_file(const item_grid& g, int16_t first, int16_t cell, bool highlighted)
{
    const dir_entry& e = dir_entries[first + cell];
    const char* name = entry_name(e);
    grid_goto_cell(g, cell);
    fill_cells(static_cast<uint16_t>(std::strlen(name) + 1));
    if (highlighted) con_set_attr(selector_palette.highlight_attr);
    if (e.attrib == plain_directory)
        con_write(highlighted ? "-> \\" : "   \\");
    else
        con_write(" ");
    con_printf("%s ", name);
    if (highlighted) con_set_attr(selector_palette.text_attr);
}

// path with everything after its last backslash replaced by tail; false
// (path unchanged) when it holds no backslash or the result would not fit.
bool replace_after_last_backslash(char* path, const char* tail)
{
    char* slash = std::strrchr(path, '\\');
    if (!slash) return false;
    std::size_t keep = static_cast<std::size_t>(slash - path) + 1;
    std::size_t tail_length = std::strlen(tail);
    if (keep + tail_length >= select_path_size) return false;
    std::memcpy(path + keep, tail, tail_length + 1);
    return true;
}

}  // namespace

void draw_file_item(item_grid& grid, int16_t first, int16_t cell) { paint_file(grid, first, cell, false); }

void draw_file_item_highlighted(item_grid& grid, int16_t first, int16_t cell)
{
    paint_file(grid, first, cell, true);
}

void select_make_title(char* title, const char* path)
{
    const std::size_t fixed = 1 + std::strlen(select_title_tail);
    const std::size_t room = select_title_width - fixed;  // for the path
    std::size_t length = std::strlen(path);
    std::strcpy(title, " ");
    if (length <= room) {
        std::strcat(title, path);
    } else {
        std::strcat(title, "...");
        std::strcat(title, path + length - (room - 3));
    }
    std::strcat(title, select_title_tail);
}

uint16_t select_file(dir_entry& chosen, char* path, scan_compare_fn compare, scan_filter_fn filter,
                     const selector_colours& colours)
{
    selector_palette = colours;
    int16_t count = scan_directory(path, compare, filter);
    if (!dir_entries || count == 0) return 0;

    item_grid grid = {};
    grid.count = count;
    grid.columns = 4;
    grid.rows = static_cast<int16_t>(count / 4 + (count % 4 != 0 ? 1 : 0));
    if (grid.rows > 23) grid.rows = 23;
    grid.column_width = 20;
    grid.draw_page = grid_draw_page;
    grid.scroll_one = grid_scroll_one;
    grid.draw_item = draw_file_item;
    grid.draw_item_highlighted = draw_file_item_highlighted;

    char title[select_title_size];
    select_make_title(title, path);
    text_window* w = win_open(1, 24 - grid.rows, 25, 1, 80, selector_palette.text_attr,
                              selector_palette.frame_attr, title, select_footer);
    grid_draw_page(grid, 0);
    uint16_t key;
    do {
        key = grid_run(grid);
    } while (key != key_f1 && key != key_enter && key != key_esc);
    win_close(w);

    if (key == key_enter) {
        const dir_entry& e = dir_entries[grid.first_item + grid.cursor_cell];
        // Records hold at most 80 characters, so both copies fit.
        std::strcpy(path, e.path);
        std::memcpy(chosen.path, e.path, sizeof chosen.path);
        chosen.attrib = e.attrib;
    }
    scan_release();
    return key;
}

uint16_t browse_for_file(char* path, scan_compare_fn compare, scan_filter_fn filter,
                         const selector_colours& colours)
{
    const char* slash = std::strrchr(path, '\\');
    if (!slash) return 0;
    if (std::strlen(slash + 1) >= select_wildcard_size) return 0;
    char wildcard[select_wildcard_size];
    std::strcpy(wildcard, slash + 1);

    dir_entry chosen = {};
    for (;;) {
        char shown[select_path_size];  // the search path on show, for a walk that is refused
        std::strcpy(shown, path);
        uint16_t key = select_file(chosen, path, compare, filter, colours);
        if (key == key_f1) {
            choose_drive(path, wildcard);
            continue;
        }
        if (key == 0) return 0;
        if (key == key_esc) return key_esc;
        if (!(chosen.attrib & fs_attr_directory)) return key_enter;

        const char* name = std::strrchr(path, '\\');
        if (name && std::strcmp(name, "\\..") == 0) {
            // The parent: drop "\..", then the directory's own name.
            *std::strrchr(path, '\\') = '\0';
            if (!replace_after_last_backslash(path, wildcard)) dos_exit(0);
        } else {
            std::size_t length = std::strlen(path);
            if (length + 1 + std::strlen(wildcard) >= select_path_size) {
                std::strcpy(path, shown);
            } else {
                path[length] = '\\';
                std::strcpy(path + length + 1, wildcard);
            }
        }
    }
}
