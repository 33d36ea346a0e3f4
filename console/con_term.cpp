// The terminal backend. The console model is the truth; this module only
// shows it on the process's terminal through ncursesw and turns the bytes
// the terminal sends into PC key codes. The one rule: whatever way the
// process ends, the terminal gets its modes back and a visible cursor.
//
// What it relies on from the terminal:
// - the terminfo entry of TERM (colours, the alternate screen, cursor
//   visibility); the strings that undo the program's screen are copied at
//   start so that a signal handler can write them without ncurses;
// - input read from standard input in raw mode, escape sequences decoded
//   here (ncurses' keypad mode waits a second for a lone Esc);
// - SIGWINCH for a change of size, SIGTSTP/SIGCONT for suspension.

#include "console/con_term.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <curses.h>
#include <term.h>  // after everything else: it defines macros with short names

#include "console/con.h"
#include "console/cp437.h"

namespace {

enum class colour_mode {
    none,     // attributes only: reverse and bold
    eight,    // 8 colours: bright foregrounds as bold
    sixteen,  // 16 colours
};

constexpr uint16_t key_ctrl_c = 0x2E03;
constexpr uint16_t key_ctrl_z = 0x2C1A;
constexpr int key_queue_size = 32;

struct term_state {
    bool active;                 // con_term_start succeeded, con_term_stop not run yet
    SCREEN* screen;              // the ncurses screen on standard output
    bool utf8;                   // the locale's character set is UTF-8
    bool alternate;              // the terminal has an alternate screen
    colour_mode colours;
    short pairs[16][8];          // colour pair for curses (fg, bg), 0 = not made yet
    int next_pair;               // next free colour pair number
    con_cell shadow[con_rows][con_cols];  // what the terminal shows of the model
    bool repaint;                // draw everything again at the next present
    bool notice_shown;           // the terminal is too small and shows the notice
    key_decoder keys;            // bytes read but not yet a key
    long long last_byte_ms;      // when the last byte arrived
    uint16_t queue[key_queue_size];  // keys decoded but not yet read
    int queue_head, queue_count;
    int wake[2];                 // self-pipe: signal handlers wake the key wait
    struct termios saved_modes;  // the terminal's modes as found
    char restore[256];           // sgr0, cnorm, rmcup as found in terminfo
    std::size_t restore_length;
    bool atexit_done;            // the atexit hook is registered
};

term_state st;
volatile sig_atomic_t resize_pending = 0;
volatile sig_atomic_t resume_pending = 0;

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

// --- leaving the terminal, from anywhere ---

// Appends a terminfo string without its padding marks ("$<5>"): a signal
// handler writes it raw.
void add_restore_string(const char* capability)
{
    const char* s = tigetstr(capability);
    if (!s || s == reinterpret_cast<const char*>(-1)) return;
    for (; *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* end = std::strchr(s, '>');
            if (end) {
                s = end;
                continue;
            }
        }
        if (st.restore_length + 1 < sizeof st.restore) st.restore[st.restore_length++] = *s;
    }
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
    tcsetattr(STDIN_FILENO, TCSANOW, &st.saved_modes);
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

// Taken before ncurses starts, which puts in handlers of its own.
void save_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, nullptr, &old_actions[sig]);
    });
    for (int sig : event_signals) sigaction(sig, nullptr, &old_actions[sig]);
}

void install_handlers()
{
    stack_t ss {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);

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
}

void remove_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, &old_actions[sig], nullptr);
    });
    for (int sig : event_signals) sigaction(sig, &old_actions[sig], nullptr);
}

// --- how a cell looks ---

// PC colour numbers to curses ones: the PC's blue is bit 0, ANSI's red.
const short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

short colour_pair(short fg, short bg)
{
    short& pair = st.pairs[fg][bg];
    if (pair) return pair;
    if (st.next_pair < COLOR_PAIRS && init_pair(static_cast<short>(st.next_pair), fg, bg) == OK) {
        pair = static_cast<short>(st.next_pair++);
        return pair;
    }
    // Out of pairs (8 colours offer 63 for 64 combinations): keep the
    // background, which carries the layout, with any foreground.
    for (short f = 0; f < 16; ++f)
        if (f != bg && st.pairs[f][bg]) return st.pairs[f][bg];
    return 0;
}

