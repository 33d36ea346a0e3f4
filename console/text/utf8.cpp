// The one UTF-8 decoder. The lead byte gives the length and the smallest
// value that length may carry; continuations are checked one by one, so a
// sequence cut short by the end of the bytes is told apart from one cut
// by a foreign byte, which a reader of a byte stream needs to know.

#include "console/utf8.h"

utf8_result utf8_decode(const unsigned char* p, std::size_t n, char32_t& cp)
{
    if (n == 0) return {utf8_kind::truncated, 0};
    const unsigned char lead = p[0];
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return {utf8_kind::character, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        cp = lead & 0x07;
    } else {
        // A continuation, C0 and C1 (whose every sequence is overlong),
        // or F5 and above (which start nothing at or below U+10FFFF).
        return {utf8_kind::broken, 1};
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= n) return {utf8_kind::truncated, static_cast<int>(n)};
        if ((p[i] & 0xC0) != 0x80) return {utf8_kind::broken, i};
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min) return {utf8_kind::overlong, length};
    if (cp >= 0xD800 && cp <= 0xDFFF) return {utf8_kind::surrogate, length};
    if (cp > 0x10FFFF) return {utf8_kind::too_large, length};
    return {utf8_kind::character, length};
}
