// DOS names and host names. A DOS name is code page 437 bytes in the 8.3
// form; a host name is UTF-8. A host name is a DOS name when every one of
// its characters has a code page 437 code (the console's own table) and
// the codes make a valid 8.3 name; any other host name is not seen.
// Upper case is the code page's own: ASCII letters and the eight accented
// and two Greek letters whose capitals the code page also has.
#include "fs_names.h"

#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bytes a DOS name may hold: printable ASCII but the separators and
// wildcards, and every code from 128 to 255. Lower-case letters are
// accepted (names are shown upper-cased). A table, since every byte of
// every name of a listing passes here.
constexpr auto name_chars = [] {
    std::array<bool, 256> ok {};
    for (int c = 0x21; c < 0x7F; ++c) ok[static_cast<std::size_t>(c)] = true;
    for (int c = 0x80; c < 0x100; ++c) ok[static_cast<std::size_t>(c)] = true;
    for (const char* s = "\"*+,./:;<=>?[\\]|"; *s; ++s) ok[static_cast<unsigned char>(*s)] = false;
    return ok;
}();

bool name_char(char c) { return name_chars[static_cast<unsigned char>(c)]; }

}  // namespace

namespace {

constexpr auto upper_of = [] {
    std::array<char, 256> up {};
    for (int c = 0; c < 256; ++c) up[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) up[static_cast<std::size_t>(c)] = static_cast<char>(c - 'a' + 'A');
    // The small letters of the code page whose capitals it also has.
    constexpr unsigned char pairs[][2] = {
        {0x81, 0x9A},  // ü Ü
        {0x82, 0x90},  // é É
        {0x84, 0x8E},  // ä Ä
        {0x86, 0x8F},  // å Å
        {0x87, 0x80},  // ç Ç
        {0x91, 0x92},  // æ Æ
        {0x94, 0x99},  // ö Ö
        {0xA4, 0xA5},  // ñ Ñ
        {0xE5, 0xE4},  // σ Σ
        {0xED, 0xE8},  // φ Φ
    };
    for (const auto& p : pairs) up[p[0]] = static_cast<char>(p[1]);
    return up;
}();

}  // namespace

char fs_upper(char c) { return upper_of[static_cast<unsigned char>(c)]; }

std::string fs_upper_text(const std::string& s)
{
    std::string out = s;
    for (char& c : out) c = fs_upper(c);
    return out;
}

namespace {

// Whether a name of size bytes whose first dot is at dot (size: none)
// has the 8.3 shape: a base of 1 to 8 characters, optionally a dot and 1
// to 3 more.
bool shape_83(std::size_t dot, std::size_t size)
{
    return dot >= 1 && dot <= 8 && (dot == size || (size - dot - 1 >= 1 && size - dot - 1 <= 3));
}

bool valid_83(const char* name, std::size_t size)
{
    std::size_t dot = 0;
    while (dot < size && name[dot] != '.') ++dot;
    if (!shape_83(dot, size)) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (i != dot && !name_char(name[i])) return false;
    return true;
}

}  // namespace

bool fs_valid_83(const std::string& name) { return valid_83(name.data(), name.size()); }

bool fs_dos_name_of_host(const std::string& host, std::string& dos)
{
    return cp437_from_utf8(host, dos) && fs_valid_83(dos);
}