void cell_look(con_cell cell, cchar_t& out)
{
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    uint8_t ch = cell.ch;
    int fg_shown = fg;
    if (fg == bg) {
        // The PC shows nothing of a character in its background's colour.
        ch = ' ';
        fg_shown = bg == 7 ? 0 : 7;
    }
    wchar_t text[2] = {L' ', L'\0'};
    if (!is_blank(ch)) text[0] = st.utf8 ? static_cast<wchar_t>(cp437_to_unicode(ch)) : cp437_to_ascii(ch);

    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    switch (st.colours) {
    case colour_mode::sixteen:
        pair = colour_pair(static_cast<short>(pc_to_curses[fg_shown & 7] + (fg_shown & 8)), pc_to_curses[bg]);
        break;
    case colour_mode::eight:
        pair = colour_pair(pc_to_curses[fg_shown & 7], pc_to_curses[bg]);
        if (fg_shown & 8) attrs |= A_BOLD;
        break;
    case colour_mode::none:
        // Light backgrounds (green, cyan, brown, light grey) as reverse.
        if (bg == 2 || bg == 3 || bg == 6 || bg == 7) attrs |= A_REVERSE;
        if (fg_shown & 8) attrs |= A_BOLD;
        break;
    }
    setcchar(&out, text, attrs, pair, nullptr);
}

// --- the display ---

bool too_small() { return LINES < con_rows || COLS < con_cols; }

void take_events()
{
    char drain[64];
    while (read(st.wake[0], drain, sizeof drain) > 0) {
    }
    if (resume_pending) {
        // Back from a suspension: ncurses re-enters its modes and screen at
        // the next refresh after endwin.
        resume_pending = 0;
        endwin();
        resize_pending = 1;
        st.repaint = true;
    }
    if (resize_pending) {
        resize_pending = 0;
        struct winsize ws {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resizeterm(ws.ws_row, ws.ws_col);
        st.repaint = true;
    }
}

void show_notice()
{
    if (st.notice_shown && !st.repaint) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "This program needs a terminal of 80x25; this one is %dx%d. Please enlarge it.", COLS, LINES);
    erase();
    // Broken between words to the terminal's width.
    int row = 0;
    const char* p = text;
    while (*p && row < LINES) {
        int len = static_cast<int>(std::strlen(p));
        int take = len;
        if (len > COLS) {
            take = COLS;
            while (take > 0 && p[take] != ' ') --take;
            if (take == 0) take = COLS;
        }
        mvaddnstr(row++, 0, p, take);
        p += take;
        while (*p == ' ') ++p;
    }
    curs_set(0);
    clearok(curscr, TRUE);
    refresh();
    st.notice_shown = true;
    st.repaint = false;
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
        erase();
        clearok(curscr, TRUE);
    }
    const uint8_t* bytes = con_screen_bytes_ptr();
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c) {
            const uint8_t* b = bytes + (r * con_cols + c) * 2;
            const con_cell cell = {b[0], b[1]};
            con_cell& seen = st.shadow[r][c];
            if (!st.repaint && seen.ch == cell.ch && seen.attr == cell.attr) continue;
            cchar_t cc;
            cell_look(cell, cc);
            mvadd_wch(r, c, &cc);  // the bottom-right cell reports an error, but is drawn
            seen = cell;
        }
    st.repaint = false;
    int col, row;
    con_cursor_screen_pos(col, row);
    move(row - 1, col - 1);
    curs_set(con_cursor_hidden() ? 0 : 1);
    refresh();
    return true;
}

void wait_while_too_small();

// The program goes on only on a terminal large enough to show its screen.
void term_present()
{
    if (!st.active) return;
    while (!update_display()) wait_while_too_small();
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

// Reads what the terminal has sent into the key decoder and hands every
// complete key to on_key; with give_up, a sequence left unfinished is
// settled too. A terminal that has gone ends the program. The count of
// bytes read.
ssize_t read_terminal_keys(bool give_up, void (*on_key)(uint16_t))
{
    unsigned char buf[16];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) terminal_gone();
    for (ssize_t i = 0; i < got; ++i) {
        key_decoder_feed(st.keys, buf[i]);
        while (uint16_t key = key_decoder_take(st.keys, give_up)) on_key(key);
    }
    return got;
}

