// The file selection window, its painters and the browse. Every path
// operation here is bounded by the caller's 82-byte buffer: a move that
// would not fit is refused rather than cut, so the buffer always names a
// real directory.

#include "selector/select.h"

#include <cstdio>
#include <cstring>

#include "console/con.h"
#include "console/dos.h"
#include "selector/drive.h"
#include "textwin/keys.h"
#include "textwin/win.h"

selector_colours selector_palette = {7, 7, 7};

namespace {

inline constexpr uint8_t plain_directory = 0x10;  // the painters' directory: this bit and no other

// The file window while it is open, and its footer for the listing on show.
text_window* file_window = nullptr;
char file_footer[select_title_size];

const char* entry_name(const dir_entry& e)
{
    const char* slash = std::strrchr(e.path, '\\');
    return slash ? slash + 1 : e.path;
}

void paint_file(const item_grid& g, int32_t first, int16_t cell, bool highlighted)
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

// True when the directory dir, a backslash and wildcard fit a search path.
bool search_path_fits(const char* dir, const char* wildcard)
{
    return std::strlen(dir) + 1 + std::strlen(wildcard) < select_path_size;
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

// Lays footer over the window's bottom frame line, centred as win_open
// lays it, the spare cell on the right.
void show_footer(const text_window& w, const char* footer)
{
    uint8_t row[con_cols * 2];
    const int width = w.right - w.left + 1;
    const int length = static_cast<int>(std::strlen(footer));
    const int offset = (width - length) / 2;
    for (int i = 0; i < width; ++i) {
        const int at = i - offset;
        row[i * 2] = at >= 0 && at < length ? static_cast<uint8_t>(footer[at]) : win_frame_chars[4];
        row[i * 2 + 1] = static_cast<uint8_t>(w.frame_attr);
    }
    row[0] = win_frame_chars[2];
    row[(width - 1) * 2] = win_frame_chars[3];
    con_restore_rect(w.left, w.bottom, w.right, w.bottom, row);
}

// The painter after a refusal: the first key that follows puts the
// listing's footer back, then the normal painter takes over again.
void draw_file_item_after_note(item_grid& grid, int32_t first, int16_t cell)
{
    if (file_window) show_footer(*file_window, file_footer);
    grid.draw_item = draw_file_item;
    draw_file_item(grid, first, cell);
}

// True, with the refusal in the footer, when Enter on the highlighted
// entry would enter a subdirectory whose search path does not fit.
bool refuse_entering(item_grid& grid, const char* path)
{
    const dir_entry& e = dir_entries[grid.first_item + grid.cursor_cell];
    if (!(e.attrib & fs_attr_directory) || std::strcmp(entry_name(e), "..") == 0) return false;
    const char* slash = std::strrchr(path, '\\');
    const char* wildcard = slash ? slash + 1 : path;
    if (search_path_fits(e.path, wildcard)) return false;
    char footer[select_title_size];
    std::strcpy(footer, select_refused_note);
    std::strcat(footer, "|");
    std::strcat(footer, select_footer);
    if (file_window) show_footer(*file_window, footer);
    grid.draw_item = draw_file_item_after_note;
    return true;
}

}  // namespace

void draw_file_item(item_grid& grid, int32_t first, int16_t cell) { paint_file(grid, first, cell, false); }

void draw_file_item_highlighted(item_grid& grid, int32_t first, int16_t cell)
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

void select_make_footer(char* footer, int16_t cut, int32_t left_out)
{
    footer[0] = '\0';
    if (cut) std::strcpy(footer, select_cut_note);
    if (left_out > 0) {
        std::size_t length = std::strlen(footer);
        if (length > 0) footer[length++] = '|';
        std::snprintf(footer + length, select_title_size - length, " %ld%s", static_cast<long>(left_out),
                      select_left_out_note);
    }
    std::size_t length = std::strlen(footer);
    if (length == 0) {
        std::strcpy(footer, select_footer);
    } else if (length + 1 + std::strlen(select_footer) <= select_title_width) {
        footer[length] = '|';
        std::strcpy(footer + length + 1, select_footer);
    }
}

uint16_t select_file(dir_entry& chosen, char* path, scan_compare_fn compare, scan_filter_fn filter,
                     const selector_colours& colours)
{
    selector_palette = colours;
    int32_t count = scan_directory(path, compare, filter);
    if (!dir_entries || count == 0) return 0;

    item_grid grid = {};
    grid.count = count;
    grid.columns = 4;
    const int32_t rows = count / 4 + (count % 4 != 0 ? 1 : 0);
    grid.rows = static_cast<int16_t>(rows > 23 ? 23 : rows);
    grid.column_width = 20;
    grid.draw_page = grid_draw_page;
    grid.scroll_one = grid_scroll_one;
    grid.draw_item = draw_file_item;
    grid.draw_item_highlighted = draw_file_item_highlighted;

    char title[select_title_size];
    select_make_title(title, path);
    select_make_footer(file_footer, scan_cut, scan_left_out);
    text_window* w = win_open(1, 24 - grid.rows, 25, 1, 80, selector_palette.text_attr,
                              selector_palette.frame_attr, title, file_footer);
    file_window = w;
    grid_draw_page(grid, 0);
    uint16_t key;
    do {
        key = grid_run(grid);
        if (key == key_enter && refuse_entering(grid, path)) key = 0;
    } while (key != key_f1 && key != key_enter && key != key_esc);
    file_window = nullptr;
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
            if (!search_path_fits(path, wildcard)) {
                // select_file refuses these in its window; the buffer stays whole all the same.
                std::strcpy(path, shown);
            } else {
                const std::size_t length = std::strlen(path);
                path[length] = '\\';
                std::strcpy(path + length + 1, wildcard);
            }
        }
    }
}
