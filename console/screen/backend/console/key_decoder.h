// Bytes from a terminal to PC key codes (scan code << 8 | character), as
// the PC keyboard gives them, modifiers included. Apart from the terminal
// so that it can be tested from bytes and times alone: the caller says
// when bytes arrived and what time it is now; the decoder never reads a
// clock.
//
// Bytes that arrive within the delay of one another belong together: ESC
// followed by more bytes is never Esc and then those bytes. The delay is
// also how long a lone ESC, or the start of a longer key, waits for the
// rest before it is settled: ESC alone is the Esc key, an unfinished
// sequence is dropped whole.
//
// Mouse reports come among the keys as con_key_mouse, the report kept in
// the decoder until the next key is taken: SGR's ESC [ < b ; x ; y M (a
// press or the wheel) or m (a release), and the older ESC [ M b x y, each
// of b, x, y a byte 32 more than its value. A report the program never
// asked for (motion, the extra buttons, the horizontal wheel), one with
// Shift (the terminal's own: it selects) and a malformed one are dropped
// whole. Since only a terminal sends them, the start of a report waits at
// least key_mouse_wait_ms for its rest, however short the delay.
#pragma once

#include <cstdint>

#include "console/con.h"

struct key_decoder {
    unsigned char bytes[32];  // arrived, not yet a key
    long long arrived_ms[32];  // when each of them arrived
    int count;
    long long last_ms;  // when the last of them arrived
    int delay_ms;       // how long an unfinished key waits for its rest
    bool meta_bit;      // a byte with bit 7 that is not UTF-8 is Alt with the other seven
    con_mouse mouse;    // the report behind the last con_key_mouse taken
    long long mouse_ms; // when its last byte arrived
};

inline constexpr int key_mouse_wait_ms = 500;

// ncurses' ESCDELAY convention: milliseconds. The default survives a
// laggy link and still feels instant.
inline constexpr int key_esc_delay_default_ms = 100;
inline constexpr int key_esc_delay_max_ms = 10000;
// The delay for ESCDELAY's value: the default when it is unset, or not a
// whole number from 0 to the maximum.
int key_esc_delay(const char* value);

void key_decoder_reset(key_decoder& d, int delay_ms, bool meta_bit);
// How many more bytes the buffer takes. A reader feeds no more than this,
// leaving the rest where it waits (the terminal's own buffer) until keys
// have been taken.
int key_decoder_room(const key_decoder& d);
// Bytes that arrived together at now_ms. Past the buffer's end they are
// lost, which is why a reader asks key_decoder_room first.
void key_decoder_feed(key_decoder& d, const unsigned char* bytes, int count, long long now_ms);
// The program looks for a key at now_ms: what is held waits the delay
// from now for its rest, however long ago it arrived. A program busy for
// longer than the delay so never finds an ESC settled as Esc whose rest
// was on its way.
void key_decoder_look(key_decoder& d, long long now_ms);
// The key at the front, taken off; 0 when the bytes so far may still
// become a longer key, or none are left. Bytes that can never become a key
// are dropped on the way. Once now_ms is the delay or more past the last
// byte, whatever is unfinished is settled.
uint16_t key_decoder_take(key_decoder& d, long long now_ms);
// When take, having given 0, settles what it holds; -1 when it holds
// nothing.
long long key_decoder_deadline(const key_decoder& d);
