// The terminal backend, taken and given back. The console model is the
// truth; this backend only shows it on the process's terminal and turns
// the bytes the terminal sends into PC key codes. The one rule: whatever
// way the process ends, the terminal gets its modes back and a visible
// cursor.
//
// What it relies on from the terminal:
// - the terminfo entry of TERM, read through ncurses' terminfo level: the
//   cursor addressing and clear without which the screen cannot be shown
//   (a terminal without them is refused), colours, the alternate screen,
//   cursor visibility; the strings that undo the program's screen are
//   copied at start so that a signal handler can write them as they are;
// - input read from standard input in raw mode, escape sequences decoded
//   by the key decoder, Esc told apart by ESCDELAY;
// - the xterm protocol's mouse reporting, where terminfo names a mouse key
//   (kmous) or TERM is of the family that speaks it; DOS_MOUSE=off leaves
//   the mouse to the terminal;
// - SIGWINCH for a change of size, SIGTSTP/SIGCONT for suspension.

#include "console/con_term.h"

#include <fcntl.h>
#include <signal.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/con.h"
#include "console/con_backend.h"
#include "console/key_decoder.h"
#include "term_internal.h"

#include <term.h>  // after everything else: it defines macros with short names

term_state term_st;

namespace {

const con_backend term_backend = {term_present, term_read_key};

// The last row of the model that is not blank (1-based), 0 for none.
int last_text_row()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    int last_row = 0;
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c)
            if (!term_is_blank(bytes[(r * con_cols + c) * 2])) last_row = r + 1;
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
        if (term_is_blank(ch)) {
            line.push_back(' ');
            continue;
        }
        term_put_glyph(line, ch);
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
        if (!term_is_blank(bytes[(row * con_cols + c) * 2])) columns_used = c + 1;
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
        if (r + 1 < last_row || last_row < term_st.rows) text += '\n';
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

// The terminals that speak xterm's mouse protocol: those whose terminfo
// entry names the mouse's key, and the families known to, whose entries
// often do not.
bool mouse_wanted(const char* term_name)
{
    const char* setting = std::getenv("DOS_MOUSE");
    if (setting && strcasecmp(setting, "off") == 0) return false;
    const char* kmous = tigetstr("kmous");
    if (kmous && kmous != reinterpret_cast<char*>(-1) && *kmous) return true;
    static const char* const families[] = {"xterm", "tmux", "screen", "rxvt", "alacritty", "foot",
                                           "kitty", "wezterm", "vte", "gnome", "konsole", "putty", "mintty"};
    for (const char* family : families)
        if (std::strncmp(term_name, family, std::strlen(family)) == 0) return true;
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
    if (tcgetattr(STDIN_FILENO, &term_st.saved_modes) != 0)
        return fail(message, size, "cannot read the terminal's modes");

    // Bytes exactly as typed: no echo, no stripping, no CR/LF translation,
    // one byte is enough for a read. Only Ctrl-C and Ctrl-Z stay with the
    // driver, which raises SIGINT and SIGTSTP the moment they are typed,
    // whatever the program is doing (a listing, a copy): a key read only
    // when the program asks for one would wait for it. The driver also
    // drops what was typed before them and not read yet, as in a shell.
    // Ctrl-\ is an ordinary key, as on the PC.
    term_st.raw_modes = term_st.saved_modes;
    term_st.raw_modes.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    term_st.raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | NOFLSH);
    term_st.raw_modes.c_lflag |= ISIG;
    term_st.raw_modes.c_cc[VINTR] = 0x03;
    term_st.raw_modes.c_cc[VSUSP] = 0x1A;
    term_st.raw_modes.c_cc[VQUIT] = _POSIX_VDISABLE;
    term_st.raw_modes.c_cc[VMIN] = 1;
    term_st.raw_modes.c_cc[VTIME] = 0;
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
    term_st.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    int lookup = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &lookup) != 0) {  // OK is 0
        std::snprintf(message, size, "cannot use a terminal of type \"%s\"", term_name);
        return false;
    }
    term_read_capabilities();
    // Without these the screen cannot be shown at all: the program would
    // go on behind scraps of its windows.
    if (term_st.cap.cup.empty()) return refuse(message, size, term_name, "it cannot move its cursor");
    if (!term_parameters_are_numbers(term_st.cap.cup))
        return refuse(message, size, term_name, "its cursor addressing takes text, not numbers");
    if (term_st.cap.clear.empty()) return refuse(message, size, term_name, "it cannot clear its screen");
    term_st.mouse = mouse_wanted(term_name);
    return true;
}

// The colours the attributes are shown in, and the strings that undo the
// program's screen, copied now for the signal handlers.
void start_colours()
{
    term_st.colours = term_colours_of_terminal();
    term_st.alternate = !term_st.cap.smcup.empty();

    term_st.restore.clear();
    term_add_restore_string(term_st.cap.sgr0);
    term_add_restore_string(term_st.cap.cnorm);
    if (term_st.alternate) term_add_restore_string(term_st.cap.rmcup);
    if (term_st.mouse) term_add_restore_string(term_mouse_off);
}

