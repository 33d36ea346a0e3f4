// The terminal backend. The console model is the truth; this module only
// shows it on the process's terminal and turns the bytes the terminal
// sends into PC key codes. The one rule: whatever way the process ends,
// the terminal gets its modes back and a visible cursor.
//
// What it relies on from the terminal:
// - the terminfo entry of TERM, read through ncurses' terminfo level: the
//   cursor addressing and clear without which the screen cannot be shown
//   (a terminal without them is refused), colours, the alternate screen,
//   cursor visibility; the strings that undo the program's screen are
//   copied at start so that a signal handler can write them as they are;
// - input read from standard input in raw mode, escape sequences decoded
//   by the key decoder, Esc told apart by ESCDELAY;
// - SIGWINCH for a change of size, SIGTSTP/SIGCONT for suspension.
//
// Output: each update of the screen is put together in one buffer and
// sent with one write (more only when the terminal takes it in parts).
// What the terminal shows is kept cell by cell, with the attributes and
// cursor position last sent, so an update sends only the cells that
// differ and an attribute only where it changes.

#include "console/con_term.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "console/con.h"
#include "console/con_backend.h"
#include "console/cp437.h"
#include "console/key_decoder.h"

#include <term.h>  // after everything else: it defines macros with short names

namespace {

enum class colour_mode {
    none,     // attributes only: reverse and bold
    eight,    // 8 colours: bright foregrounds as bold
    sixteen,  // 16 colours
};

constexpr uint16_t key_ctrl_c = 0x2E03;
constexpr uint16_t key_ctrl_z = 0x2C1A;
constexpr int key_queue_size = 32;

// How a cell looks on the terminal. Colours are PC colour numbers; -1 is
// the terminal's own colour (only where there are no colours at all).
struct pen {
    int8_t fg, bg;
    bool bold, blink, reverse;
};
struct look {
    uint8_t glyph;  // code page 437; blanks as ' '
    pen p;
};

bool same_pen(const pen& a, const pen& b)
{
    return a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse;
}
bool same_look(const look& a, const look& b) { return a.glyph == b.glyph && same_pen(a.p, b.p); }

constexpr pen plain_pen = {-1, -1, false, false, false};
constexpr look cleared_look = {' ', plain_pen};  // a cell just cleared
constexpr look unknown_look = {0, plain_pen};    // never a look: drawn again

// The terminfo strings in use, padding taken out.
struct capabilities {
    std::string cup, clear, sgr0, bold, blink, rev, setaf, setab, setf, setb, civis, cnorm, smcup, rmcup, cr,
        cud1, cuf, rmam, smam;
    bool am, xenl;
};

struct term_state {
    bool active;     // con_term_start succeeded, con_term_stop not run yet
    bool utf8;       // the locale's character set is UTF-8
    bool alternate;  // the terminal has an alternate screen
    colour_mode colours;
    capabilities cap;
    int rows, cols;                   // the terminal's size
    look shown[con_rows][con_cols];   // what the terminal shows of the model
    pen pen_now;                      // the attributes last sent
    bool pen_known;
    int cursor_row, cursor_col;       // where the terminal's cursor is, 0-based
    bool cursor_known;
    int cursor_shown;                 // 1 shown, 0 hidden, -1 not known
    bool repaint;                     // clear and draw everything at the next update
    bool notice_shown;                // the terminal is too small and shows the notice
    std::string out;                  // the update being put together
    key_decoder keys;                 // bytes read but not yet a key
    uint16_t queue[key_queue_size];   // keys decoded but not yet read
    int queue_head, queue_count;
    int wake[2];                      // self-pipe: signal handlers wake the key wait
    struct termios saved_modes;       // the terminal's modes as found
    struct termios raw_modes;         // the program's
    char restore[256];                // sgr0, cnorm, rmcup as found in terminfo
    std::size_t restore_length;
    bool atexit_done;                 // the atexit hook is registered
};

term_state st;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t resume_pending = 0;
volatile sig_atomic_t screen_left = 0;  // a suspension gave the shell its screen back

// Signals whose default action ends the process: each gives the terminal
// back first. The real-time ones, SIGRTMIN to SIGRTMAX, are known only at
// run time and come on top of these.
const int ending_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
    // crashes
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
};
const int event_signals[] = {SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction old_actions[NSIG];  // as found, by signal number
alignas(16) char alt_stack[64 * 1024];  // handlers run here when the stack overflowed

template <class F>
void for_each_ending_signal(F f)
{
    for (int sig : ending_signals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

// --- terminfo ---

// A terminfo string without its padding marks ("$<5>"): the output is
// written as it is, never through tputs.
std::string without_padding(const char* s)
{
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* end = std::strchr(s, '>');
            if (end) {
                s = end;
                continue;
            }
        }
        out.push_back(*s);
    }
    return out;
}

std::string capability(const char* name)
{
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return {};
    return without_padding(s);
}

std::string with_parameters(const std::string& cap, int a, int b = 0)
{
    if (cap.empty()) return {};
    return without_padding(tiparm(cap.c_str(), a, b));
}

void read_capabilities()
{
    capabilities& c = st.cap;
    c.cup = capability("cup");
    c.clear = capability("clear");
    c.sgr0 = capability("sgr0");
    c.bold = capability("bold");
    c.blink = capability("blink");
    c.rev = capability("rev");
    c.setaf = capability("setaf");
    c.setab = capability("setab");
    c.setf = capability("setf");
    c.setb = capability("setb");
    c.civis = capability("civis");
    c.cnorm = capability("cnorm");
    c.smcup = capability("smcup");
    c.rmcup = capability("rmcup");
    c.cr = capability("cr");
    c.cud1 = capability("cud1");
    c.cuf = capability("cuf");
    c.rmam = capability("rmam");
    c.smam = capability("smam");
    c.am = tigetflag("am") > 0;
    c.xenl = tigetflag("xenl") > 0;
    if (c.sgr0.empty()) {
        // Attributes that cannot be turned off again are never turned on.
        c.bold.clear();
        c.blink.clear();
        c.rev.clear();
        c.setaf.clear();
        c.setab.clear();
        c.setf.clear();
        c.setb.clear();
    }
}

// --- leaving the terminal, from anywhere ---

void add_restore_string(const std::string& s)
{
    for (char ch : s)
        if (st.restore_length + 1 < sizeof st.restore) st.restore[st.restore_length++] = ch;
}

// Async-signal-safe: sets the terminal's modes; a signal that arrives
// meanwhile does not keep them from being set.
bool set_modes(const struct termios& modes)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Async-signal-safe: the terminal back to the modes it had, normal
// attributes, visible cursor, normal screen.
void restore_terminal_now()
{
    std::size_t done = 0;
    while (done < st.restore_length) {
        ssize_t n = write(STDOUT_FILENO, st.restore + done, st.restore_length - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Nothing can be reported from here: whatever the modes, the process
    // ends or stops next.
    set_modes(st.saved_modes);
}

void wake_key_wait()
{
    const char b = 1;
    ssize_t n = write(st.wake[1], &b, 1);
    (void)n;  // a full pipe has woken the wait already
}

void on_ending_signal(int sig)
{
    // SA_RESETHAND has put the default action back; raised again it takes
    // effect once this handler returns, so the process ends by this very
    // signal (a crash returns to the faulting instruction and ends there).
    restore_terminal_now();
    raise(sig);
}

void on_event_signal(int sig)
{
    const int saved_errno = errno;
    if (sig == SIGWINCH) {
        resize_pending = 1;
    } else if (sig == SIGTSTP) {
        restore_terminal_now();
        screen_left = 1;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        struct sigaction mine {};
        sigaction(SIGTSTP, &dfl, &mine);
        sigset_t tstp;
        sigemptyset(&tstp);
        sigaddset(&tstp, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
        raise(SIGTSTP);  // stops here until SIGCONT
        sigaction(SIGTSTP, &mine, nullptr);
        resume_pending = 1;
    } else {
        resume_pending = 1;
    }
    wake_key_wait();
    errno = saved_errno;
}

void save_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, nullptr, &old_actions[sig]);
    });
    for (int sig : event_signals) sigaction(sig, nullptr, &old_actions[sig]);
}

