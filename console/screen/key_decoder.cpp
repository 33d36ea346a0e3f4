// Bytes from a terminal to PC key codes. The front of the buffer is either
// a complete key, the start of one that may still grow, or bytes that can
// never become a key; those are dropped whole so that no part of a
// sequence the tables do not know ever reaches the program as text.
//
// What terminals send, and what it becomes:
//   ESC [ <params> <final>   CSI: cursor keys, Home/End, F-keys, Ins/Del,
//                            PgUp/PgDn, Shift+Tab; xterm's modifier as the
//                            second number (1 + Shift 1, Alt 2, Ctrl 4,
//                            Meta 8); rxvt's finals '$' Shift, '^' Ctrl,
//                            '@' both, and a-d for Shift with the arrows
//   ESC O [mod] <final>      SS3: cursor keys in application mode, F1-F4,
//                            the keypad; rxvt's a-d for Ctrl with the arrows
//   ESC [ [ A..E             the Linux console's F1-F5
//   ESC <key>                the Alt key held with that key
//   a byte with bit 7        where it is not UTF-8 and the terminal sends
//                            Alt as the meta bit: Alt with the other seven
//   UTF-8                    the code page 437 code of the character
//   ESC [ < b;x;y M|m        a mouse report, SGR's form
//   ESC [ M b x y            a mouse report, the older form: three bytes,
//                            each 32 more than its value
//
// Where several modifiers are held, the PC's rule holds: Alt before Ctrl,
// Ctrl before Shift.

#include "console/key_decoder.h"

#include <algorithm>
#include <cstring>

#include "console/cp437.h"
#include "console/utf8.h"

