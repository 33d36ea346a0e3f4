// The drawing of the model on the terminal. Each update of the screen is
// put together in one buffer and sent with one write (more only when the
// terminal takes it in parts). What the terminal shows is kept cell by
// cell, with the attributes and cursor position last sent, so an update
// sends only the cells that differ and an attribute only where it changes.
// A terminal smaller than the model shows a notice instead, until it is
// large enough again or the user quits there.
//
// Colours are the PC's own where the terminal can take them (red, green
// and blue, or the nearest of xterm's 256), else the sixteen of its
// theme. The SGR of the PC's own is written here: ncurses' extended
// colours (init_extended_pair) belong to its curses level, its own screen
// and refresh, which this backend does not use; it writes terminfo's
// strings itself so that an update is the cells that changed.

#include "term_internal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/con.h"
#include "console/con_backend.h"
#include "console/cp437.h"

#include <term.h>  // after everything else: it defines macros with short names

namespace {

// PC colour numbers to ANSI ones: the PC's blue is bit 0, ANSI's red.
const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC's sixteen text colours as its display adapters make them: each
// of red, green and blue at two thirds, with a third added to all three
// for the bright ones, and the dark yellow's green halved into brown.
constexpr uint32_t pc_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

constexpr int red(uint32_t rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
constexpr int green(uint32_t rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
constexpr int blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

// The colour of an entry of xterm's 256: 16-231 the 6x6x6 cube, whose
// levels are 0 and then 95 to 255 by 40; 232-255 the grey ramp, 8 to 238
// by 10. Entries 0-15 are the sixteen of the theme, left out on purpose.
constexpr uint32_t xterm_rgb(int entry)
{
    if (entry >= 232) {
        const uint32_t grey = static_cast<uint32_t>(8 + 10 * (entry - 232));
        return grey << 16 | grey << 8 | grey;
    }
    auto level = [](int i) { return static_cast<uint32_t>(i == 0 ? 0 : 55 + 40 * i); };
    const int i = entry - 16;
    return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
}

// Nearest by the plain distance in RGB: the sum of the squared
// differences of red, green and blue, each 0-255, with the first entry of
// equals winning. The PC's colours all lie close to a cube or ramp entry
// (within 10 in each of the three), and a weighted measure (the "redmean"
// one) or the distance in CIELAB picks the same sixteen entries.
constexpr int nearest_xterm_entry(uint32_t rgb)
{
    int best = 16;
    long best_distance = -1;
    for (int entry = 16; entry < 256; ++entry) {
        const uint32_t e = xterm_rgb(entry);
        const long dr = red(e) - red(rgb), dg = green(e) - green(rgb), db = blue(e) - blue(rgb);
        const long distance = dr * dr + dg * dg + db * db;
        if (best_distance < 0 || distance < best_distance) {
            best = entry;
            best_distance = distance;
        }
    }
    return best;
}

constexpr auto pc_xterm_entries = [] {
    std::array<int, 16> entries{};
    for (int pc = 0; pc < 16; ++pc) entries[static_cast<std::size_t>(pc)] = nearest_xterm_entry(pc_rgb[pc]);
    return entries;
}();
// The greys apart: light grey and dark grey are the ramp's, not the cube's.
static_assert(pc_xterm_entries[7] == 248 && pc_xterm_entries[8] == 240 && pc_xterm_entries[15] == 231);

bool same_pen(const term_pen& a, const term_pen& b)
{
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse;
}
bool same_look(const term_look& a, const term_look& b) { return a.glyph == b.glyph && same_pen(a.p, b.p); }

constexpr term_pen plain_pen = {-1, -1, false, false, false};
constexpr term_look cleared_look = {' ', plain_pen};  // a cell just cleared
constexpr term_look unknown_look = {0, plain_pen};    // never a look: drawn again

// The one rule by which every cell of the model is drawn, wherever it is
// and whatever drew it: the cells of the screen from before the program
// (attribute 0x07) get their colours like any other.
term_look cell_look(con_cell cell)
{
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    term_look l = {term_is_blank(cell.ch) ? static_cast<uint8_t>(' ') : cell.ch, plain_pen};
    int fg_shown = fg;
    if (fg == bg) {
        // The PC shows nothing of a character in its background's colour.
        l.glyph = ' ';
        fg_shown = bg == 7 ? 0 : 7;
    }
    l.p.blink = (cell.attr & 0x80) && !term_st.cap.blink.empty();
    switch (term_st.colours) {
    case term_colour_mode::direct:
    case term_colour_mode::xterm256:
    case term_colour_mode::sixteen:
        l.p.fg = static_cast<int8_t>(fg_shown);
        l.p.bg = static_cast<int8_t>(bg);
        break;
    case term_colour_mode::eight:
        l.p.fg = static_cast<int8_t>(fg_shown & 7);
        l.p.bg = static_cast<int8_t>(bg);
        l.p.bold = (fg_shown & 8) && !term_st.cap.bold.empty();
        break;
    case term_colour_mode::none:
        // Light backgrounds (green, cyan, brown, light grey) as reverse.
        l.p.reverse = (bg == 2 || bg == 3 || bg == 6 || bg == 7) && !term_st.cap.rev.empty();
        l.p.bold = (fg_shown & 8) && !term_st.cap.bold.empty();
        break;
    }
    return l;
}

// One SGR parameter of the PC's own colour pc, in the extended forms.
void add_own_colour(std::string& params, bool foreground, int pc)
{
    char buf[24];
    int n;
    if (term_st.colours == term_colour_mode::direct) {
        const uint32_t rgb = pc_rgb[pc & 15];
        n = std::snprintf(buf, sizeof buf, "%s%d;2;%d;%d;%d", params.empty() ? "" : ";", foreground ? 38 : 48,
                          red(rgb), green(rgb), blue(rgb));
    } else {
        n = std::snprintf(buf, sizeof buf, "%s%d;5;%d", params.empty() ? "" : ";", foreground ? 38 : 48,
                          pc_xterm_entries[static_cast<std::size_t>(pc & 15)]);
    }
    params.append(buf, static_cast<std::size_t>(n));
}

std::string colour(bool foreground, int pc)
{
    const term_capabilities& c = term_st.cap;
    const std::string& ansi = foreground ? c.setaf : c.setab;
    if (!ansi.empty()) return term_with_parameters(ansi, pc_to_ansi[pc & 7] + (pc & 8));
    // The older form numbers colours as the PC does.
    return term_with_parameters(foreground ? c.setf : c.setb, pc);
}

// Sends attributes only where they differ from the last ones sent; one
// that has to go off takes everything off first.
void set_pen(const term_pen& want)
{
    if (term_st.pen_known && same_pen(term_st.pen_now, want)) return;
    term_pen now = term_st.pen_known ? term_st.pen_now : term_pen{};
    const bool reset = !term_st.pen_known || (now.bold && !want.bold) || (now.blink && !want.blink) ||
                       (now.reverse && !want.reverse) || (want.fg < 0 && now.fg >= 0) || (want.bg < 0 && now.bg >= 0);
    if (reset) {
        term_st.out += term_st.cap.sgr0;
        now = plain_pen;
    }
    if (want.bold && !now.bold) term_st.out += term_st.cap.bold;
    if (want.blink && !now.blink) term_st.out += term_st.cap.blink;
    if (want.reverse && !now.reverse) term_st.out += term_st.cap.rev;
    const bool new_fg = want.fg >= 0 && want.fg != now.fg;
    const bool new_bg = want.bg >= 0 && want.bg != now.bg;
    if (term_st.colours == term_colour_mode::direct || term_st.colours == term_colour_mode::xterm256) {
        // Written here, not through setaf and setab: their entries number
        // colours as palette entries or pack red, green and blue into one
        // number in forms that differ from entry to entry, and a terminal
        // that COLORTERM names has no string for them at all. Both colours
        // in one sequence.
        std::string params;
        if (new_fg) add_own_colour(params, true, want.fg);
        if (new_bg) add_own_colour(params, false, want.bg);
        if (!params.empty()) term_st.out.append("\x1b[").append(params).append("m");
    } else {
        if (new_fg) term_st.out += colour(true, want.fg);
        if (new_bg) term_st.out += colour(false, want.bg);
    }
    term_st.pen_now = want;
    term_st.pen_known = true;
}

void show_cursor(bool shown)
{
    if (term_st.cursor_shown == (shown ? 1 : 0)) return;
    term_st.out += shown ? term_st.cap.cnorm : term_st.cap.civis;
    term_st.cursor_shown = shown ? 1 : 0;
}

}  // namespace

bool term_is_blank(uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

void term_put_glyph(std::string& out, uint8_t glyph)
{
    if (term_st.utf8) {
        char u[4];
        out.append(u, static_cast<std::size_t>(cp437_to_utf8(glyph, u)));
    } else {
        out.push_back(cp437_to_ascii(glyph));
    }
}

// The cursor to row, col (0-based) the cheapest way known: nothing, CR
// and a line down, the cells in between written again when they carry the
// current attributes, a move to the right, or the address.
void term_move_to(int row, int col)
{
    if (term_st.cursor_known && term_st.cursor_row == row && term_st.cursor_col == col) return;
    std::string best = term_with_parameters(term_st.cap.cup, row, col);
    if (term_st.cursor_known && row == term_st.cursor_row + 1 && col == 0 && !term_st.cap.cr.empty() &&
        !term_st.cap.cud1.empty() && term_st.cap.cr.size() + term_st.cap.cud1.size() < best.size())
        best = term_st.cap.cr + term_st.cap.cud1;
    if (term_st.cursor_known && row == term_st.cursor_row && col > term_st.cursor_col) {
        std::string right = term_with_parameters(term_st.cap.cuf, col - term_st.cursor_col);
        if (!right.empty() && right.size() < best.size()) best = right;
        if (row < con_rows && col <= con_cols && term_st.pen_known) {
            std::string again;
            bool fits = true;
            for (int c = term_st.cursor_col; c < col && fits; ++c) {
                const term_look& l = term_st.shown[row][c];
                fits = l.glyph != 0 && same_pen(l.p, term_st.pen_now);
                if (fits) term_put_glyph(again, l.glyph);
                fits = fits && again.size() < best.size();
            }
            if (fits) best = again;
        }
    }
    term_st.out += best;
    term_st.cursor_row = row;
    term_st.cursor_col = col;
    term_st.cursor_known = true;
}

// Blank screen, normal attributes, cursor at the top left.
void term_clear_terminal()
{
    term_st.out += term_st.cap.sgr0;
    term_st.out += term_st.cap.clear;
    term_st.pen_now = plain_pen;
    term_st.pen_known = true;
    term_st.cursor_row = term_st.cursor_col = 0;
    term_st.cursor_known = true;
    for (auto& row : term_st.shown)
        for (term_look& l : row) l = cleared_look;
}

// Sends the update put together so far. Only a terminal that takes less
// at a time makes it more than one write.
void term_flush_output()
{
    std::size_t done = 0;
    for (;;) {
        if (term_st.screen_left) {
            // Stopped while it was put together or sent (Ctrl-Z comes at
            // any moment): the rest was meant for the program's screen,
            // which is drawn whole on the way back, and never reaches the
            // shell's.
            term_st.out.clear();
            term_st.repaint = true;
            return;
        }
        if (done >= term_st.out.size()) break;
        ssize_t n = write(STDOUT_FILENO, term_st.out.data() + done, term_st.out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd out_fd = {STDOUT_FILENO, POLLOUT, 0};
            poll(&out_fd, 1, -1);
            continue;
        }
        break;  // the terminal has gone: nothing more can reach it
    }
    term_st.out.clear();
}

// --- the display ---

namespace {

void show_notice()
{
    if (term_st.notice_shown && !term_st.repaint) return;
    char needs[100];
    std::snprintf(needs, sizeof needs, "This program needs a terminal of %dx%d; this one is %dx%d.", con_cols, con_rows,
                  term_st.cols, term_st.rows);
    const char* const lines_of_text[] = {needs, "Make it larger, or press Esc, q or Ctrl-C to quit."};
    term_clear_terminal();
    // Each broken between words to the terminal's width.
    int row = 0;
    for (const char* p : lines_of_text) {
        while (*p && row < term_st.rows) {
            int len = static_cast<int>(std::strlen(p));
            int take = len;
            if (len > term_st.cols) {
                take = term_st.cols;
                while (take > 0 && p[take] != ' ') --take;
                if (take == 0) take = term_st.cols;
            }
            term_move_to(row++, 0);
            term_st.out.append(p, static_cast<std::size_t>(take));
            term_st.cursor_known = false;
            p += take;
            while (*p == ' ') ++p;
        }
    }
    show_cursor(false);
    term_flush_output();
    for (auto& r : term_st.shown)
        for (term_look& l : r) l = unknown_look;
    term_st.notice_shown = true;
    term_st.repaint = false;
}

// Every cell whose look differs from what the terminal shows, in reading
// order.
void draw_changes()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c) {
            const uint8_t* b = bytes + (r * con_cols + c) * 2;
            const term_look want = cell_look({b[0], b[1]});
            term_look& seen = term_st.shown[r][c];
            if (same_look(seen, want)) continue;
            // The terminal's last cell: a terminal that moves on at once
            // after it would scroll, unless its margin can be switched off.
            const bool last_cell = r == term_st.rows - 1 && c == term_st.cols - 1;
            const bool scrolls = last_cell && term_st.cap.am && !term_st.cap.xenl;
            if (scrolls && (term_st.cap.rmam.empty() || term_st.cap.smam.empty())) continue;
            term_move_to(r, c);
            set_pen(want.p);
            if (scrolls) term_st.out += term_st.cap.rmam;
            term_put_glyph(term_st.out, want.glyph);
            if (scrolls) term_st.out += term_st.cap.smam;
            seen = want;
            if (c + 1 < term_st.cols)
                term_st.cursor_col = c + 1;
            else
                term_st.cursor_known = false;  // at the margin: where it is depends on the terminal
        }
}

}  // namespace

bool term_too_small() { return term_st.rows < con_rows || term_st.cols < con_cols; }

void term_read_size()
{
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        term_st.rows = ws.ws_row;
        term_st.cols = ws.ws_col;
        return;
    }
    term_st.rows = tigetnum("lines") > 0 ? tigetnum("lines") : con_rows;
    term_st.cols = tigetnum("cols") > 0 ? tigetnum("cols") : con_cols;
}

