// The console model. Every con_ operation acts on the cells, viewport,
// attribute, cursor and cursor shape kept here; a backend only shows them.
// The rule of this module: nothing is ever written outside the 80x25 cell
// array, whatever the arguments, and the cursor always lies inside the
// viewport.

#include "console/con.h"
#include "console/con_backend.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct console_model {
    con_cell cells[con_rows][con_cols];  // [row - 1][col - 1]
    int left, top, right, bottom;        // viewport, absolute, 1-based
    int cursor_col, cursor_row;          // absolute, 1-based, inside the viewport
    uint8_t attr;                        // current attribute
    uint8_t shape_start, shape_end;      // cursor shape; 0x20 in start hides it
};

console_model con;
const con_backend* backend = nullptr;
void (*save_rect_hook)() = nullptr;

// The mouse: the event behind the last con_key_mouse, and the press
// before it, which a second press may make a double click. A double
// click's second press is never the first of another, so a third press
// starts afresh.
struct mouse_model {
    con_mouse event;
    bool arrived;  // the backend told of an event for the key being read
    bool press_known;
    con_mouse press;
    long long press_ms;
};
mouse_model mouse;

void fill_row(int row, int from, int to, uint8_t ch, uint8_t attr)
{
    for (int c = from; c <= to; ++c) con.cells[row - 1][c - 1] = {ch, attr};
}

// Moves the viewport's rows up one; the new bottom row is blank.
void scroll_up()
{
    for (int r = con.top; r < con.bottom; ++r)
        for (int c = con.left; c <= con.right; ++c) con.cells[r - 1][c - 1] = con.cells[r][c - 1];
    fill_row(con.bottom, con.left, con.right, ' ', con.attr);
}

void line_feed()
{
    if (con.cursor_row < con.bottom)
        ++con.cursor_row;
    else
        scroll_up();
}

void put_char(uint8_t ch)
{
    switch (ch) {
    case '\r':
        con.cursor_col = con.left;
        return;
    case '\n':
        line_feed();
        return;
    case 7:  // bell: nothing to show
        return;
    case 8:
        if (con.cursor_col > con.left) --con.cursor_col;
        return;
    default:
        break;
    }
    con.cells[con.cursor_row - 1][con.cursor_col - 1] = {ch, con.attr};
    if (con.cursor_col < con.right) {
        ++con.cursor_col;
    } else {
        con.cursor_col = con.left;
        line_feed();
    }
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void con_reset()
{
    for (int r = 1; r <= con_rows; ++r) fill_row(r, 1, con_cols, ' ', 0x07);
    con.left = 1;
    con.top = 1;
    con.right = con_cols;
    con.bottom = con_rows;
    con.cursor_col = 1;
    con.cursor_row = 1;
    con.attr = 0x07;
    con.shape_start = 6;
    con.shape_end = 7;
    mouse = {};
}

namespace {
struct model_init {
    model_init() { con_reset(); }
} model_init_once;
}  // namespace

void con_set_viewport(int left, int top, int right, int bottom)
{
    left = clamp(left, 1, con_cols);
    right = clamp(right, left, con_cols);
    top = clamp(top, 1, con_rows);
    bottom = clamp(bottom, top, con_rows);
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.cursor_col = left;
    con.cursor_row = top;
}

void con_clear()
{
    for (int r = con.top; r <= con.bottom; ++r) fill_row(r, con.left, con.right, ' ', con.attr);
    con.cursor_col = con.left;
    con.cursor_row = con.top;
}

void con_goto(int col, int row)
{
    int c = con.left + col - 1;
    int r = con.top + row - 1;
    if (col < 1 || row < 1 || c > con.right || r > con.bottom) return;  // out of the viewport: ignored
    con.cursor_col = c;
    con.cursor_row = r;
}

int con_cursor_col() { return con.cursor_col - con.left + 1; }
int con_cursor_row() { return con.cursor_row - con.top + 1; }

void con_set_attr(int attr) { con.attr = static_cast<uint8_t>(attr); }

void con_get_state(con_state& state)
{
    state.left = static_cast<int16_t>(con.left);
    state.top = static_cast<int16_t>(con.top);
    state.right = static_cast<int16_t>(con.right);
    state.bottom = static_cast<int16_t>(con.bottom);
    state.attr = con.attr;
    state.cursor_col = static_cast<int16_t>(con_cursor_col());
    state.cursor_row = static_cast<int16_t>(con_cursor_row());
}

void con_write(const char* text)
{
    if (!text) return;
    for (const char* p = text; *p; ++p) put_char(static_cast<uint8_t>(*p));
}

void con_printf(const char* format, ...)
{
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        con_write(small);
    } else {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        con_write(big.data());
    }
    va_end(again);
}

void con_putc(int ch) { put_char(static_cast<uint8_t>(ch)); }