namespace {

constexpr unsigned char esc = 0x1B;

// Scan codes of the PC keyboard for each printable ASCII character, the
// shifted characters on the key that carries them.
const unsigned char ascii_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

// The keys that the PC gives a code of their own for each modifier.
enum named_key : unsigned char {
    nk_none,
    nk_up, nk_down, nk_left, nk_right, nk_home, nk_end, nk_pgup, nk_pgdn, nk_ins, nk_del,
    nk_f1, nk_f2, nk_f3, nk_f4, nk_f5, nk_f6, nk_f7, nk_f8, nk_f9, nk_f10, nk_f11, nk_f12,
    nk_tab, nk_enter, nk_backspace, nk_esc,
    nk_count
};

struct pc_codes {
    uint16_t plain, shift, ctrl, alt;
};

// The BIOS's extended codes. Shift with a cursor or editing key gives the
// plain code, as the BIOS does; Shift+Tab has a code of its own.
const pc_codes named_codes[nk_count] = {
    {0, 0, 0, 0},
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
};

// Modifier bits: xterm's parameter less one.
constexpr int mod_shift = 1;
constexpr int mod_alt = 2;
constexpr int mod_ctrl = 4;
constexpr int mod_meta = 8;  // counted as Alt

uint16_t named_code(named_key k, int mods)
{
    const pc_codes& c = named_codes[k];
    if (mods & (mod_alt | mod_meta)) return c.alt;
    if (mods & mod_ctrl) return c.ctrl;
    if (mods & mod_shift) return c.shift;
    return c.plain;
}

// Alt with a printable ASCII character: the scan code of its key alone,
// except along the digit row (1 .. 0, -, =), which has codes of its own
// from 0x78.
uint16_t alt_char_code(unsigned char c)
{
    int scan = ascii_scan[c - 0x20];
    if (scan >= 0x02 && scan <= 0x0D) scan += 0x76;
    return static_cast<uint16_t>(scan << 8);
}

// The key a single byte below 0x80 stands for, ESC aside.
uint16_t byte_code(unsigned char b)
{
    switch (b) {
    case 0x00: return 0x0300;  // Ctrl+@: the PC gives no character for it
    case 0x08:
    case 0x7F: return named_code(nk_backspace, 0);
    case 0x09: return named_code(nk_tab, 0);
    case 0x0A: return 0x1C0A;  // Ctrl+Enter
    case 0x0D: return named_code(nk_enter, 0);
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
    }
    if (b < 0x20) return static_cast<uint16_t>(ascii_scan['a' + b - 1 - 0x20] << 8 | b);  // Ctrl+letter
    return static_cast<uint16_t>(ascii_scan[b - 0x20] << 8 | b);
}

// Keys of the CSI form with a number and the final '~' (or rxvt's '$',
// '^', '@'). rxvt and the Linux console send Shift+F3 .. Shift+F10 as
// the numbers of F13 .. F20; their Shift+F1 and F2 are F11 and F12.
struct tilde_entry {
    unsigned char number;
    named_key key;
    unsigned char mods;
};
const tilde_entry tilde_keys[] = {
    {1, nk_home, 0},       {2, nk_ins, 0},        {3, nk_del, 0},        {4, nk_end, 0},
    {5, nk_pgup, 0},       {6, nk_pgdn, 0},       {7, nk_home, 0},       {8, nk_end, 0},
    {11, nk_f1, 0},        {12, nk_f2, 0},        {13, nk_f3, 0},        {14, nk_f4, 0},
    {15, nk_f5, 0},        {17, nk_f6, 0},        {18, nk_f7, 0},        {19, nk_f8, 0},
    {20, nk_f9, 0},        {21, nk_f10, 0},       {23, nk_f11, 0},       {24, nk_f12, 0},
    {25, nk_f3, mod_shift}, {26, nk_f4, mod_shift}, {28, nk_f5, mod_shift}, {29, nk_f6, mod_shift},
    {31, nk_f7, mod_shift}, {32, nk_f8, mod_shift}, {33, nk_f9, mod_shift}, {34, nk_f10, mod_shift},
};

// Keys named by their final byte alone, in the CSI and the SS3 forms.
struct letter_entry {
    unsigned char final;
    named_key key;
    unsigned char csi_mods;  // implied in the CSI form
    unsigned char ss3_mods;  // implied in the SS3 form
    bool in_ss3;
};
const letter_entry letter_keys[] = {
    {'A', nk_up, 0, 0, true},    {'B', nk_down, 0, 0, true},  {'C', nk_right, 0, 0, true},
    {'D', nk_left, 0, 0, true},  {'H', nk_home, 0, 0, true},  {'F', nk_end, 0, 0, true},
    {'P', nk_f1, 0, 0, true},    {'Q', nk_f2, 0, 0, true},    {'R', nk_f3, 0, 0, true},
    {'S', nk_f4, 0, 0, true},    {'Z', nk_tab, mod_shift, 0, false},
    {'a', nk_up, mod_shift, mod_ctrl, true},    {'b', nk_down, mod_shift, mod_ctrl, true},
    {'c', nk_right, mod_shift, mod_ctrl, true}, {'d', nk_left, mod_shift, mod_ctrl, true},
};

enum class parse { key, dropped, incomplete };

struct parsed {
    parse what;
    int length;       // bytes it takes off the front
    uint16_t key;     // for parse::key
    named_key named;  // the key and modifiers behind it, so that Alt can be added
    int mods;
    con_mouse mouse;  // for con_key_mouse
};

parsed dropped(int length) { return {parse::dropped, length, 0, nk_none, 0, {}}; }
parsed incomplete(int length) { return {parse::incomplete, length, 0, nk_none, 0, {}}; }
parsed code_result(int length, uint16_t key)
{
    return key ? parsed{parse::key, length, key, nk_none, 0, {}} : dropped(length);
}
parsed named_result(int length, named_key k, int mods)
{
    return k == nk_none ? dropped(length) : parsed{parse::key, length, named_code(k, mods), k, mods, {}};
}

// --- mouse reports ---

// The button byte's bits, as both forms give them.
constexpr int mouse_low_bits = 3;  // the button; 3 in the older form: a release
constexpr int mouse_shift = 4;
constexpr int mouse_meta = 8;
constexpr int mouse_ctrl = 16;
constexpr int mouse_motion = 32;
constexpr int mouse_wheel = 64;
constexpr int mouse_extra = 128;  // buttons 8 to 11

// A report as an event; dropped when it is one the program never asked
// for, has Shift, or is no report at all. sgr_release: SGR's final 'm'.
parsed mouse_result(int length, int b, int x, int y, bool sgr, bool sgr_release)
{
    if (b < 0 || b > 255 || (b & (mouse_motion | mouse_extra | mouse_shift)) || x < 1 || y < 1)
        return dropped(length);
    con_mouse m {};
    m.col = static_cast<int16_t>(x);
    m.row = static_cast<int16_t>(y);
    m.modifiers = static_cast<uint8_t>(((b & mouse_meta) ? con_mouse_alt : 0) | ((b & mouse_ctrl) ? con_mouse_ctrl : 0));
    const int low = b & mouse_low_bits;
    if (b & mouse_wheel) {
        if (low > 1 || sgr_release) return dropped(length);
        m.action = low == 0 ? con_mouse_action::wheel_up : con_mouse_action::wheel_down;
        m.button = con_mouse_left;
    } else if (low == mouse_low_bits) {
        if (sgr) return dropped(length);
        m.action = con_mouse_action::release;
        m.button = con_mouse_unknown;
    } else {
        m.action = sgr_release ? con_mouse_action::release : con_mouse_action::press;
        m.button = static_cast<uint8_t>(low);
    }
    return {parse::key, length, con_key_mouse, nk_none, 0, m};
}

// ESC [ M b x y. Any byte may follow the prefix: the report is its six
// bytes, whatever they hold.
parsed parse_mouse_x10(const unsigned char* b, int n, bool settle)
{
    if (n < 6) return settle ? dropped(n) : incomplete(n);
    auto value = [b](int i) { return b[i] < 0x20 ? -1 : b[i] - 0x20; };
    if (value(3) < 0) return dropped(6);
    return mouse_result(6, value(3), value(4), value(5), false, false);
}

// ESC [ < b ; x ; y, then M or m. Anything else in it (an empty number, a
// fourth, another final) drops it whole; a control byte or a byte from
// 0x80 ends it there.
parsed parse_mouse_sgr(const unsigned char* b, int n, bool settle)
{
    int values[3] = {-1, -1, -1};
    int count = 0;
    bool malformed = false;
    for (int i = 3; i < n; ++i) {
        const unsigned char c = b[i];
        if (c >= '0' && c <= '9') {
            if (count < 3) values[count] = std::min((values[count] < 0 ? 0 : values[count]) * 10 + (c - '0'), 9999);
            continue;
        }
        if (c == ';') {
            if (count >= 3 || values[count] < 0) malformed = true;
            ++count;
            continue;
        }
        if (c == 'M' || c == 'm') {
            if (malformed || count != 2 || values[2] < 0) return dropped(i + 1);
            return mouse_result(i + 1, values[0], values[1], values[2], true, c == 'm');
        }
        if (c >= 0x20 && c <= 0x3F) {
            malformed = true;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) return dropped(i + 1);
        return dropped(i);
    }
    return settle ? dropped(n) : incomplete(n);
}

// The start of a mouse report at b: it waits longer for its rest.
bool mouse_report_start(const unsigned char* b, int n)
{
    if (n >= 2 && b[0] == esc && b[1] == esc) {
        ++b;
        --n;
    }
    return n >= 3 && b[0] == esc && b[1] == '[' && (b[2] == '<' || b[2] == 'M');
}

// xterm's modifier parameter as modifier bits; -1 for a value it never sends.
int modifier_bits(int parameter)
{
    if (parameter < 0) return 0;  // left empty
    if (parameter < 1 || parameter > 16) return -1;
    return parameter - 1;
}

parsed csi_key(int length, unsigned char final, const int* params, int count)
{
    if (count > 2) return dropped(length);
    const int mods = count == 2 ? modifier_bits(params[1]) : 0;
    if (mods < 0) return dropped(length);
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (count < 1 || params[0] < 0) return dropped(length);
        int implied = final == '$' ? mod_shift : final == '^' ? mod_ctrl : final == '@' ? mod_ctrl | mod_shift : 0;
        for (const tilde_entry& t : tilde_keys)
            if (t.number == params[0]) return named_result(length, t.key, mods | implied | t.mods);
        return dropped(length);
    }
    for (const letter_entry& l : letter_keys)
        if (l.final == final) return named_result(length, l.key, mods | l.csi_mods);
    return dropped(length);
}