// False, with nothing installed, when the handlers' own stack cannot be
// set up: without it a stack overflow would end the process with the
// terminal still raw.
bool install_handlers()
{
    stack_t ss {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    if (sigaltstack(&ss, nullptr) != 0) return false;

    struct sigaction sa {};
    // Nothing else runs meanwhile: a second ending signal waits until this
    // one's handler has given the terminal back.
    sigfillset(&sa.sa_mask);
    sa.sa_handler = on_ending_signal;
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    // A signal the program was started to ignore (nohup, a job without job
    // control) stays ignored.
    for_each_ending_signal([&sa](int sig) {
        if (sig < NSIG && old_actions[sig].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    });

    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_event_signal;
    sa.sa_flags = SA_RESTART;
    for (int s : event_signals) sigaddset(&sa.sa_mask, s);
    for (int sig : event_signals)
        if (old_actions[sig].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    return true;
}

void remove_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, &old_actions[sig], nullptr);
    });
    for (int sig : event_signals) sigaction(sig, &old_actions[sig], nullptr);
}

// --- output ---

// Sends the update put together so far. Only a terminal that takes less
// at a time makes it more than one write.
void flush_output()
{
    if (screen_left) {
        // Stopped while it was put together: meant for the program's
        // screen, which is drawn whole on the way back.
        st.out.clear();
        st.repaint = true;
        return;
    }
    std::size_t done = 0;
    while (done < st.out.size()) {
        ssize_t n = write(STDOUT_FILENO, st.out.data() + done, st.out.size() - done);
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
    st.out.clear();
}

// --- how a cell looks ---

// PC colour numbers to ANSI ones: the PC's blue is bit 0, ANSI's red.
const int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

// The one rule by which every cell of the model is drawn, wherever it is
// and whatever drew it: the cells of the screen from before the program
// (attribute 0x07) get their colours like any other.
look cell_look(con_cell cell)
{
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    look l = {is_blank(cell.ch) ? static_cast<uint8_t>(' ') : cell.ch, plain_pen};
    int fg_shown = fg;
    if (fg == bg) {
        // The PC shows nothing of a character in its background's colour.
        l.glyph = ' ';
        fg_shown = bg == 7 ? 0 : 7;
    }
    l.p.blink = (cell.attr & 0x80) && !st.cap.blink.empty();
    switch (st.colours) {
    case colour_mode::sixteen:
        l.p.fg = static_cast<int8_t>(fg_shown);
        l.p.bg = static_cast<int8_t>(bg);
        break;
    case colour_mode::eight:
        l.p.fg = static_cast<int8_t>(fg_shown & 7);
        l.p.bg = static_cast<int8_t>(bg);
        l.p.bold = (fg_shown & 8) && !st.cap.bold.empty();
        break;
    case colour_mode::none:
        // Light backgrounds (green, cyan, brown, light grey) as reverse.
        l.p.reverse = (bg == 2 || bg == 3 || bg == 6 || bg == 7) && !st.cap.rev.empty();
        l.p.bold = (fg_shown & 8) && !st.cap.bold.empty();
        break;
    }
    return l;
}

std::string colour(bool foreground, int pc)
{
    const capabilities& c = st.cap;
    const std::string& ansi = foreground ? c.setaf : c.setab;
    if (!ansi.empty()) return with_parameters(ansi, pc_to_ansi[pc & 7] + (pc & 8));
    // The older form numbers colours as the PC does.
    return with_parameters(foreground ? c.setf : c.setb, pc);
}

// Sends attributes only where they differ from the last ones sent; one
// that has to go off takes everything off first.
void set_pen(const pen& want)
{
    if (st.pen_known && same_pen(st.pen_now, want)) return;
    pen now = st.pen_known ? st.pen_now : pen{};
    const bool reset = !st.pen_known || (now.bold && !want.bold) || (now.blink && !want.blink) ||
                       (now.reverse && !want.reverse) || (want.fg < 0 && now.fg >= 0) || (want.bg < 0 && now.bg >= 0);
    if (reset) {
        st.out += st.cap.sgr0;
        now = plain_pen;
    }
    if (want.bold && !now.bold) st.out += st.cap.bold;
    if (want.blink && !now.blink) st.out += st.cap.blink;
    if (want.reverse && !now.reverse) st.out += st.cap.rev;
    if (want.fg >= 0 && want.fg != now.fg) st.out += colour(true, want.fg);
    if (want.bg >= 0 && want.bg != now.bg) st.out += colour(false, want.bg);
    st.pen_now = want;
    st.pen_known = true;
}

void put_glyph(std::string& out, uint8_t glyph)
{
    if (st.utf8) {
        char u[4];
        out.append(u, static_cast<std::size_t>(cp437_to_utf8(glyph, u)));
    } else {
        out.push_back(cp437_to_ascii(glyph));
    }
}

// The cursor to row, col (0-based) the cheapest way known: nothing, CR
// and a line down, the cells in between written again when they carry the
// current attributes, a move to the right, or the address.
void move_to(int row, int col)
{
    if (st.cursor_known && st.cursor_row == row && st.cursor_col == col) return;
    std::string best = with_parameters(st.cap.cup, row, col);
    if (st.cursor_known && row == st.cursor_row + 1 && col == 0 && !st.cap.cr.empty() && !st.cap.cud1.empty() &&
        st.cap.cr.size() + st.cap.cud1.size() < best.size())
        best = st.cap.cr + st.cap.cud1;
    if (st.cursor_known && row == st.cursor_row && col > st.cursor_col) {
        std::string right = with_parameters(st.cap.cuf, col - st.cursor_col);
        if (!right.empty() && right.size() < best.size()) best = right;
        if (row < con_rows && col <= con_cols && st.pen_known) {
            std::string again;
            bool fits = true;
            for (int c = st.cursor_col; c < col && fits; ++c) {
                const look& l = st.shown[row][c];
                fits = l.glyph != 0 && same_pen(l.p, st.pen_now);
                if (fits) put_glyph(again, l.glyph);
                fits = fits && again.size() < best.size();
            }
            if (fits) best = again;
        }
    }
    st.out += best;
    st.cursor_row = row;
    st.cursor_col = col;
    st.cursor_known = true;
}

void show_cursor(bool shown)
{
    if (st.cursor_shown == (shown ? 1 : 0)) return;
    st.out += shown ? st.cap.cnorm : st.cap.civis;
    st.cursor_shown = shown ? 1 : 0;
}

// Blank screen, normal attributes, cursor at the top left.
void clear_terminal()
{
    st.out += st.cap.sgr0;
    st.out += st.cap.clear;
    st.pen_now = plain_pen;
    st.pen_known = true;
    st.cursor_row = st.cursor_col = 0;
    st.cursor_known = true;
    for (auto& row : st.shown)
        for (look& l : row) l = cleared_look;
}

// --- the display ---

bool too_small() { return st.rows < con_rows || st.cols < con_cols; }

void read_size()
{
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        st.rows = ws.ws_row;
        st.cols = ws.ws_col;
        return;
    }
    st.rows = tigetnum("lines") > 0 ? tigetnum("lines") : con_rows;
    st.cols = tigetnum("cols") > 0 ? tigetnum("cols") : con_cols;
}