// An ASCII name is its own DOS name, with no look-up in the code page;
// any other takes the whole conversion. Every capital of the code page
// has a smaller code point than its small letter, so among case variants
// the spelling with a capital at the first place they differ is the
// smaller: the order is the small letters' places read as a binary
// number, the first place the highest bit.
namespace {

// The key of an ASCII name from its first 16 bytes, p (a name shorter
// than that ends in them; what follows its end does not count); 1 when it
// is a DOS name, 0 when it is none, -1 when a byte of 128 or more among
// its first twelve calls for the code page. The rules are valid_83's:
// shape_83, and name_chars' ASCII bytes (the vector form spells the same
// set out as compares; the tests hold every byte of it to the table).
#if defined(__SSE2__)
constexpr auto reversed_6 = [] {
    std::array<uint8_t, 64> r {};
    for (unsigned b = 0; b < 64; ++b)
        for (unsigned i = 0; i < 6; ++i) r[b] = static_cast<uint8_t>(r[b] | ((b >> i) & 1u) << (5 - i));
    return r;
}();

// All sixteen bytes at once: the end and the dot by compares, the bytes
// no name may hold by their ranges, the small letters' places as a mask.
int ascii_key(const char* p, char key[12], uint16_t& case_order)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask_of = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    // Whether each byte, less low, is at most span: unsigned, by the
    // byte-wise minimum.
    const auto in_range = [v](char low, char span) {
        const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(span)), x);
    };
    const unsigned ends = mask_of(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const unsigned size = ends != 0 ? static_cast<unsigned>(__builtin_ctz(ends)) : 16;
    const unsigned first12 = (1u << std::min(size, 12u)) - 1;
    if (mask_of(v) & first12) return -1;
    if (size > 12) return 0;  // longer than any 8.3 name
    const unsigned in_name = (1u << size) - 1;
    const unsigned dots = mask_of(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))) & in_name;
    // Below '!' (ASCII is positive as a signed byte), DEL, and the
    // separators and wildcards: " * + , / : ; < = > ? [ \ ] |
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('!')), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('|')));
    bad = _mm_or_si128(bad, _mm_or_si128(in_range('*', 2), in_range(':', 5)));
    bad = _mm_or_si128(bad, in_range('[', 2));
    const unsigned dot = dots != 0 ? static_cast<unsigned>(__builtin_ctz(dots)) : size;
    if ((mask_of(bad) & in_name) || (dots & (dots - 1)) || !shape_83(dot, size)) return 0;
    const __m128i small = in_range('a', 'z' - 'a');
    const __m128i at = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i kept = _mm_cmplt_epi8(at, _mm_set1_epi8(static_cast<char>(size)));  // zeros past the end
    const __m128i up = _mm_and_si128(_mm_sub_epi8(v, _mm_and_si128(small, _mm_set1_epi8('a' - 'A'))), kept);
    alignas(16) char out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), up);
    std::memcpy(key, out, 12);
    // The first place the highest bit: the mask's twelve bits the other
    // way round, six at a time.
    const unsigned places = mask_of(small) & in_name;
    case_order = static_cast<uint16_t>(reversed_6[places & 63] << 6 | reversed_6[places >> 6 & 63]);
    return 1;
}
#else
// What a byte is to a name, at one look: not allowed, the dot, beyond
// ASCII, a small letter.
enum : uint8_t { char_bad = 1, char_dot = 2, char_high = 4, char_small = 8 };
constexpr auto char_class = [] {
    std::array<uint8_t, 256> k {};
    for (int c = 0; c < 256; ++c) {
        uint8_t& of = k[static_cast<std::size_t>(c)];
        if (c >= 0x80) of = char_high;
        else if (c == '.') of = char_dot;
        else if (!name_chars[static_cast<std::size_t>(c)]) of = char_bad;
        if (c < 0x80 && upper_of[static_cast<std::size_t>(c)] != static_cast<char>(c)) of |= char_small;
    }
    return k;
}();

int ascii_key(const char* host, char key[12], uint16_t& case_order)
{
    char up[12] = {};
    uint16_t order = 0;
    std::size_t size = 0;
    std::size_t dot = 12;
    uint8_t seen = 0;
    for (; size < 12; ++size) {
        const unsigned char c = static_cast<unsigned char>(host[size]);
        if (c == '\0') break;
        const uint8_t k = char_class[c];
        if (k & char_dot) {
            if (dot != 12) seen |= char_bad;  // a second dot
            dot = std::min(dot, size);
        }
        seen |= k;
        up[size] = upper_of[c];
        order = static_cast<uint16_t>(order << 1 | (k & char_small) >> 3);  // the first letter highest
    }
    order = static_cast<uint16_t>(order << (12 - size));
    if (seen & char_high) return -1;
    if (size == 12 && host[12] != '\0') return 0;  // longer than any 8.3 name
    if (dot == 12) dot = size;
    if ((seen & char_bad) || !shape_83(dot, size)) return 0;
    std::memcpy(key, up, 12);
    case_order = order;
    return 1;
}
#endif

}  // namespace

bool fs_dos_key_of_host(const char* host, char key[12], uint16_t& case_order)
{
    char first[16] = {};
    std::memcpy(first, host, std::min<std::size_t>(strnlen(host, sizeof first), sizeof first));
    return fs_dos_key_of_padded(first, host, key, case_order);
}

bool fs_dos_key_of_padded(const char* first, const char* host, char key[12], uint16_t& case_order)
{
    const int ascii_found = ascii_key(first, key, case_order);
    if (ascii_found >= 0) return ascii_found == 1;
    std::size_t size = 0;
    bool ascii = true;
    for (; host[size] != '\0'; ++size) {
        if (static_cast<unsigned char>(host[size]) >= 0x80) ascii = false;
        if (ascii && size >= 12) return false;  // longer than any 8.3 name
    }
    std::string converted;
    const char* dos = host;
    if (!ascii) {
        if (!cp437_from_utf8(host, converted)) return false;
        dos = converted.data();
        size = converted.size();
    }
    if (size > 12 || !valid_83(dos, size)) return false;
    std::memset(key, 0, 12);
    case_order = 0;
    for (std::size_t i = 0; i < size; ++i) {
        key[i] = fs_upper(dos[i]);
        if (key[i] != dos[i]) case_order = static_cast<uint16_t>(case_order | (1u << (11 - i)));
    }
    return true;
}

std::string fs_host_name_of_dos(const std::string& dos) { return cp437_text_to_utf8(dos); }
