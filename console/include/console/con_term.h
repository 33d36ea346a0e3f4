// The terminal backend: shows the console model on the process's terminal
// through ncursesw and reads its keys as PC key codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes over the terminal (standard input and output) and makes this the
// console's backend. False, with a message for the user, when it cannot;
// the message quotes TERM as found, so it is printed through
// con_visible_text. While the terminal is taken, every signal whose
// default action ends the process gives the terminal back first and then
// ends the process by that signal; a signal found ignored stays ignored.
bool con_term_start(char* message, std::size_t size);
// Brings the terminal back as it was found. Text that the program left on
// its screen is printed on the terminal's own screen so that it stays
// readable; a screen that is back to blank leaves nothing behind.
void con_term_stop();
// True when the standard error stream is the console's own terminal, so
// that what is written to it belongs on the console's screen.
bool con_term_owns_stderr();

// Key decoding, apart from the terminal so that it can be tested from
// bytes. Feed the bytes that arrived; a complete key is taken off the
// front of the buffer. Esc alone is a key once no further byte has come
// within the timeout.
struct key_decoder {
    unsigned char bytes[32];
    int count;
};
inline constexpr int key_esc_timeout_ms = 25;
void key_decoder_reset(key_decoder& d);
void key_decoder_feed(key_decoder& d, unsigned char byte);
// The PC key code (scan code << 8 | character) of the key at the front,
// 0 when the bytes so far may still become a longer key (or none are
// left). Bytes that can never become a key are dropped on the way. With
// timed_out, a lone or unfinished sequence is given up: Esc alone becomes
// the Esc key, anything else is dropped.
uint16_t key_decoder_take(key_decoder& d, bool timed_out);
