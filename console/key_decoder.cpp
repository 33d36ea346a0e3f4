// Bytes from a terminal to PC key codes. The front of the buffer is either
// a complete key, the start of one that may still grow, or bytes that can
// never become a key; those are dropped whole so that no part of a
// sequence the table does not know ever reaches the program as text.
//
// What terminals send, and what it becomes:
//   ESC [ <params> <final>   CSI: cursor keys, Home/End, F-keys, Ins/Del,
//                            PgUp/PgDn, Shift+Tab; modifiers are ignored
//   ESC O <final>            SS3: cursor keys in application mode, F1-F4
//   ESC [ [ A..E             the Linux console's F1-F5
//   ESC <printable>          the Alt key held with that key
//   UTF-8                    the code page 437 code of the character

#include <cstring>

#include "console/con_term.h"
#include "console/cp437.h"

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

constexpr uint16_t key_esc = 0x011B;
constexpr uint16_t key_enter = 0x1C0D;
constexpr uint16_t key_backspace = 0x0E08;
constexpr uint16_t key_tab = 0x0F09;
constexpr uint16_t key_shift_tab = 0x0F00;
constexpr uint16_t key_f1 = 0x3B00;  // F1..F10 are 0x3B00..0x4400
constexpr uint16_t key_f11 = 0x8500;
constexpr uint16_t key_f12 = 0x8600;
constexpr uint16_t key_home = 0x4700;
constexpr uint16_t key_up = 0x4800;
constexpr uint16_t key_pgup = 0x4900;
constexpr uint16_t key_left = 0x4B00;
constexpr uint16_t key_right = 0x4D00;
constexpr uint16_t key_end = 0x4F00;
constexpr uint16_t key_down = 0x5000;
constexpr uint16_t key_pgdn = 0x5100;
constexpr uint16_t key_ins = 0x5200;
constexpr uint16_t key_del = 0x5300;

uint16_t function_key(int n)  // 1..12
{
    if (n == 11) return key_f11;
    if (n == 12) return key_f12;
    return static_cast<uint16_t>(key_f1 + ((n - 1) << 8));
}

// The key a single byte below 0x80 stands for.
uint16_t byte_key(unsigned char b)
{
    switch (b) {
    case 0x00: return 0x0300;  // Ctrl+@: the PC gives no character for it
    case 0x08:
    case 0x7F: return key_backspace;
    case 0x09: return key_tab;
    case 0x0A: return 0x1C0A;  // Ctrl+Enter
    case 0x0D: return key_enter;
    case 0x1B: return key_esc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
    }
    if (b < 0x20) return static_cast<uint16_t>(ascii_scan['a' + b - 1 - 0x20] << 8 | b);  // Ctrl+letter
    return static_cast<uint16_t>(ascii_scan[b - 0x20] << 8 | b);
}

// Keys of the CSI form whose final byte is '~' (or rxvt's '^', '$', '@'
// for the same keys with Ctrl or Shift), by their first number.
uint16_t tilde_key(int n)
{
    switch (n) {
    case 1:
    case 7: return key_home;
    case 2: return key_ins;
    case 3: return key_del;
    case 4:
    case 8: return key_end;
    case 5: return key_pgup;
    case 6: return key_pgdn;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
    }
}

// Keys whose final byte alone names them, in the CSI and SS3 forms.
uint16_t letter_key(unsigned char final)
{
    switch (final) {
    case 'A': return key_up;
    case 'B': return key_down;
    case 'C': return key_right;
    case 'D': return key_left;
    case 'H': return key_home;
    case 'F': return key_end;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    case 'Z': return key_shift_tab;
    default: return 0;
    }
}

// The application keypad's keys (SS3 form) as the characters they carry.
uint16_t keypad_key(unsigned char final)
{
    if (final == 'M') return key_enter;
    if (final >= 'j' && final <= 'y') {
        static const char chars[] = "*+,-./0123456789";
        return byte_key(static_cast<unsigned char>(chars[final - 'j']));
    }
    return 0;
}

enum class parse { key, dropped, incomplete };

struct parsed {
    parse what;
    int length;    // bytes it takes off the front
    uint16_t key;  // for parse::key
};

parsed complete(int length, uint16_t key)
{
    return key ? parsed{parse::key, length, key} : parsed{parse::dropped, length, 0};
}

