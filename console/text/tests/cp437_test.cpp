#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/cp437.h"

namespace {

TEST(cp437_test, glyphs_of_known_codes)
{
    const struct {
        uint8_t code;
        char32_t glyph;
        char ascii;
    } cases[] = {
        {0x00, U' ', ' '},       {0x01, U'\u263A', 'o'}, {0x03, U'\u2665', '*'}, {0x0A, U'\u25D9', 'o'},
        {0x10, U'\u25BA', '>'}, {0x18, U'\u2191', '^'}, {0x1F, U'\u25BC', 'v'}, {0x20, U' ', ' '},
        {0x41, U'A', 'A'},       {0x7E, U'~', '~'},       {0x7F, U'\u2302', '^'}, {0x80, U'\u00C7', 'C'},
        {0x82, U'\u00E9', 'e'}, {0x9E, U'\u20A7', 'P'}, {0xB0, U'\u2591', '#'}, {0xB3, U'\u2502', '|'},
        {0xB8, U'\u2555', '+'}, {0xBA, U'\u2551', '|'}, {0xBE, U'\u255B', '+'}, {0xC4, U'\u2500', '-'},
        {0xCD, U'\u2550', '='}, {0xD4, U'\u2558', '+'}, {0xD5, U'\u2552', '+'}, {0xDB, U'\u2588', '#'},
        {0xE1, U'\u00DF', 'B'}, {0xE3, U'\u03C0', 'p'}, {0xF9, U'\u2219', '.'}, {0xFE, U'\u25A0', '#'},
        {0xFF, U'\u00A0', ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code));
        EXPECT_EQ(static_cast<uint32_t>(cp437_to_unicode(c.code)), static_cast<uint32_t>(c.glyph));
        EXPECT_EQ(cp437_to_ascii(c.code), c.ascii);
    }
}

// Every code has its own glyph and comes back from it; the ASCII stand-in
// is printable. A slip in the table (a glyph twice, a wrong row) breaks
// the way back.
TEST(cp437_test, every_code_has_one_printable_glyph_and_returns_from_it)
{
    std::set<char32_t> seen;
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
        const char32_t u = cp437_to_unicode(static_cast<uint8_t>(code));
        EXPECT_TRUE(u >= 0x20 && !(u >= 0x7F && u < 0xA0));
        EXPECT_TRUE(seen.insert(u).second || code == 0x20) << "glyph shared with another code";
        EXPECT_EQ(cp437_from_unicode(u), code == 0x00 ? 0x20 : code);
        const char a = cp437_to_ascii(static_cast<uint8_t>(code));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F);
    }
    EXPECT_EQ(cp437_from_unicode(U'\u20AC'), -1);
    EXPECT_EQ(cp437_from_unicode(U'\t'), -1);
}

TEST(cp437_test, utf8_of_glyphs)
{
    const struct {
        uint8_t code;
        const char* utf8;
    } cases[] = {
        {0x41, "A"}, {0x00, " "}, {0x82, "\xC3\xA9"}, {0xFF, "\xC2\xA0"}, {0xCD, "\xE2\x95\x90"},
        {0x01, "\xE2\x98\xBA"}, {0x7F, "\xE2\x8C\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code));
        char out[4];
        const int n = cp437_to_utf8(c.code, out);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.utf8);
    }
}

// UTF-8 to code page 437: with a stand-in, every byte that starts no
// character becomes one stand-in of its own and what follows is read
// afresh; a character the code page lacks is one stand-in for all its
// bytes. Without a stand-in the same inputs are refused.
TEST(cp437_test, from_utf8_with_and_without_a_stand_in)
{
    const struct {
        const char* name;
        const char* utf8;
        const char* with_stand_in;  // with '?'
        bool converts;              // without one
    } cases[] = {
        {"ASCII", "C:\\DOS", "C:\\DOS", true},
        {"accented letters", "caf\xC3\xA9 \xC3\x9C", "caf\x82 \x9A", true},
        {"box drawing", "\xE2\x95\x90\xE2\x94\x82", "\xCD\xB3", true},
        {"no code for it", "a\xE2\x82\xAC" "b", "a?b", false},
        {"four bytes, no code", "\xF0\x9F\x98\x80", "?", false},
        {"lone continuation", "a\x80" "b", "a?b", false},
        {"overlong slash", "\xC0\xAF", "??", false},
        {"overlong e-acute", "\xE0\x83\xA9", "???", false},
        {"surrogate", "\xED\xA0\x80", "???", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????", false},
        {"cut at the end", "a\xE2\x95", "a??", false},
        {"cut by ASCII", "\xE2\x95" "a", "??a", false},
        {"cut by another character", "\xC3\xC3\xA9", "?\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_TRUE(cp437_from_utf8(c.utf8, out, '?'));
        EXPECT_EQ(out, c.with_stand_in);
        EXPECT_EQ(cp437_from_utf8(c.utf8, out), c.converts);
        if (c.converts) {
            EXPECT_EQ(out, c.with_stand_in);
        }
    }
}

}  // namespace