// The wake pipe the signal handlers write to: neither end ever blocks,
// and neither is left open in a program started from this one.
bool start_wake_pipe(char* message, std::size_t size)
{
    if (pipe2(term_st.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(message, size, "cannot set up the keyboard");
    return true;
}

void close_wake_pipe()
{
    close(term_st.wake[0]);
    close(term_st.wake[1]);
}

// Nothing decoded, queued or sent yet, at the terminal's present size.
void start_display()
{
    key_decoder_reset(term_st.keys, key_esc_delay(std::getenv("ESCDELAY")), !term_st.utf8);
    term_st.notice_shown = false;
    term_st.repaint = false;
    term_st.cursor_shown = -1;
    term_st.out.clear();
    term_st.resize_pending = 0;
    term_st.resume_pending = 0;
    term_st.screen_left = 0;
    term_st.mouse_shown = 0;
    term_read_size();
}

// The program as a process group of its own, the terminal's foreground,
// as a shell with job control starts it: the driver's Ctrl-C and Ctrl-Z
// then reach the program alone, never the script or shell that ran it
// without job control, which goes on once the program has ended. A
// program already the leader of its group (a shell's job) or not in the
// foreground stays as it is.
void take_foreground()
{
    term_st.parent_group = 0;
    const pid_t group = getpgrp();
    if (group == getpid() || tcgetpgrp(STDIN_FILENO) != group) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    if (setpgid(0, 0) == 0) {
        if (tcsetpgrp(STDIN_FILENO, getpid()) == 0)
            term_st.parent_group = group;
        else
            setpgid(0, group);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The terminal taken: the ways it comes back, then the program's modes.
// The handlers go again when the modes cannot be set.
bool take_terminal(char* message, std::size_t size)
{
    // The one hook that gives the terminal back at the end: exit() runs it
    // wherever the program ends, dos_exit included. Registered once; it
    // does nothing while the terminal is not taken. The signal handlers
    // have their own way back, since a signal's end runs no exit hooks.
    if (!term_st.atexit_done) {
        if (std::atexit(stop_at_exit) != 0)
            return fail(message, size, "cannot arrange for the terminal to come back at the end");
        term_st.atexit_done = true;
    }
    term_save_handlers();
    if (!term_install_handlers()) return fail(message, size, "cannot set up the signal handlers");
    take_foreground();
    term_st.held = 1;
    if (!term_set_modes(term_st.raw_modes)) {
        term_st.held = 0;
        term_give_foreground();
        term_remove_handlers();
        return fail(message, size, "cannot set the terminal's modes");
    }
    return true;
}

}  // namespace

bool con_term_start(char* message, std::size_t size)
{
    if (term_st.active) return true;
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
    term_st.active = true;
    con_set_backend(&term_backend);
    con_set_save_rect_hook(term_screen_wanted);

    // The program's screen, blank. Nothing waits here for a terminal that
    // is too small: that happens once the program shows a window or reads
    // a key, so that a program that only prints its text and ends does so.
    if (term_st.alternate) term_st.out += term_st.cap.smcup;
    term_clear_terminal();
    term_flush_output();
    term_mouse_sync();
    return true;
}

void con_term_stop()
{
    if (!term_st.active) return;
    term_take_events();
    const bool small = term_too_small();
    if (term_st.mouse_shown) {
        term_st.mouse_shown = 0;
        term_st.out += term_mouse_off;
    }
    if (term_st.alternate) {
        term_st.out += term_st.cap.sgr0;
        term_st.out += term_st.cap.cnorm;
        term_st.out += term_st.cap.rmcup;
    } else if (small) {
        // The notice goes; the text follows on a clear screen.
        term_st.out += term_st.cap.sgr0;
        term_st.out += term_st.cap.clear;
        term_st.out += term_st.cap.cnorm;
    } else {
        // The program's screen is what stays; the shell goes on below its
        // text (or after it, when the text fills the terminal).
        term_update_display();
        term_st.out += term_st.cap.sgr0;
        term_st.out += term_st.cap.cnorm;
        const int row = last_text_row();
        if (row < term_st.rows)
            term_move_to(row, 0);
        else
            term_move_to(term_st.rows - 1, std::min(text_columns(row - 1), term_st.cols - 1));
    }
    term_flush_output();
    // A terminal that refuses its modes still gets the rest back: the
    // handlers, the pipe and the text left on the screen.
    term_set_modes(term_st.saved_modes);
    term_st.held = 0;
    term_st.active = false;
    term_remove_handlers();
    con_set_save_rect_hook(nullptr);
    con_set_backend(nullptr);
    close_wake_pipe();
    del_curterm(cur_term);
    if (term_st.alternate || small) print_leftover();
    term_give_foreground();
}

bool con_term_owns_stderr()
{
    if (!term_st.active || !isatty(STDERR_FILENO)) return false;
    struct stat out {}, err {};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev;
}