void take_events()
{
    char drain[64];
    while (read(st.wake[0], drain, sizeof drain) > 0) {
    }
    if (resume_pending) {
        // Back from a suspension: the program's modes and, when the shell
        // had it back, the program's screen again. Sent once: the screen
        // the shell left is what leaving the program's screen brings back.
        resume_pending = 0;
        // A terminal that refuses them echoes what is typed; the program's
        // screen is drawn again all the same.
        set_modes(st.raw_modes);
        st.out.clear();
        if (screen_left && st.alternate) st.out += st.cap.smcup;
        screen_left = 0;
        st.cursor_shown = -1;
        resize_pending = 1;
        st.repaint = true;
    }
    if (resize_pending) {
        resize_pending = 0;
        read_size();
        st.repaint = true;
    }
}

void show_notice()
{
    if (st.notice_shown && !st.repaint) return;
    char needs[100];
    std::snprintf(needs, sizeof needs, "This program needs a terminal of %dx%d; this one is %dx%d.", con_cols, con_rows,
                  st.cols, st.rows);
    const char* const lines_of_text[] = {needs, "Make it larger, or press Ctrl-C to quit."};
    clear_terminal();
    // Each broken between words to the terminal's width.
    int row = 0;
    for (const char* p : lines_of_text) {
        while (*p && row < st.rows) {
            int len = static_cast<int>(std::strlen(p));
            int take = len;
            if (len > st.cols) {
                take = st.cols;
                while (take > 0 && p[take] != ' ') --take;
                if (take == 0) take = st.cols;
            }
            move_to(row++, 0);
            st.out.append(p, static_cast<std::size_t>(take));
            st.cursor_known = false;
            p += take;
            while (*p == ' ') ++p;
        }
    }
    show_cursor(false);
    flush_output();
    for (auto& r : st.shown)
        for (look& l : r) l = unknown_look;
    st.notice_shown = true;
    st.repaint = false;
}

