// Keys from a stream of bytes through the key decoder: everything waiting
// is read before anything is settled, and no more is read than the
// decoder has room for, so nothing is lost and nothing is invented.

#include "console/key_reader.h"

#include <cstdint>

#include "console/key_decoder.h"

namespace {

// Whatever is waiting, as far as the decoder has room; true when any
// byte came.
bool read_all_waiting(key_decoder& d, const key_source& source)
{
    unsigned char bytes[sizeof d.bytes];
    bool any = false;
    for (int room = key_decoder_room(d); room > 0; room = key_decoder_room(d)) {
        const int got = source.read_waiting(bytes, room);
        if (got <= 0) break;
        key_decoder_feed(d, bytes, got, source.now_ms());
        any = true;
    }
    return any;
}

// A full buffer whose front is still unfinished holds something longer
// than any key: it is settled now, since no byte more can come in.
uint16_t settle_if_full(key_decoder& d)
{
    if (key_decoder_room(d) > 0) return 0;
    return key_decoder_take(d, key_decoder_deadline(d));
}

}  // namespace

uint16_t key_reader_next(key_decoder& d, const key_source& source)
{
    key_decoder_look(d, source.now_ms());
    for (;;) {
        read_all_waiting(d, source);
        const long long now = source.now_ms();
        if (const uint16_t key = key_decoder_take(d, now)) return key;
        if (key_decoder_room(d) == 0) {
            if (const uint16_t key = settle_if_full(d)) return key;
            continue;  // room again: read on
        }
        const long long deadline = key_decoder_deadline(d);
        source.wait(deadline < 0 ? -1 : static_cast<int>(deadline > now ? deadline - now : 0));
    }
}

void key_reader_drain(key_decoder& d, const key_source& source, void (*on_key)(uint16_t))
{
    bool more = true;
    while (more) {
        more = read_all_waiting(d, source);
        // Settled, whatever the clock: a settled decoder gives 0 only
        // once it is empty.
        while (key_decoder_deadline(d) >= 0)
            if (const uint16_t key = key_decoder_take(d, key_decoder_deadline(d))) on_key(key);
    }
}