// The Linux console's F1-F5: ESC [ [ A..E.
parsed parse_linux_function_key(const unsigned char* b, int n, bool settle)
{
    if (n < 4) return settle ? dropped(n) : incomplete(n);
    const unsigned char f = b[3];
    if (f < 0x20 || f > 0x7E) return dropped(3);
    return named_result(4, f >= 'A' && f <= 'E' ? static_cast<named_key>(nk_f1 + (f - 'A')) : nk_none, 0);
}

// The parameters of a CSI sequence as far as they have come.
struct csi_parameters {
    int values[3] = {-1, -1, -1};  // the first three; -1: left empty
    int count = 0;                 // parameters, counted past the three kept
    int number = -1;               // the one being read; -1: no digit yet
    bool separated = false;        // a ';' came
    bool private_report = false;   // a '<', '=', '>' or '?' came
};

void end_parameter(csi_parameters& p)
{
    if (p.count < 3) p.values[p.count] = p.number;
    ++p.count;
    p.number = -1;
}

// Reads the parameter bytes after ESC [; gives the index of the first
// byte that is none, n when they run on to the end. A parameter under way
// there is ended.
int read_csi_parameters(const unsigned char* b, int n, csi_parameters& p)
{
    for (int i = 2; i < n; ++i) {
        const unsigned char c = b[i];
        if (c >= '0' && c <= '9') {
            p.number = (p.number < 0 ? 0 : p.number) * 10 + (c - '0');
            if (p.number > 9999) p.number = 9999;
        } else if (c == ';' || c == ':') {
            p.separated = true;
            end_parameter(p);
        } else if (c >= 0x3C && c <= 0x3F) {
            p.private_report = true;
        } else {
            if (p.number >= 0 || p.separated) end_parameter(p);
            return i;
        }
    }
    return n;
}