// ESC [ ... : numbers separated by ';' (a leading '<', '=', '>' or '?' marks a
// private report, never a key), then one final byte.
parsed parse_csi(const key_decoder& d)
{
    if (d.count < 3) return {parse::incomplete, d.count, 0};
    if (d.bytes[2] == '[') {  // Linux console F1-F5
        if (d.count < 4) return {parse::incomplete, d.count, 0};
        const unsigned char f = d.bytes[3];
        if (f < 0x20 || f > 0x7E) return {parse::dropped, 3, 0};
        return complete(4, f >= 'A' && f <= 'E' ? function_key(f - 'A' + 1) : 0);
    }
    int first = -1;  // first number, -1 when there is none
    int number = -1;
    bool private_report = false;
    bool intermediate = false;
    bool several = false;  // more than one number
    for (int i = 2; i < d.count; ++i) {
        const unsigned char b = d.bytes[i];
        if (b >= '0' && b <= '9' && !intermediate) {
            number = (number < 0 ? 0 : number) * 10 + (b - '0');
            if (number > 9999) number = 9999;
            continue;
        }
        if ((b == ';' || b == ':') && !intermediate) {
            several = true;
            if (first < 0) first = number < 0 ? 0 : number;
            number = -1;
            continue;
        }
        if (b >= 0x3C && b <= 0x3F && !intermediate) {
            private_report = true;
            continue;
        }
        if (first < 0 && number >= 0) first = number;
        if (b == '$' && first >= 0 && !several && !intermediate)  // rxvt's Shift form
            return complete(i + 1, private_report ? 0 : tilde_key(first));
        if (b >= 0x20 && b <= 0x2F) {
            intermediate = true;
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
            if (private_report || intermediate) return {parse::dropped, i + 1, 0};
            if (b == '~' || b == '^' || b == '@') return complete(i + 1, first >= 0 ? tilde_key(first) : 0);
            return complete(i + 1, letter_key(b));
        }
        return {parse::dropped, i, 0};  // a control or 8-bit byte breaks the sequence
    }
    return {parse::incomplete, d.count, 0};
}

// ESC O [modifier digits] <final>
parsed parse_ss3(const key_decoder& d)
{
    for (int i = 2; i < d.count; ++i) {
        const unsigned char b = d.bytes[i];
        if ((b >= '0' && b <= '9') || b == ';') continue;
        if (b >= 0x40 && b <= 0x7E) {
            uint16_t key = letter_key(b);
            if (!key && i == 2) key = keypad_key(b);
            return complete(i + 1, key == key_shift_tab ? 0 : key);
        }
        return {parse::dropped, i, 0};
    }
    return {parse::incomplete, d.count, 0};
}

parsed parse_escape(const key_decoder& d)
{
    if (d.count < 2) return {parse::incomplete, 1, 0};
    const unsigned char b = d.bytes[1];
    if (b == '[') return parse_csi(d);
    if (b == 'O') {
        if (d.count < 3) return {parse::incomplete, 2, 0};
        return parse_ss3(d);
    }
    if (b >= 0x20 && b <= 0x7E) return complete(2, static_cast<uint16_t>(byte_key(b) & 0xFF00));  // Alt
    return {parse::key, 1, key_esc};  // Esc, then whatever came after it
}

parsed parse_utf8(const key_decoder& d)
{
    const unsigned char lead = d.bytes[0];
    int length;
    char32_t ch;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        ch = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        ch = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        ch = lead & 0x07;
    } else {
        return {parse::dropped, 1, 0};
    }
    for (int i = 1; i < length; ++i) {
        if (i >= d.count) return {parse::incomplete, d.count, 0};
        const unsigned char b = d.bytes[i];
        if ((b & 0xC0) != 0x80) return {parse::dropped, i, 0};
        ch = ch << 6 | (b & 0x3F);
    }
    if (ch < 0x80) return {parse::dropped, length, 0};  // an overlong form
    const int code = cp437_from_unicode(ch);
    return complete(length, code > 0 ? static_cast<uint16_t>(code) : 0);
}

parsed parse_front(const key_decoder& d)
{
    const unsigned char b = d.bytes[0];
    if (b == esc) return parse_escape(d);
    if (b < 0x80) return {parse::key, 1, byte_key(b)};
    return parse_utf8(d);
}

void drop_front(key_decoder& d, int n)
{
    if (n > d.count) n = d.count;
    std::memmove(d.bytes, d.bytes + n, static_cast<std::size_t>(d.count - n));
    d.count -= n;
}

}  // namespace

void key_decoder_reset(key_decoder& d) { d.count = 0; }

void key_decoder_feed(key_decoder& d, unsigned char byte)
{
    // A full buffer holds the start of a sequence longer than any key: the
    // rest of it is lost, and the whole is dropped at the next pause.
    if (d.count < static_cast<int>(sizeof d.bytes)) d.bytes[d.count++] = byte;
}

uint16_t key_decoder_take(key_decoder& d, bool timed_out)
{
    while (d.count > 0) {
        parsed p = parse_front(d);
        if (p.what == parse::incomplete) {
            if (!timed_out) return 0;
            if (d.count == 1 && d.bytes[0] == esc) {
                drop_front(d, 1);
                return key_esc;
            }
            p = {parse::dropped, d.count, 0};
        }
        drop_front(d, p.length);
        if (p.what == parse::key) return p.key;
    }
    return 0;
}