// Every cell whose look differs from what the terminal shows, in reading
// order.
void draw_changes()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c) {
            const uint8_t* b = bytes + (r * con_cols + c) * 2;
            const look want = cell_look({b[0], b[1]});
            look& seen = st.shown[r][c];
            if (same_look(seen, want)) continue;
            // The terminal's last cell: a terminal that moves on at once
            // after it would scroll, unless its margin can be switched off.
            const bool last_cell = r == st.rows - 1 && c == st.cols - 1;
            const bool scrolls = last_cell && st.cap.am && !st.cap.xenl;
            if (scrolls && (st.cap.rmam.empty() || st.cap.smam.empty())) continue;
            move_to(r, c);
            set_pen(want.p);
            if (scrolls) st.out += st.cap.rmam;
            put_glyph(st.out, want.glyph);
            if (scrolls) st.out += st.cap.smam;
            seen = want;
            if (c + 1 < st.cols)
                st.cursor_col = c + 1;
            else
                st.cursor_known = false;  // at the margin: where it is depends on the terminal
        }
}

// Brings the terminal up to date with the model; false when it is too
// small and shows the notice instead.
bool update_display()
{
    take_events();
    if (too_small()) {
        show_notice();
        return false;
    }
    if (st.notice_shown) {
        st.notice_shown = false;
        st.repaint = true;
    }
    if (st.repaint) {
        clear_terminal();
        st.repaint = false;
    }
    draw_changes();
    int col, row;
    con_cursor_screen_pos(col, row);
    move_to(row - 1, col - 1);
    show_cursor(!con_cursor_hidden());
    flush_output();
    return true;
}