// ESC [ ... : numbers separated by ';' (a leading '<', '=', '>' or '?' marks a
// private report, never a key), then intermediate bytes and one final byte.
parsed parse_csi(const unsigned char* b, int n, bool settle)
{
    if (n < 3) return settle ? dropped(n) : incomplete(n);
    if (b[2] == '[') return parse_linux_function_key(b, n, settle);
    if (b[2] == 'M') return parse_mouse_x10(b, n, settle);
    if (b[2] == '<') return parse_mouse_sgr(b, n, settle);
    csi_parameters p;
    bool intermediate = false;
    for (int i = read_csi_parameters(b, n, p); i < n; ++i) {
        const unsigned char c = b[i];
        if (c == '$' && p.count == 1 && !p.separated && !intermediate)  // rxvt's Shift form
            return p.private_report ? dropped(i + 1) : csi_key(i + 1, c, p.values, p.count);
        if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            if (p.private_report || intermediate) return dropped(i + 1);
            return csi_key(i + 1, c, p.values, p.count);
        }
        return dropped(i);  // a control or 8-bit byte breaks the sequence
    }
    return settle ? dropped(n) : incomplete(n);
}

// The application keypad's keys (SS3 form) as the characters they carry.
parsed keypad_key(int length, unsigned char final)
{
    if (final == 'M') return named_result(length, nk_enter, 0);
    if (final >= 'j' && final <= 'y') {
        static const char chars[] = "*+,-./0123456789";
        return code_result(length, byte_code(static_cast<unsigned char>(chars[final - 'j'])));
    }
    return dropped(length);
}