// The next key the terminal sends; repaints on resize and resume while it
// waits.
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
        if (st.keys.count > 0) {
            timeout = static_cast<int>(st.last_byte_ms + key_esc_timeout_ms - now_ms());
            if (timeout <= 0) {
                uint16_t key = key_decoder_take(st.keys, true);
                if (key) return key;
                continue;
            }
        }
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n < 0 || (fds[1].revents & POLLIN) || resize_pending || resume_pending) term_present();
        if (n <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (read_terminal_keys(false, queue_key) > 0) st.last_byte_ms = now_ms();
        }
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
// do.
void wait_while_too_small()
{
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
    for (;;) {
        if (resize_pending || resume_pending) return;
        int n = poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n <= 0) continue;
        // Keys first: those typed before the resize belong to the small
        // terminal.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            read_terminal_keys(true, [](uint16_t key) { acted_as_signal(key); });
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

// The rows the program left on its screen, up to the last one that is not
// blank, as plain text with the trailing blanks cut.
void print_leftover()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    const int last_row = last_text_row();
    std::string text;
    for (int r = 0; r < last_row; ++r) {
        std::string line;
        std::size_t kept = 0;
        for (int c = 0; c < con_cols; ++c) {
            const uint8_t ch = bytes[(r * con_cols + c) * 2];
            if (is_blank(ch)) {
                line.push_back(' ');
                continue;
            }
            if (st.utf8) {
                char u[4];
                line.append(u, static_cast<std::size_t>(cp437_to_utf8(ch, u)));
            } else {
                line.push_back(cp437_to_ascii(ch));
            }
            kept = line.size();
        }
        line.resize(kept);
        text += line;
        text += '\n';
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

}  // namespace

bool con_term_start(char* message, std::size_t size)
{
    if (st.active) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return fail(message, size, "needs a terminal: standard input and output must both be a terminal");
    if (tcgetattr(STDIN_FILENO, &st.saved_modes) != 0)
        return fail(message, size, "cannot read the terminal's modes");
    const char* term_name = std::getenv("TERM");
    if (!term_name || !*term_name) return fail(message, size, "the terminal's type is not known: TERM is not set");

    // Only the character set follows the user's locale: the rest (numbers,
    // messages) stays as the programs expect.
    std::setlocale(LC_CTYPE, "");
    st.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    // Looked up on its own first: ncurses keeps memory it never gives back
    // when newterm fails on an unknown type.
    int lookup = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &lookup) != OK) {
        std::snprintf(message, size, "cannot use a terminal of type \"%s\"", term_name);
        return false;
    }
    del_curterm(cur_term);

    save_handlers();
    st.screen = newterm(nullptr, stdout, stdin);
    if (!st.screen) {
        remove_handlers();
        std::snprintf(message, size, "cannot use a terminal of type \"%s\"", term_name);
        return false;
    }
    set_term(st.screen);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    // Bytes exactly as typed: no stripping, no CR/LF translation.
    struct termios modes {};
    if (tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    def_prog_mode();

    // A terminal that erases in the current colour would give the erased
    // cells the background alone; each cell is written whole instead, so
    // that every one carries its own colours.
    back_color_erase = FALSE;

    st.colours = colour_mode::none;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS > 16 * 8)
            st.colours = colour_mode::sixteen;
        else if (COLORS >= 8)
            st.colours = colour_mode::eight;
    }
    std::memset(st.pairs, 0, sizeof st.pairs);
    st.next_pair = 1;

    st.restore_length = 0;
    add_restore_string("sgr0");
    add_restore_string("cnorm");
    add_restore_string("rmcup");
    const char* smcup = tigetstr("smcup");
    st.alternate = smcup && smcup != reinterpret_cast<const char*>(-1) && *smcup;

    if (pipe(st.wake) != 0) {
        endwin();
        delscreen(st.screen);
        remove_handlers();
        return fail(message, size, "cannot set up the keyboard");
    }
    for (int fd : st.wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (int fd : st.wake) fcntl(fd, F_SETFD, FD_CLOEXEC);

    key_decoder_reset(st.keys);
    st.queue_head = st.queue_count = 0;
    st.repaint = true;
    st.notice_shown = false;
    resize_pending = 0;
    resume_pending = 0;
    install_handlers();
    if (!st.atexit_done) {
        std::atexit(stop_at_exit);
        st.atexit_done = true;
    }
    st.active = true;
    con_set_backend(&term_backend);
    term_present();
    return true;
}

void con_term_stop()
{
    if (!st.active) return;
    // Without an alternate screen the program's screen is what stays (not
    // waited for here when the terminal is too small to show it).
    if (!st.alternate) update_display();
    endwin();
    if (!st.alternate) {
        // The shell goes on below the program's text rather than at the
        // bottom, where its first line would scroll the text away.
        const int row = last_text_row();
        const char* move_to = row < con_rows && cursor_address ? tiparm(cursor_address, row, 0) : nullptr;
        if (move_to) putp(move_to);
        std::fflush(stdout);
    }
    st.active = false;
    remove_handlers();
    delscreen(st.screen);
    st.screen = nullptr;
    con_set_backend(nullptr);
    close(st.wake[0]);
    close(st.wake[1]);
    if (st.alternate) print_leftover();
}

bool con_term_owns_stderr()
{
    if (!st.active || !isatty(STDERR_FILENO)) return false;
    struct stat out {}, err {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}
