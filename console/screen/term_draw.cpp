// The drawing of the model on the terminal. Each update of the screen is
// put together in one buffer and sent with one write (more only when the
// terminal takes it in parts). What the terminal shows is kept cell by
// cell, with the attributes and cursor position last sent, so an update
// sends only the cells that differ and an attribute only where it changes.
// A terminal smaller than the model shows a notice instead, until it is
// large enough again or the user quits there.

#include "term_internal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
    if (want.fg >= 0 && want.fg != now.fg) term_st.out += colour(true, want.fg);
    if (want.bg >= 0 && want.bg != now.bg) term_st.out += colour(false, want.bg);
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