void wait_while_too_small();

// The program goes on only on a terminal large enough to show its screen.
void term_present()
{
    if (!st.active) return;
    while (!update_display()) wait_while_too_small();
}

// Before a window opens: a terminal too small to show it is waited for
// here, with the notice, and the screen is shown once it is large enough.
void term_screen_wanted()
{
    if (!st.active) return;
    take_events();
    if (too_small()) term_present();
}

// --- keys ---

// Standard input has gone (the terminal hung up): the program cannot go
// on. It ends as on a hangup, or, with hangups ignored, with a failure.
[[noreturn]] void terminal_gone()
{
    raise(SIGHUP);
    std::exit(EXIT_FAILURE);
}

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void queue_key(uint16_t key)
{
    if (st.queue_count == key_queue_size) return;
    st.queue[(st.queue_head + st.queue_count) % key_queue_size] = key;
    ++st.queue_count;
}

// Hands every key complete at now to on_key.
void take_keys(long long now, void (*on_key)(uint16_t))
{
    while (uint16_t key = key_decoder_take(st.keys, now)) on_key(key);
}

// Reads what the terminal has sent into the key decoder, as bytes that
// arrived together, and hands every complete key to on_key. A terminal
// that has gone ends the program.
void read_terminal_keys(void (*on_key)(uint16_t))
{
    unsigned char buf[64];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) terminal_gone();
    if (got <= 0) return;
    const long long now = now_ms();
    key_decoder_feed(st.keys, buf, static_cast<int>(got), now);
    take_keys(now, on_key);
}

