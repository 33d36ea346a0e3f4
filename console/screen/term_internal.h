// What the files of the terminal backend share: the one state record and
// the few functions more than one of them calls. Nothing here is seen
// outside console/screen. The console model is the truth; the backend
// only shows it on the process's terminal and turns the bytes the
// terminal sends into PC key codes. The one rule: whatever way the
// process ends, the terminal gets its modes back and a visible cursor.
//
// The files, one concern each:
//   term_info.cpp     the terminfo strings, read once and kept unpadded
//   term_signals.cpp  the signal handlers and the way back from anywhere
//   term_draw.cpp     the drawing of what changed in the model, resizes
//   term_input.cpp    bytes to keys and the wait for them
//   term_start.cpp    taking the terminal and giving it back
//
// ncurses' term.h is never included here: it defines macros with short
// names, so the files that need it include it after everything else.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/con.h"
#include "console/key_decoder.h"

enum class term_colour_mode {
    none,     // attributes only: reverse and bold
    eight,    // 8 colours: bright foregrounds as bold
    sixteen,  // 16 colours, as the terminal's theme draws them
    xterm256, // the PC's colours as their nearest of xterm's 256
    direct,   // the PC's colours exactly, as red, green and blue
};

// How a cell looks on the terminal. Colours are PC colour numbers; -1 is
// the terminal's own colour (only where there are no colours at all).
struct term_pen {
    int8_t fg, bg;
    bool bold, blink, reverse;
};
struct term_look {
    uint8_t glyph;  // code page 437; blanks as ' '
    term_pen p;
};

// The terminfo strings in use, padding taken out.
struct term_capabilities {
    std::string cup, clear, sgr0, bold, blink, rev, setaf, setab, setf, setb, civis, cnorm, smcup, rmcup, cr,
        cud1, cuf, rmam, smam;
    bool am, xenl;
};

struct term_state {
    bool active;                      // con_term_start succeeded, con_term_stop not run yet
    bool utf8;                        // the locale's character set is UTF-8
    bool alternate;                   // the terminal has an alternate screen
    term_colour_mode colours;         // how the PC's colours are shown
    term_capabilities cap;            // the terminfo strings, read at start
    int rows, cols;                   // the terminal's size
    term_look shown[con_rows][con_cols];  // what the terminal shows of the model
    term_pen pen_now;                 // the attributes last sent
    bool pen_known;                   // pen_now is what the terminal has
    int cursor_row, cursor_col;       // where the terminal's cursor is, 0-based
    bool cursor_known;                // cursor_row and cursor_col are where it is
    int cursor_shown;                 // 1 shown, 0 hidden, -1 not known
    bool repaint;                     // clear and draw everything at the next update
    bool notice_shown;                // the terminal is too small and shows the notice
    std::string out;                  // the update being put together
    key_decoder keys;                 // bytes read but not yet taken as keys
    bool mouse;                       // the terminal reports the mouse, and it is wanted
    // The terminal has mouse reporting on. The way back from a signal
    // turns it off with the rest and clears this; the next wait for a key
    // turns it on again.
    volatile sig_atomic_t mouse_shown;
    int wake[2];                      // self-pipe: signal handlers wake the key wait
    struct termios saved_modes;       // the terminal's modes as found
    struct termios raw_modes;         // the program's
    std::string restore;              // sgr0, cnorm, rmcup as found in terminfo, whole
    bool atexit_done;                 // the atexit hook is registered
    // The program has the terminal: its modes and screen are the
    // program's, and only then does a handler give them back. A
    // suspension gives them back and clears it; the resume sets it again
    // before it takes them.
    volatile sig_atomic_t held;
    volatile sig_atomic_t restore_timed_out;
    // The foreground process group the program split off from at start,
    // to be given back at the end; 0 when it did not.
    volatile pid_t parent_group;  // the bounded restoring write ran out of time
    // Set by the signal handlers, taken by the display.
    volatile sig_atomic_t resize_pending;  // the terminal's size may have changed
    volatile sig_atomic_t resume_pending;  // back from a suspension
    volatile sig_atomic_t screen_left;     // a suspension gave the shell its screen back
    struct sigaction old_actions[NSIG];    // the handlers as found, by signal number
    alignas(16) char alt_stack[64 * 1024];  // handlers run here when the stack overflowed
};

extern term_state term_st;

// --- terminfo (term_info.cpp) ---

// The strings term_st.cap holds, read from the entry setupterm found.
void term_read_capabilities();
// How the PC's colours can be shown on the terminal of the entry, as the
// environment asks for them.
term_colour_mode term_colours_of_terminal();
// A parameterised string with its parameters in, padding taken out;
// empty when the capability is.
std::string term_with_parameters(const std::string& cap, int a, int b = 0);
// False when the string takes a parameter as text, which the program,
// giving numbers, cannot expand.
bool term_parameters_are_numbers(const std::string& cap);

// --- signals and the way back (term_signals.cpp) ---

// Adds s to the bytes the signal handlers write on their way out.
void term_add_restore_string(const std::string& s);
// Async-signal-safe: sets the terminal's modes; a signal that arrives
// meanwhile does not keep them from being set.
bool term_set_modes(const struct termios& modes);
void term_save_handlers();
// Async-signal-safe: the terminal's foreground back to the process group
// the program split off from, the program in it again.
void term_give_foreground();
// False, with nothing installed, when the handlers' own stack cannot be
// set up: without it a stack overflow would end the process with the
// terminal still raw.
bool term_install_handlers();
void term_remove_handlers();

// --- drawing (term_draw.cpp) ---

bool term_is_blank(uint8_t ch);
// The glyph of a code page 437 code as the terminal shows it.
void term_put_glyph(std::string& out, uint8_t glyph);
// The cursor to row, col (0-based) the cheapest way known.
void term_move_to(int row, int col);
// Blank screen, normal attributes, cursor at the top left.
void term_clear_terminal();
// Sends the update put together so far.
void term_flush_output();
bool term_too_small();
void term_read_size();
// What the signal handlers left: a resume, a resize.
void term_take_events();
// Brings the terminal up to date with the model; false when it is too
// small and shows the notice instead.
bool term_update_display();
// The backend's present: the program goes on only on a terminal large
// enough to show its screen.
void term_present();
// The save-rectangle hook: before a window opens, a terminal too small to
// show it is waited for.
void term_screen_wanted();

// --- keys (term_input.cpp) ---

// Mouse reporting: button presses, releases and the wheel, in SGR's form
// (the older form comes from terminals that lack it). No motion.
inline constexpr const char* term_mouse_on = "\x1b[?1000h\x1b[?1006h";
inline constexpr const char* term_mouse_off = "\x1b[?1006l\x1b[?1000l";
// Turns mouse reporting on where it is wanted and the terminal has it off.
void term_mouse_sync();

// Until something happens to the terminal (a resize, a resume).
void term_wait_while_too_small();
// The backend's read_key.
uint16_t term_read_key();