void term_take_events()
{
    char drain[64];
    while (read(term_st.wake[0], drain, sizeof drain) > 0) {
    }
    if (term_st.resume_pending) {
        // Back from a suspension: the program's modes and, when the shell
        // had it back, the program's screen again. Sent once: the screen
        // the shell left is what leaving the program's screen brings back.
        term_st.resume_pending = 0;
        // Held from before the modes change: an ending signal from here on
        // gives them back.
        term_st.held = 1;
        // A terminal that refuses them echoes what is typed; the program's
        // screen is drawn again all the same.
        term_set_modes(term_st.raw_modes);
        term_st.out.clear();
        if (term_st.screen_left && term_st.alternate) term_st.out += term_st.cap.smcup;
        term_st.screen_left = 0;
        term_st.cursor_shown = -1;
        term_st.resize_pending = 1;
        term_st.repaint = true;
    }
    if (term_st.resize_pending) {
        term_st.resize_pending = 0;
        term_read_size();
        term_st.repaint = true;
    }
}

// Brings the terminal up to date with the model; false when it is too
// small and shows the notice instead.
bool term_update_display()
{
    term_take_events();
    if (term_too_small()) {
        show_notice();
        return false;
    }
    if (term_st.notice_shown) {
        term_st.notice_shown = false;
        term_st.repaint = true;
    }
    if (term_st.repaint) {
        term_clear_terminal();
        term_st.repaint = false;
    }
    draw_changes();
    int col, row;
    con_cursor_screen_pos(col, row);
    term_move_to(row - 1, col - 1);
    show_cursor(!con_cursor_hidden());
    term_flush_output();
    return true;
}

// The program goes on only on a terminal large enough to show its screen.
void term_present()
{
    if (!term_st.active) return;
    while (!term_update_display()) term_wait_while_too_small();
}

// Before a window opens: a terminal too small to show it is waited for
// here, with the notice, and the screen is shown once it is large enough.
void term_screen_wanted()
{
    if (!term_st.active) return;
    term_take_events();
    if (term_too_small()) term_present();
}
