// Keys read from a stream of bytes through the key decoder, with the
// stream, the wait for it and the clock given by the caller, so that the
// reading can be tested on a fake terminal and a fake clock. The rules:
// - every byte that is waiting is read before anything held is settled,
//   and what is held waits the decoder's delay from the moment the
//   program looks for a key, never from when it arrived: a program busy
//   for a while never turns the start of a key into Esc and text;
// - bytes are read only as far as the decoder has room; the rest stays
//   in the stream's own buffer until keys have been taken, so a burst of
//   any length arrives whole, one key after the other, in order.
#pragma once

#include <cstdint>

#include "console/key_decoder.h"

struct key_source {
    // Bytes already waiting, up to max; never waits. 0 when none.
    int (*read_waiting)(unsigned char* bytes, int max);
    // Waits up to timeout_ms (-1: for ever) for bytes; it may come back
    // earlier, with or without any.
    void (*wait)(int timeout_ms);
    long long (*now_ms)();
};

// The next key, waiting as long as it takes.
uint16_t key_reader_next(key_decoder& d, const key_source& source);
// Every key that is waiting now, taken and handed to on_key, what is
// unfinished settled too: nothing is kept for later.
void key_reader_drain(key_decoder& d, const key_source& source, void (*on_key)(uint16_t));
