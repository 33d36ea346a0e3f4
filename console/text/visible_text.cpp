// Escaping for text that came from outside the program.

#include "console/visible_text.h"

#include <cstddef>

#include "console/utf8.h"

namespace {

void add_octal(std::string& out, unsigned char b)
{
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + (b >> 6)));
    out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
    out.push_back(static_cast<char>('0' + (b & 7)));
}

void add_ascii(std::string& out, unsigned char b)
{
    static const char named[] = "abtnvfr";  // 0x07 to 0x0D
    if (b >= 0x07 && b <= 0x0D) {
        out.push_back('\\');
        out.push_back(named[b - 0x07]);
    } else if (b < 0x20 || b == 0x7F) {
        add_octal(out, b);
    } else if (b == '\\') {
        out += "\\\\";
    } else {
        out.push_back(static_cast<char>(b));
    }
}

// The length of the valid UTF-8 sequence of a printable character that
// starts at text[at] (a byte of 0x80 or more), 0 when there is none: no
// overlong forms, no surrogates, nothing past U+10FFFF, no C1 control.
std::size_t printable_sequence(std::string_view text, std::size_t at)
{
    char32_t ch = 0;
    const utf8_result r = utf8_decode(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, ch);
    if (r.kind != utf8_kind::character || (ch >= 0x80 && ch <= 0x9F)) return 0;  // U+0080-U+009F are C1
    return static_cast<std::size_t>(r.length);
}

}  // namespace

std::string con_visible_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            add_ascii(out, b);
            ++i;
            continue;
        }
        const std::size_t n = printable_sequence(text, i);
        if (n == 0) {
            // One byte at a time: what follows a broken lead may still
            // start a character of its own.
            add_octal(out, b);
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}