// The next key the terminal sends; repaints on resize and resume while it
// waits. Bytes that may still become a longer key wait until the decoder's
// deadline; only a wait that runs out settles them.
uint16_t next_key()
{
    for (;;) {
        if (st.queue_count > 0) {
            uint16_t key = st.queue[st.queue_head];
            st.queue_head = (st.queue_head + 1) % key_queue_size;
            --st.queue_count;
            return key;
        }
        int timeout = -1;
        const long long deadline = key_decoder_deadline(st.keys);
        if (deadline >= 0) {
            const long long now = now_ms();
            if (now >= deadline) {
                take_keys(now, queue_key);
                continue;
            }
            timeout = static_cast<int>(deadline - now);
        }
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n < 0 || (fds[1].revents & POLLIN) || resize_pending || resume_pending) term_present();
        if (n <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_terminal_keys(queue_key);
    }
}

// Raw mode keeps the terminal from turning Ctrl-C and Ctrl-Z into
// signals: they are raised here so that they act as they do in a shell.
// True when the key was one of them.
bool acted_as_signal(uint16_t key)
{
    if (key == key_ctrl_c) {
        raise(SIGINT);
        return true;
    }
    if (key == key_ctrl_z) {
        raise(SIGTSTP);
        return true;
    }
    return false;
}

// Until something happens to the terminal (a resize, a resume); keys
// typed meanwhile are dropped, since the user cannot see what they would
// do, all but Ctrl-C and Ctrl-Z.
void wait_while_too_small()
{
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
    for (;;) {
        if (resize_pending || resume_pending) return;
        int n = poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n <= 0) continue;
        // Keys first: those typed before the resize belong to the small
        // terminal. Nothing is kept for later.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            auto act = [](uint16_t key) { acted_as_signal(key); };
            read_terminal_keys(act);
            take_keys(key_decoder_deadline(st.keys), act);
        }
        if (fds[1].revents & POLLIN) return;
    }
}

uint16_t term_read_key()
{
    for (;;) {
        const uint16_t key = next_key();
        if (acted_as_signal(key)) {
            term_present();
            continue;
        }
        if (too_small()) continue;  // typed before the terminal shrank: not seen
        return key;
    }
}

const con_backend term_backend = {term_present, term_read_key};

// The last row of the model that is not blank (1-based), 0 for none.
int last_text_row()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    int last_row = 0;
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c)
            if (!is_blank(bytes[(r * con_cols + c) * 2])) last_row = r + 1;
    return last_row;
}

