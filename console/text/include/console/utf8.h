// UTF-8 decoding, the one decoder of the platform: the key decoder, the
// code page's conversions and the visible form of outside text all read
// UTF-8 through it. It is strict: a character has exactly one form, the
// shortest, surrogates are never characters and nothing lies beyond
// U+10FFFF. What a caller does with bytes that are not a character is its
// own affair; the decoder only says which case they are and how many
// bytes the case covers.
#pragma once

#include <cstddef>
#include <cstdint>

enum class utf8_kind : uint8_t {
    character,  // a character, in length bytes
    truncated,  // the bytes end inside a sequence that is sound so far
    broken,     // a byte that cannot start a character (length 1), or a
                // sequence cut by a byte that is no continuation (length:
                // the bytes before that byte)
    overlong,   // a character in a longer form than it needs
    surrogate,  // U+D800-U+DFFF, which UTF-8 never carries
    too_large,  // beyond U+10FFFF
};

struct utf8_result {
    utf8_kind kind;
    int length;  // bytes the case covers; all n of them for truncated
};

// The sequence at the front of the n bytes at p. cp is the value the
// bytes spell for a character, an overlong form, a surrogate and one too
// large; for the other kinds it is not to be used.
utf8_result utf8_decode(const unsigned char* p, std::size_t n, char32_t& cp);
