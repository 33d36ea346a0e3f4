/*
 * Checks con_visible_text in both directions: texts that must be escaped, with the exact result,
 * and texts that must pass unchanged. The second test feeds it the output of cp437_to_utf8 and
 * cp437_to_ascii, so a change to the code page tables can fail here too. Neither test keeps state
 * for the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"
#include "console/visible_text.h"

namespace {

TEST(visible_text_test, control_bytes_and_broken_utf8_show_as_escapes)
{
    const struct {
        const char* name;
        // The C0 case passes its size, 6, because a literal alone would end at its leading zero
        // byte.
        std::string text;
        // 0x9B is 2, 3, 3 in octal, so it shows as \233. The fixed three digits keep a digit that
        // follows apart: 0x9B before "2J" reads \2332J.
        std::string shown;
    } cases[] = {
        {"plain text", "vt100 /usr/share", "vt100 /usr/share"},
        {"empty", "", ""},
        {"named C escapes", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"other C0 bytes in octal", std::string("\0\x01\x06\x0E\x1B\x1F", 6), "\\000\\001\\006\\016\\033\\037"},
        {"delete", "a\x7F" "b", "a\\177b"},
        {"backslash", "C:\\UTIL\\", "C:\\\\UTIL\\\\"},
        {"a title and a clear", "bad\x1B]0;OWNED\a\x1B[2J", "bad\\033]0;OWNED\\a\\033[2J"},
        {"two-, three- and four-byte characters", "\xC3\xA9 \xE2\x95\x90 \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE2\x95\x90 \xF0\x9F\x98\x80"},
        {"first and last printable of two bytes", "\xC2\xA0\xDF\xBF", "\xC2\xA0\xDF\xBF"},
        {"C1 controls encoded", "\xC2\x80\xC2\x9B" "1m\xC2\x9F", "\\302\\200\\302\\2331m\\302\\237"},
        {"C1 controls as raw bytes", "\x9B" "2J\x90", "\\2332J\\220"},
        {"lone continuation", "a\x80" "b", "a\\200b"},
        {"lead at the end", "a\xC3", "a\\303"},
        {"cut three-byte character", "\xE2\x95" "x", "\\342\\225x"},
        {"lead before a control", "\xC3\x1B[2J", "\\303\\033[2J"},
        {"overlong slash", "\xC0\xAF", "\\300\\257"},
        {"overlong three-byte", "\xE0\x80\xAF", "\\340\\200\\257"},
        {"surrogate", "\xED\xA0\x80", "\\355\\240\\200"},
        {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"bytes never in UTF-8", "\xF5\xFE\xFF", "\\365\\376\\377"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(con_visible_text(c.text), c.shown);
    }
}

// What the program leaves on the terminal's screen when it ends is its
// cells' glyphs: none of them may reach the terminal as a control.
TEST(visible_text_test, every_cell_glyph_is_inert)
{
    for (int code = 0; code < 256; ++code) {
        // The backslash is printable but comes back doubled, so it cannot meet the unchanged
        // check.
        if (code == '\\') continue;
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
        char u[4];
        // cp437_to_utf8 fills u while the arguments are evaluated, before the string copies from
        // it. Code 0x00 arrives as a space, not as a zero byte.
        const std::string utf8(u, static_cast<std::size_t>(cp437_to_utf8(static_cast<uint8_t>(code), u)));
        // The closest call is code 0xFF: its glyph U+00A0 is the first character past the C1
        // range.
        EXPECT_EQ(con_visible_text(utf8), utf8);
        const std::string ascii(1, cp437_to_ascii(static_cast<uint8_t>(code)));
        EXPECT_EQ(con_visible_text(ascii), ascii);
    }
}

}  // namespace
