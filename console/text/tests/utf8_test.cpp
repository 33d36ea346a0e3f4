/*
 * Checks utf8_decode in two ways: against a hand-written table that reaches each kind of result,
 * and against a sweep that encodes the values itself and decodes them again. The sweep produces
 * only shortest forms and their prefixes, so broken, overlong and too_large results rest on the
 * table alone. Both tests word their failures through kind_name, and has_value tells the table
 * test when the decoded value means anything. They share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/utf8.h"

namespace {

// Lets a failure show the kind as a word instead of a number. The table test compares these words,
// so a new kind needs its own case here: two kinds that both fell through to "?" would pass as
// equal.
const char* kind_name(utf8_kind k)
{
    switch (k) {
    case utf8_kind::character: return "character";
    case utf8_kind::truncated: return "truncated";
    case utf8_kind::broken: return "broken";
    case utf8_kind::overlong: return "overlong";
    case utf8_kind::surrogate: return "surrogate";
    case utf8_kind::too_large: return "too_large";
    }
    return "?";
}

// An overlong form, a surrogate and a value too large still have a value because the decoder
// judges the range only after it has read the last continuation. For truncated and broken, cp may
// hold a partial value, which is not to be compared.
bool has_value(utf8_kind k)
{
    return k == utf8_kind::character || k == utf8_kind::overlong || k == utf8_kind::surrogate ||
           k == utf8_kind::too_large;
}

// Each case: the bytes, what their front is, how many bytes that covers
// and, where the bytes spell a value, the value.
TEST(utf8_test, decodes_the_front_of_the_bytes_by_kind)
{
    const struct {
        const char* name;
        // A std::string carries its own size, which is what the decoder is given. Built from a
        // plain literal it would end at the first zero byte, hence the count in the NUL case.
        std::string bytes;
        utf8_kind kind;
        int length;
        // The 0 in the truncated and broken rows is only a filler and is not compared. For F4 90
        // 80 80 the lead gives 4 << 18 = 0x100000 and the next byte adds 0x10 << 12 = 0x10000,
        // hence 0x110000.
        char32_t cp;
    } cases[] = {
        {"ASCII", "A", utf8_kind::character, 1, U'A'},
        {"NUL", std::string(1, '\0'), utf8_kind::character, 1, 0},
        {"lowest of two bytes", "\xC2\x80", utf8_kind::character, 2, 0x80},
        {"two bytes", "\xC3\xA9", utf8_kind::character, 2, 0xE9},
        {"highest of two bytes", "\xDF\xBF", utf8_kind::character, 2, 0x7FF},
        {"lowest of three bytes", "\xE0\xA0\x80", utf8_kind::character, 3, 0x800},
        {"three bytes", "\xE2\x96\x91", utf8_kind::character, 3, 0x2591},
        {"last before the surrogates", "\xED\x9F\xBF", utf8_kind::character, 3, 0xD7FF},
        {"first after the surrogates", "\xEE\x80\x80", utf8_kind::character, 3, 0xE000},
        {"highest of three bytes", "\xEF\xBF\xBF", utf8_kind::character, 3, 0xFFFF},
        {"lowest of four bytes", "\xF0\x90\x80\x80", utf8_kind::character, 4, 0x10000},
        {"four bytes", "\xF0\x9F\x98\x80", utf8_kind::character, 4, 0x1F600},
        {"highest of all", "\xF4\x8F\xBF\xBF", utf8_kind::character, 4, 0x10FFFF},
        {"only the front is read", "\xC3\xA9\xC3", utf8_kind::character, 2, 0xE9},
        {"two-byte lead C0", "\xC0\xAF", utf8_kind::broken, 1, 0},
        {"two-byte lead C1", "\xC1\xBF", utf8_kind::broken, 1, 0},
        {"overlong slash in three", "\xE0\x80\xAF", utf8_kind::overlong, 3, 0x2F},
        {"overlong e-acute in three", "\xE0\x83\xA9", utf8_kind::overlong, 3, 0xE9},
        {"overlong U+07FF in three", "\xE0\x9F\xBF", utf8_kind::overlong, 3, 0x7FF},
        {"overlong U+FFFF in four", "\xF0\x8F\xBF\xBF", utf8_kind::overlong, 4, 0xFFFF},
        {"overlong NUL in four", "\xF0\x80\x80\x80", utf8_kind::overlong, 4, 0},
        {"first surrogate", "\xED\xA0\x80", utf8_kind::surrogate, 3, 0xD800},
        {"last surrogate", "\xED\xBF\xBF", utf8_kind::surrogate, 3, 0xDFFF},
        {"just past U+10FFFF", "\xF4\x90\x80\x80", utf8_kind::too_large, 4, 0x110000},
        {"highest four-byte lead", "\xF4\xBF\xBF\xBF", utf8_kind::too_large, 4, 0x13FFFF},
        {"lead F5", "\xF5\x80\x80\x80", utf8_kind::broken, 1, 0},
        {"byte FF", "\xFF", utf8_kind::broken, 1, 0},
        {"nothing at all", "", utf8_kind::truncated, 0, 0},
        {"two-byte lead alone", "\xC3", utf8_kind::truncated, 1, 0},
        {"three bytes cut after two", "\xE2\x96", utf8_kind::truncated, 2, 0},
        {"four bytes cut after three", "\xF0\x9F\x98", utf8_kind::truncated, 3, 0},
        {"cut overlong is only cut", "\xE0\x80", utf8_kind::truncated, 2, 0},
        {"lone continuation", "\x80", utf8_kind::broken, 1, 0},
        {"last continuation alone", "\xBF\xBF", utf8_kind::broken, 1, 0},
        {"ASCII after a lead", "\xC3" "A", utf8_kind::broken, 1, 0},
        {"a lead after a lead", "\xC3\xC3\xA9", utf8_kind::broken, 1, 0},
        {"ASCII as the third byte", "\xE2\x96" "A", utf8_kind::broken, 2, 0},
        {"ASCII as the fourth byte", "\xF0\x9F\x98" "A", utf8_kind::broken, 3, 0},
        {"a break before the end is no cut", "\xF0" "A", utf8_kind::broken, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No four-byte sequence can spell this value, so a decoder that left cp untouched would
        // fail even the cases that expect 0.
        char32_t cp = 0xFFFFFFFF;
        const utf8_result r =
            utf8_decode(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), cp);
        EXPECT_STREQ(kind_name(r.kind), kind_name(c.kind));
        EXPECT_EQ(r.length, c.length);
        if (has_value(c.kind)) {
            EXPECT_EQ(static_cast<uint32_t>(cp), static_cast<uint32_t>(c.cp));
        }
    }
}

// Every value from 0 to U+10FFFF in its shortest form, made here by the
// textbook rule: each comes back as itself in all its bytes, a surrogate
// as a surrogate; and every proper prefix of a longer form waits for more.
TEST(utf8_test, every_value_comes_back_from_its_shortest_form)
{
    // The surrogates are not skipped: they go through the three-byte branch like their neighbours,
    // U+D800 as ED A0 80.
    for (char32_t v = 0; v <= 0x10FFFF; ++v) {
        unsigned char b[4];
        int n = 0;
        if (v < 0x80) {
            b[n++] = static_cast<unsigned char>(v);
        } else if (v < 0x800) {
            b[n++] = static_cast<unsigned char>(0xC0 | (v >> 6));
            b[n++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            b[n++] = static_cast<unsigned char>(0xE0 | (v >> 12));
            b[n++] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        } else {
            // U+1F600 splits into 0, 0x1F, 0x18 and 0, giving F0 9F 98 80; the last value,
            // U+10FFFF, gives F4 8F BF BF.
            b[n++] = static_cast<unsigned char>(0xF0 | (v >> 18));
            b[n++] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
            b[n++] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        }
        char32_t cp = 0;
        const utf8_result r = utf8_decode(b, static_cast<std::size_t>(n), cp);
        const utf8_kind want = v >= 0xD800 && v <= 0xDFFF ? utf8_kind::surrogate : utf8_kind::character;
        // A plain test with a return, not an EXPECT for each value: a faulty decoder would
        // otherwise report up to a million failures. The value is checked for surrogates too,
        // since the decoder still spells it out.
        if (r.kind != want || r.length != n || cp != v) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(v) << ": " << kind_name(r.kind) << ", "
                          << std::dec << r.length << " bytes, U+" << std::hex << static_cast<uint32_t>(cp);
            return;
        }
        // Starting at 1 and stopping short of n, this does nothing for one-byte forms. Prefixes of
        // surrogates must be truncated as well: ED A0 can only lead to a surrogate, yet it is not
        // called one before its third byte. cp is overwritten here, which is harmless as it has
        // already been compared.
        for (int cut = 1; cut < n; ++cut) {
            const utf8_result prefix = utf8_decode(b, static_cast<std::size_t>(cut), cp);
            if (prefix.kind != utf8_kind::truncated || prefix.length != cut) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(v) << " cut to " << std::dec << cut
                              << " bytes: " << kind_name(prefix.kind) << ", " << prefix.length;
                return;
            }
        }
    }
}

}  // namespace
