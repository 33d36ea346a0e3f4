// Code page 437 against Unicode. The table is the one source of truth: the
// reverse look-up and the UTF-8 form are derived from it.

#include "console/cp437.h"

#include "console/utf8.h"

namespace {

// Glyphs of 0x00-0x1F and 0x80-0xFF; 0x20-0x7E are ASCII and 0x7F is the
// house sign.
const char16_t low_glyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Indexed by code - 0x80, so 0x82 is entry 2, U+00E9. cp437_from_unicode returns the first match,
// so a glyph entered twice would put the later code out of its reach. Each glyph fits in a
// char16_t, which is what limits cp437_to_utf8 to three bytes.
const char16_t high_glyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ASCII stand-ins, by the same halves. Letters lose their accents; box
// drawing keeps its direction where one character can say it.
const char low_ascii[] = " oo****ooooood**><|!PS_|^v><L-^v";
const char high_ascii[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/=o..Vn2# ";
static_assert(sizeof low_ascii == 33 && sizeof high_ascii == 129);

}  // namespace

char32_t cp437_to_unicode(uint8_t code)
{
    if (code < 0x20) return low_glyphs[code];
    if (code < 0x7F) return code;
    if (code == 0x7F) return 0x2302;
    return high_glyphs[code - 0x80];
}

int cp437_from_unicode(char32_t ch)
{
    // Coming first, this also settles the blank: U+0020 gives 0x20 and not 0x00, although both
    // codes show it.
    if (ch >= 0x20 && ch < 0x7F) return static_cast<int>(ch);
    if (ch == 0x2302) return 0x7F;
    for (int i = 1; i < 32; ++i)
        if (low_glyphs[i] == ch) return i;
    for (int i = 0; i < 128; ++i)
        if (high_glyphs[i] == ch) return 0x80 + i;
    // Control characters such as U+0009 end here too, since the tables hold glyphs and not the
    // control codes themselves.
    return -1;
}

char cp437_to_ascii(uint8_t code)
{
    if (code < 0x20) return low_ascii[code];
    if (code < 0x7F) return static_cast<char>(code);
    if (code == 0x7F) return '^';
    return high_ascii[code - 0x80];
}

int cp437_to_utf8(uint8_t code, char out[4])
{
    const char32_t u = cp437_to_unicode(code);
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    // U+00E9 (code 0x82) splits into 3 and 0x29, giving C3 A9; U+2591 (code 0xB0) takes the
    // three-byte form below, E2 96 91.
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

bool cp437_from_utf8(std::string_view utf8, std::string& out, char unmapped)
{
    out.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // ASCII bytes skip the look-up, which would answer a tab or a newline with -1.
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        char32_t ch = 0;
        const utf8_result r =
            utf8_decode(reinterpret_cast<const unsigned char*>(utf8.data()) + i, utf8.size() - i, ch);
        // Every kind but character counts as length 0, so cut and malformed input shares the path
        // of a character with no code.
        const std::size_t len = r.kind == utf8_kind::character ? static_cast<std::size_t>(r.length) : 0;
        const int code = len ? cp437_from_unicode(ch) : -1;
        if (code < 0) {
            if (!unmapped) return false;
            out += unmapped;
            i += len ? len : 1;
            continue;
        }
        out += static_cast<char>(code);
        i += len;
    }
    return true;
}

std::string cp437_text_to_utf8(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const unsigned char code = static_cast<unsigned char>(c);
        // Codes 0x01-0x1F and 0x7F stay control bytes here, where cp437_to_utf8 would give their
        // symbols.
        if (code < 0x80) {
            out += c;
            continue;
        }
        char glyph[4];
        // The length argument is worked out before append runs, so glyph is filled by the time it
        // is read.
        out.append(glyph, static_cast<std::size_t>(cp437_to_utf8(code, glyph)));
    }
    return out;
}
