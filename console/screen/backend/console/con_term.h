// The terminal backend: shows the console model on the process's terminal
// through its terminfo entry and reads its keys as PC key codes (see
// key_decoder.h; ESCDELAY sets how long an Esc waits for the rest of a key).
#pragma once

#include <cstddef>
#include <cstdint>

// Takes over the terminal (standard input and output) and makes this the
// console's backend. False, with a message for the user, when it cannot,
// a terminal that cannot place its cursor or clear its screen among them;
// the message quotes TERM as found, so it is printed through
// con_visible_text. It never waits: a terminal smaller than the screen is
// waited for, behind a notice, once the program opens a window or reads a
// key. While the terminal is taken, every signal whose default action ends
// the process gives the terminal back first and then ends the process by
// that signal; a signal found ignored stays ignored. An exit() from
// anywhere (dos_exit ends with one) runs con_term_stop.
bool con_term_start(char* message, std::size_t size);
// Brings the terminal back as it was found. Text that the program left on
// its screen is printed on the terminal's own screen so that it stays
// readable (without the line feed after it when it is as tall as the
// terminal, so that its first row stays); a screen that is back to blank
// leaves nothing behind.
void con_term_stop();
// True when the standard error stream is the console's own terminal, so
// that what is written to it belongs on the console's screen.
bool con_term_owns_stderr();