// A row of the model as plain text, trailing blanks cut.
std::string row_text(int row)
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    std::string line;
    std::size_t kept = 0;
    for (int c = 0; c < con_cols; ++c) {
        const uint8_t ch = bytes[(row * con_cols + c) * 2];
        if (is_blank(ch)) {
            line.push_back(' ');
            continue;
        }
        put_glyph(line, ch);
        kept = line.size();
    }
    line.resize(kept);
    return line;
}

// The columns a row of the model takes up to its last character.
int text_columns(int row)
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    int columns_used = 0;
    for (int c = 0; c < con_cols; ++c)
        if (!is_blank(bytes[(row * con_cols + c) * 2])) columns_used = c + 1;
    return columns_used;
}

// The rows the program left on its screen, up to the last one that is not
// blank, as plain text. Text as tall as the terminal ends without a line
// feed, which would scroll its first row away.
void print_leftover()
{
    const int last_row = last_text_row();
    std::string text;
    for (int r = 0; r < last_row; ++r) {
        text += row_text(r);
        if (r + 1 < last_row || last_row < st.rows) text += '\n';
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void stop_at_exit() { con_term_stop(); }

bool fail(char* message, std::size_t size, const char* text)
{
    std::snprintf(message, size, "%s", text);
    return false;
}

bool refuse(char* message, std::size_t size, const char* term_name, const char* why)
{
    std::snprintf(message, size, "cannot use a terminal of type \"%s\": %s", term_name, why);
    del_curterm(cur_term);
    return false;
}

// --- taking the terminal, one step at a time ---
// Each step that fails leaves a message and undoes what it did itself;
// con_term_start undoes the steps before it.

// The modes: both ends a terminal, its modes as found kept for the way
// back, and the program's made from them.
bool start_modes(char* message, std::size_t size)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return fail(message, size, "needs a terminal: standard input and output must both be a terminal");
    if (tcgetattr(STDIN_FILENO, &st.saved_modes) != 0)
        return fail(message, size, "cannot read the terminal's modes");

    // Bytes exactly as typed: no signals, no echo, no stripping, no CR/LF
    // translation, one byte is enough for a read.
    st.raw_modes = st.saved_modes;
    st.raw_modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    st.raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    st.raw_modes.c_cc[VMIN] = 1;
    st.raw_modes.c_cc[VTIME] = 0;
    return true;
}

// The screen: the terminal's type, the character set it shows, and the
// terminfo strings without which nothing can be shown.
bool start_screen(char* message, std::size_t size)
{
    const char* term_name = std::getenv("TERM");
    if (!term_name || !*term_name) return fail(message, size, "the terminal's type is not known: TERM is not set");

    // Only the character set follows the user's locale: the rest (numbers,
    // messages) stays as the programs expect.
    std::setlocale(LC_CTYPE, "");
    st.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    int lookup = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &lookup) != 0) {  // OK is 0
        std::snprintf(message, size, "cannot use a terminal of type \"%s\"", term_name);
        return false;
    }
    read_capabilities();
    // Without these the screen cannot be shown at all: the program would
    // go on behind scraps of its windows.
    if (st.cap.cup.empty()) return refuse(message, size, term_name, "it cannot move its cursor");
    if (st.cap.clear.empty()) return refuse(message, size, term_name, "it cannot clear its screen");
    return true;
}

// The colours the attributes are shown in, and the strings that undo the
// program's screen, copied now for the signal handlers.
void start_colours()
{
    const int colours = tigetnum("colors");
    const bool can_colour = !st.cap.setaf.empty() || !st.cap.setf.empty();
    st.colours = !can_colour ? colour_mode::none
                 : colours >= 16 ? colour_mode::sixteen
                 : colours >= 8  ? colour_mode::eight
                                 : colour_mode::none;
    st.alternate = !st.cap.smcup.empty();

    st.restore_length = 0;
    add_restore_string(st.cap.sgr0);
    add_restore_string(st.cap.cnorm);
    if (st.alternate) add_restore_string(st.cap.rmcup);
}