// ESC O [modifier digits] <final>
parsed parse_ss3(const unsigned char* b, int n, bool settle)
{
    int number = -1;  // the last number: the modifier
    bool digits = false;
    for (int i = 2; i < n; ++i) {
        const unsigned char c = b[i];
        if (c >= '0' && c <= '9') {
            number = (number < 0 ? 0 : number) * 10 + (c - '0');
            if (number > 9999) number = 9999;
            digits = true;
            continue;
        }
        if (c == ';') {
            number = -1;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            if (!digits) {
                parsed p = keypad_key(i + 1, c);
                if (p.what == parse::key) return p;
            }
            const int mods = modifier_bits(number);
            if (mods < 0) return dropped(i + 1);
            for (const letter_entry& l : letter_keys)
                if (l.final == c && l.in_ss3) return named_result(i + 1, l.key, mods | l.ss3_mods);
            return dropped(i + 1);
        }
        return dropped(i);
    }
    return settle ? dropped(n) : incomplete(n);
}

// Alt (ESC before it, or the meta bit) with a byte below 0x80. Alt with
// Ctrl and a letter has no PC code; Ctrl-C and Ctrl-Z after ESC stay
// themselves, as a terminal's own driver would take them: only the ESC
// before them goes.
parsed alt_with(unsigned char c, int length, bool after_esc)
{
    if (c >= 0x20 && c <= 0x7E) return code_result(length, alt_char_code(c));
    switch (c) {
    case 0x0D: return named_result(length, nk_enter, mod_alt);
    case 0x09: return named_result(length, nk_tab, mod_alt);
    case 0x08:
    case 0x7F: return named_result(length, nk_backspace, mod_alt);
    case 0x1B: return named_result(length, nk_esc, mod_alt);
    case 0x03:
    case 0x1A: return dropped(after_esc ? length - 1 : length);
    default: return dropped(length);
    }
}

// A byte from 0x80: UTF-8, or with the meta bit Alt with the other seven
// where it is not UTF-8. A surrogate or a value past U+10FFFF is a
// character no code page has: dropped whole.
parsed parse_high(const unsigned char* b, int n, bool settle, bool meta_bit)
{
    const parsed not_utf8 = meta_bit ? alt_with(b[0] & 0x7F, 1, false) : dropped(1);
    char32_t ch = 0;
    const utf8_result r = utf8_decode(b, static_cast<std::size_t>(n), ch);
    switch (r.kind) {
    case utf8_kind::character: {
        const int code = cp437_from_unicode(ch);
        return code_result(r.length, code > 0 ? static_cast<uint16_t>(code) : 0);
    }
    case utf8_kind::truncated: return !settle ? incomplete(n) : meta_bit ? not_utf8 : dropped(n);
    case utf8_kind::broken:
    case utf8_kind::overlong: return meta_bit ? not_utf8 : dropped(r.length);
    case utf8_kind::surrogate:
    case utf8_kind::too_large: return dropped(r.length);
    }
    return dropped(1);
}

parsed with_alt(parsed p)
{
    if (p.what != parse::key) return p;
    if (p.named != nk_none) return named_result(p.length, p.named, p.mods | mod_alt);
    const unsigned char ch = static_cast<unsigned char>(p.key & 0xFF);  // a keypad character
    return ch >= 0x20 && ch <= 0x7E ? code_result(p.length, alt_char_code(ch)) : dropped(p.length);
}

