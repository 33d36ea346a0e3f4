// The window stack. Every exchange of a window with the screen goes
// through win_swap and the one scratch buffer, so no exchange allocates;
// a window that is lifted holds its own image in its save area, a window
// that is shown holds the cells beneath it.
//
// A window reference from outside is only ever compared with the windows
// found by walking down from win_top; it is read or written only once it
// has been found there, so a stale or foreign reference costs nothing but
// the walk.

#include "textwin/win.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "console/dos.h"

text_window* win_top = nullptr;
uint8_t* win_scratch = nullptr;
con_state screen_state{};
uint8_t win_frame_chars[6] = {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
win_alloc_fn win_alloc = std::malloc;

namespace {

enum frame_char { frame_top_left, frame_top_right, frame_bottom_left, frame_bottom_right, frame_horizontal, frame_vertical };

int inset_of(const text_window& w) { return w.framed & 1; }

// The bytes of a rectangle's cells, characters and attributes.
std::size_t rect_bytes(int top, int bottom, int left, int right)
{
    return static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1) * 2;
}

std::size_t save_area_bytes(const text_window& w) { return rect_bytes(w.top, w.bottom, w.left, w.right); }

void set_rect(text_window& w, int top, int left, int bottom, int right)
{
    w.top = static_cast<int16_t>(top);
    w.left = static_cast<int16_t>(left);
    w.bottom = static_cast<int16_t>(bottom);
    w.right = static_cast<int16_t>(right);
}

// Length of text cut to at most limit characters; never reads past the cut.
int cut_length(const char* text, int limit)
{
    int n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

// Lays one frame row into the row buffer: the horizontal line, the text
// centred over it (a spare cell goes to the right), then the corners,
// which cover the text's outer characters when it fills the row.
void lay_frame_row(uint8_t* row, int width, const char* text, uint8_t first, uint8_t last)
{
    for (int i = 0; i < width; ++i) row[i * 2] = win_frame_chars[frame_horizontal];
    int length = cut_length(text, width);
    int offset = (width - length) / 2;
    for (int i = 0; i < length; ++i) row[(offset + i) * 2] = static_cast<uint8_t>(text[i]);
    row[0] = first;
    row[(width - 1) * 2] = last;
}

void win_draw_frame(int framed, int top, int bottom, int left, int right, int text_attr, int frame_attr,
                    const char* title, const char* footer)
{
    uint8_t row[con_cols * 2];
    std::memset(row, static_cast<uint8_t>(frame_attr), sizeof row);
    con_set_attr(text_attr);
    const int inset = framed & 1;
    if (inset) {
        const int width = right - left + 1;
        lay_frame_row(row, width, title, win_frame_chars[frame_top_left], win_frame_chars[frame_top_right]);
        con_restore_rect(left, top, right, top, row);
        lay_frame_row(row, width, footer, win_frame_chars[frame_bottom_left], win_frame_chars[frame_bottom_right]);
        con_restore_rect(left, bottom, right, bottom, row);
        for (int i = 0; i < bottom - top - 1; ++i) row[i * 2] = win_frame_chars[frame_vertical];
        con_restore_rect(left, top + 1, left, bottom - 1, row);
        con_restore_rect(right, top + 1, right, bottom - 1, row);
    }
    con_set_viewport(left + inset, top + inset, right - inset, bottom - inset);
    con_clear();
}

// Exchanges the top window's rectangle on the screen with its save area.
void win_swap()
{
    text_window* w = win_top;
    if (!w || !win_scratch) return;
    con_save_rect(w->left, w->top, w->right, w->bottom, win_scratch);
    con_restore_rect(w->left, w->top, w->right, w->bottom, w->cells);
    std::memcpy(w->cells, win_scratch, save_area_bytes(*w));
}

void keep_cursor(text_window& w)
{
    w.cursor_col = static_cast<int16_t>(con_cursor_col());
    w.cursor_row = static_cast<int16_t>(con_cursor_row());
}

// Hands the console to the top window: its interior, its cursor, its attribute.
void make_current(const text_window& w)
{
    const int inset = inset_of(w);
    con_set_viewport(w.left + inset, w.top + inset, w.right - inset, w.bottom - inset);
    con_goto(w.cursor_col, w.cursor_row);
    con_set_attr(w.text_attr);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The one scratch buffer of every exchange, made at the first open. A
// program that cannot have it cannot show a window and ends.
void make_scratch()
{
    if (win_scratch) return;
    win_scratch = static_cast<uint8_t*>(win_alloc(con_screen_bytes));
    if (!win_scratch) {
        con_clear();
        con_write("Memory error in Windows");
        dos_exit(0);
    }
}

// A window record with its save area of save_bytes behind it, in one
// block that one free gives back; a program that cannot have it ends.
text_window* new_window(std::size_t save_bytes)
{
    void* block = win_alloc(sizeof(text_window) + save_bytes);
    if (!block) {
        con_write("\r\n Memory Error");
        con_wait_key();
        dos_exit(0);
    }
    auto* w = new (block) text_window{};
    w->cells = static_cast<uint8_t*>(block) + sizeof(text_window);
    return w;
}

// w on top of the stack; the window it covers keeps its cursor for later.
void push(text_window& w)
{
    w.below = win_top;
    w.above = nullptr;
    if (win_top) {
        win_top->above = &w;
        keep_cursor(*win_top);
    }
    win_top = &w;
}

}  // namespace

text_window* win_open(int framed, int top, int bottom, int left, int right, int text_attr, int frame_attr,
                      const char* title, const char* footer)
{
    if (top < 1 || bottom > con_rows || left < 1 || right > con_cols) return nullptr;
    // An inverted rectangle, or a frame with no interior, has no viewport
    // inside it: refused the same way, before anything is touched.
    const int inset = framed & 1;
    if (bottom - top < 2 * inset || right - left < 2 * inset) return nullptr;
    if (!title) title = "";
    if (!footer) footer = "";

    if (!win_top) con_get_state(screen_state);
    make_scratch();
    text_window* w = new_window(rect_bytes(top, bottom, left, right));
    push(*w);
    set_rect(*w, top, left, bottom, right);
    w->frame_attr = static_cast<uint16_t>(frame_attr);
    w->text_attr = static_cast<uint16_t>(text_attr);
    w->framed = static_cast<uint16_t>(framed);

    con_save_rect(left, top, right, bottom, w->cells);
    win_draw_frame(framed, top, bottom, left, right, text_attr, frame_attr, title, footer);
    w->cursor_col = 1;
    w->cursor_row = 1;
    return w;
}

text_window* win_raise(text_window* w)
{
    if (!win_top) return nullptr;
    if (win_top != w) {
        text_window* const old_top = win_top;
        keep_cursor(*old_top);
        while (win_top != w && win_top->below) {
            win_swap();
            win_top = win_top->below;
        }
        win_swap();
        text_window* reached = win_top;
        if (reached == w) {
            text_window* const was_above = w->above;
            if (w->below) w->below->above = w->above;
            w->above->below = w->below;  // w was not on top, so a window lies above it
            win_top = was_above;
            old_top->above = w;
            w->below = old_top;
            w->above = nullptr;
        }
        // Put back bottom first: from the window that was lifted last up
        // to the top, which is now w when it was found.
        win_swap();
        while (win_top->above) {
            win_top = win_top->above;
            win_swap();
        }
    }
    make_current(*win_top);
    return win_top;
}

void win_close(text_window* w)
{
    if (!w) return;
    if (win_raise(w) != w) return;
    win_swap();
    win_top = w->below;
    if (win_top) win_top->above = nullptr;
    w->~text_window();
    std::free(w);
    if (win_top) {
        make_current(*win_top);
    } else {
        con_set_viewport(screen_state.left, screen_state.top, screen_state.right, screen_state.bottom);
        con_goto(screen_state.cursor_col, screen_state.cursor_row);
        con_set_attr(screen_state.attr);
    }
}

void win_close_all()
{
    while (win_top) win_close(win_top);
}

void win_move(text_window* w, int new_top, int new_left)
{
    if (!w) return;
    if (win_raise(w) != w) return;
    win_swap();
    // Rows above 1 or columns left of 1 would put the window off the
    // screen; past the far edges the size rule below shifts it back.
    new_top = clamp(new_top, 1, con_rows);
    new_left = clamp(new_left, 1, con_cols);
    int new_bottom = new_top + (w->bottom - w->top);
    int new_right = new_left + (w->right - w->left);
    if (new_bottom > con_rows) {
        new_top -= new_bottom - con_rows;
        new_bottom = con_rows;
    }
    if (new_right > con_cols) {
        new_left -= new_right - con_cols;
        new_right = con_cols;
    }
    keep_cursor(*w);
    set_rect(*w, new_top, new_left, new_bottom, new_right);
    win_swap();
    make_current(*w);
}

void win_set_frame_chars(const uint8_t chars[6])
{
    if (!chars) return;
    std::memcpy(win_frame_chars, chars, sizeof win_frame_chars);
}