// The wake pipe the signal handlers write to: neither end ever blocks,
// and neither is left open in a program started from this one.
bool start_wake_pipe(char* message, std::size_t size)
{
    if (pipe2(st.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(message, size, "cannot set up the keyboard");
    return true;
}

void close_wake_pipe()
{
    close(st.wake[0]);
    close(st.wake[1]);
}

// Nothing decoded, queued or sent yet, at the terminal's present size.
void start_display()
{
    key_decoder_reset(st.keys, key_esc_delay(std::getenv("ESCDELAY")), !st.utf8);
    st.queue_head = st.queue_count = 0;
    st.notice_shown = false;
    st.repaint = false;
    st.cursor_shown = -1;
    st.out.clear();
    resize_pending = 0;
    resume_pending = 0;
    screen_left = 0;
    read_size();
}

// The terminal taken: the ways it comes back, then the program's modes.
// The handlers go again when the modes cannot be set.
bool take_terminal(char* message, std::size_t size)
{
    // The one hook that gives the terminal back at the end: exit() runs it
    // wherever the program ends, dos_exit included. Registered once; it
    // does nothing while the terminal is not taken. The signal handlers
    // have their own way back, since a signal's end runs no exit hooks.
    if (!st.atexit_done) {
        if (std::atexit(stop_at_exit) != 0)
            return fail(message, size, "cannot arrange for the terminal to come back at the end");
        st.atexit_done = true;
    }
    save_handlers();
    if (!install_handlers()) return fail(message, size, "cannot set up the signal handlers");
    if (!set_modes(st.raw_modes)) {
        remove_handlers();
        return fail(message, size, "cannot set the terminal's modes");
    }
    return true;
}

}  // namespace

bool con_term_start(char* message, std::size_t size)
{
    if (st.active) return true;
    if (!start_modes(message, size) || !start_screen(message, size)) return false;
    start_colours();
    if (!start_wake_pipe(message, size)) {
        del_curterm(cur_term);
        return false;
    }
    start_display();
    if (!take_terminal(message, size)) {
        close_wake_pipe();
        del_curterm(cur_term);
        return false;
    }
    st.active = true;
    con_set_backend(&term_backend);
    con_set_save_rect_hook(term_screen_wanted);

    // The program's screen, blank. Nothing waits here for a terminal that
    // is too small: that happens once the program shows a window or reads
    // a key, so that a program that only prints its text and ends does so.
    if (st.alternate) st.out += st.cap.smcup;
    clear_terminal();
    flush_output();
    return true;
}

void con_term_stop()
{
    if (!st.active) return;
    take_events();
    const bool small = too_small();
    if (st.alternate) {
        st.out += st.cap.sgr0;
        st.out += st.cap.cnorm;
        st.out += st.cap.rmcup;
    } else if (small) {
        // The notice goes; the text follows on a clear screen.
        st.out += st.cap.sgr0;
        st.out += st.cap.clear;
        st.out += st.cap.cnorm;
    } else {
        // The program's screen is what stays; the shell goes on below its
        // text (or after it, when the text fills the terminal).
        update_display();
        st.out += st.cap.sgr0;
        st.out += st.cap.cnorm;
        const int row = last_text_row();
        if (row < st.rows)
            move_to(row, 0);
        else
            move_to(st.rows - 1, std::min(text_columns(row - 1), st.cols - 1));
    }
    flush_output();
    // A terminal that refuses its modes still gets the rest back: the
    // handlers, the pipe and the text left on the screen.
    set_modes(st.saved_modes);
    st.active = false;
    remove_handlers();
    con_set_save_rect_hook(nullptr);
    con_set_backend(nullptr);
    close_wake_pipe();
    del_curterm(cur_term);
    if (st.alternate || small) print_leftover();
}

bool con_term_owns_stderr()
{
    if (!st.active || !isatty(STDERR_FILENO)) return false;
    struct stat out {}, err {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}