parsed parse_escape(const unsigned char* b, int n, bool settle)
{
    if (n < 2) return settle ? named_result(1, nk_esc, 0) : incomplete(n);
    const unsigned char c = b[1];
    if (c == '[' || c == 'O') {
        if (n < 3) return settle ? alt_with(c, 2, true) : incomplete(n);
        return c == '[' ? parse_csi(b, n, settle) : parse_ss3(b, n, settle);
    }
    if (c == esc) {
        // Alt+Esc, or ESC before a whole sequence: Alt with that key.
        if (n < 3) return settle ? named_result(2, nk_esc, mod_alt) : incomplete(n);
        if (b[2] != '[' && b[2] != 'O') return named_result(2, nk_esc, mod_alt);
        if (n < 4) return settle ? dropped(n) : incomplete(n);
        parsed p = b[2] == '[' ? parse_csi(b + 1, n - 1, settle) : parse_ss3(b + 1, n - 1, settle);
        if (p.what == parse::incomplete) return incomplete(n);
        p.length += 1;
        return with_alt(p);
    }
    if (c < 0x80) return alt_with(c, 2, true);
    // Alt with a character beyond ASCII: the PC has no code for it, and
    // the character goes with the ESC.
    const parsed p = parse_high(b + 1, n - 1, settle, false);
    if (p.what == parse::incomplete) return incomplete(n);
    return dropped(1 + p.length);
}

parsed parse_front(const unsigned char* b, int n, bool settle, bool meta_bit)
{
    if (b[0] == esc) return parse_escape(b, n, settle);
    if (b[0] < 0x80) return code_result(1, byte_code(b[0]));
    return parse_high(b, n, settle, meta_bit);
}

void drop_front(key_decoder& d, int n)
{
    if (n > d.count) n = d.count;
    std::memmove(d.bytes, d.bytes + n, static_cast<std::size_t>(d.count - n));
    std::memmove(d.arrived_ms, d.arrived_ms + n, static_cast<std::size_t>(d.count - n) * sizeof d.arrived_ms[0]);
    d.count -= n;
}

// How long the front waits for its rest.
int front_wait(const key_decoder& d)
{
    return mouse_report_start(d.bytes, d.count) ? std::max(d.delay_ms, key_mouse_wait_ms) : d.delay_ms;
}

}  // namespace

int key_esc_delay(const char* value)
{
    if (!value || !*value) return key_esc_delay_default_ms;
    long ms = 0;
    for (const char* p = value; *p; ++p) {
        if (*p < '0' || *p > '9') return key_esc_delay_default_ms;
        ms = ms * 10 + (*p - '0');
        if (ms > key_esc_delay_max_ms) return key_esc_delay_default_ms;
    }
    return static_cast<int>(ms);
}

void key_decoder_reset(key_decoder& d, int delay_ms, bool meta_bit)
{
    d.count = 0;
    d.last_ms = 0;
    d.mouse = {};
    d.mouse_ms = 0;
    d.delay_ms = delay_ms < 0 ? 0 : delay_ms;
    d.meta_bit = meta_bit;
}

int key_decoder_room(const key_decoder& d) { return static_cast<int>(sizeof d.bytes) - d.count; }

void key_decoder_look(key_decoder& d, long long now_ms)
{
    if (d.count > 0 && now_ms > d.last_ms) d.last_ms = now_ms;
}

void key_decoder_feed(key_decoder& d, const unsigned char* bytes, int count, long long now_ms)
{
    for (int i = 0; i < count && d.count < static_cast<int>(sizeof d.bytes); ++i) {
        d.arrived_ms[d.count] = now_ms;
        d.bytes[d.count++] = bytes[i];
    }
    if (count > 0) d.last_ms = now_ms;
}

uint16_t key_decoder_take(key_decoder& d, long long now_ms)
{
    while (d.count > 0) {
        const bool settle = now_ms - d.last_ms >= front_wait(d);
        const parsed p = parse_front(d.bytes, d.count, settle, d.meta_bit);
        if (p.what == parse::incomplete) return 0;
        if (p.key == con_key_mouse) {
            d.mouse = p.mouse;
            d.mouse_ms = d.arrived_ms[p.length - 1];
        }
        drop_front(d, p.length);
        if (p.what == parse::key) return p.key;
    }
    return 0;
}

long long key_decoder_deadline(const key_decoder& d) { return d.count > 0 ? d.last_ms + front_wait(d) : -1; }