void con_fill_at_cursor(int ch, int attr, int count)
{
    // Runs on in the viewport's next rows like text, but stops at the
    // viewport's last cell instead of scrolling.
    int c = con.cursor_col;
    int r = con.cursor_row;
    for (int i = 0; i < count && r <= con.bottom; ++i) {
        con.cells[r - 1][c - 1] = {static_cast<uint8_t>(ch), static_cast<uint8_t>(attr)};
        if (++c > con.right) {
            c = con.left;
            ++r;
        }
    }
}

void con_insert_line()
{
    for (int r = con.bottom; r > con.cursor_row; --r)
        for (int c = con.left; c <= con.right; ++c) con.cells[r - 1][c - 1] = con.cells[r - 2][c - 1];
    fill_row(con.cursor_row, con.left, con.right, ' ', con.attr);
}

// A rectangle is taken as asked, clipped to the screen: cells outside the
// screen are neither read nor written, and memory is laid out for the
// rectangle as asked so the caller's buffer size is what it expects.
void con_save_rect(int left, int top, int right, int bottom, void* memory)
{
    auto* out = static_cast<uint8_t*>(memory);
    if (!out || right < left || bottom < top) return;
    if (save_rect_hook) save_rect_hook();
    const int width = right - left + 1;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            if (r < 1 || r > con_rows || c < 1 || c > con_cols) continue;
            uint8_t* cell = out + (static_cast<std::size_t>(r - top) * width + (c - left)) * 2;
            cell[0] = con.cells[r - 1][c - 1].ch;
            cell[1] = con.cells[r - 1][c - 1].attr;
        }
}

void con_restore_rect(int left, int top, int right, int bottom, const void* memory)
{
    const auto* in = static_cast<const uint8_t*>(memory);
    if (!in || right < left || bottom < top) return;
    const int width = right - left + 1;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            if (r < 1 || r > con_rows || c < 1 || c > con_cols) continue;
            const uint8_t* cell = in + (static_cast<std::size_t>(r - top) * width + (c - left)) * 2;
            con.cells[r - 1][c - 1] = {cell[0], cell[1]};
        }
}

void con_present()
{
    if (backend && backend->present) backend->present();
}

uint16_t con_read_key_code()
{
    if (!backend || !backend->read_key) {
        std::fputs("console: a key was read with no keyboard attached\n", stderr);
        std::abort();
    }
    con_present();
    mouse.arrived = false;
    const uint16_t key = backend->read_key();
    if (key != con_key_mouse || !mouse.arrived) mouse.event = {};
    return key;
}

void con_mouse_arrived(const con_mouse& event, long long time_ms)
{
    mouse.event = event;
    mouse.event.double_click = false;
    mouse.arrived = true;
    if (event.action != con_mouse_action::press) return;
    const con_mouse& before = mouse.press;
    mouse.event.double_click = mouse.press_known && before.button == event.button && before.col == event.col &&
                               before.row == event.row && time_ms - mouse.press_ms >= 0 &&
                               time_ms - mouse.press_ms <= con_double_click_ms;
    mouse.press_known = !mouse.event.double_click;
    mouse.press = event;
    mouse.press_ms = time_ms;
}

void con_mouse_event(con_mouse& event) { event = mouse.event; }

bool con_mouse_is_click(const con_mouse& event)
{
    return event.action == con_mouse_action::press && event.button == con_mouse_left && event.modifiers == 0 &&
           event.col >= 1 && event.col <= con_cols && event.row >= 1 && event.row <= con_rows;
}

void con_wait_key()
{
    for (;;) {
        if (con_read_key_code() != con_key_mouse) return;
        const con_mouse& m = mouse.event;
        if (m.action == con_mouse_action::press && !m.double_click && m.col >= 1 && m.col <= con_cols &&
            m.row >= 1 && m.row <= con_rows)
            return;
    }
}

void con_get_cursor_shape(uint8_t& start_line, uint8_t& end_line)
{
    start_line = con.shape_start;
    end_line = con.shape_end;
}

void con_set_cursor_shape(uint8_t start_line, uint8_t end_line)
{
    con.shape_start = start_line;
    con.shape_end = end_line;
}

con_cell con_cell_at(int col, int row)
{
    if (col < 1 || col > con_cols || row < 1 || row > con_rows) return {0, 0};
    return con.cells[row - 1][col - 1];
}

const uint8_t* con_screen_bytes_ptr()
{
    static_assert(sizeof(con.cells) == con_screen_bytes);
    return reinterpret_cast<const uint8_t*>(&con.cells[0][0]);
}

bool con_cursor_hidden() { return (con.shape_start & 0x20) != 0; }

void con_cursor_screen_pos(int& col, int& row)
{
    col = con.cursor_col;
    row = con.cursor_row;
}

void con_set_backend(const con_backend* b) { backend = b; }

void con_set_save_rect_hook(void (*hook)()) { save_rect_hook = hook; }

void con_write_stderr_text(const char* text)
{
    // The error stream is a text stream: a line feed comes out as CR LF.
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') put_char('\r');
        put_char(static_cast<uint8_t>(*p));
    }
}
