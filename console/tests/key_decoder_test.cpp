#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/con_term.h"

namespace {

// Feeds the bytes one by one, taking every key that is complete after
// each; then, with a pause, what is left once no further byte comes.
std::vector<uint16_t> decode(const std::string& bytes, bool pause)
{
    key_decoder d;
    key_decoder_reset(d);
    std::vector<uint16_t> keys;
    for (char b : bytes) {
        key_decoder_feed(d, static_cast<unsigned char>(b));
        while (uint16_t k = key_decoder_take(d, false)) keys.push_back(k);
    }
    if (pause)
        while (uint16_t k = key_decoder_take(d, true)) keys.push_back(k);
    return keys;
}

std::string hex(const std::vector<uint16_t>& keys)
{
    std::string s;
    char buf[8];
    for (uint16_t k : keys) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%04X" : " %04X", k);
        s += buf;
    }
    return s;
}

std::string printable(const std::string& bytes)
{
    std::string s;
    for (unsigned char b : bytes) {
        if (b == 0x1B) {
            s += "\\E";
        } else if (b < 0x20 || b >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            s += buf;
        } else {
            s.push_back(static_cast<char>(b));
        }
    }
    return s;
}

struct key_case {
    const char* bytes;
    std::vector<uint16_t> keys;  // after a pause at the end
};

TEST(key_decoder_test, bytes_to_pc_key_codes)
{
    const key_case cases[] = {
        // characters with their PC scan codes
        {"a", {0x1E61}}, {"A", {0x1E41}}, {"z", {0x2C7A}}, {"1", {0x0231}}, {"!", {0x0221}},
        {" ", {0x3920}}, {"~", {0x297E}}, {"?", {0x353F}}, {"\\", {0x2B5C}}, {"0", {0x0B30}},
        // keys with a character of their own
        {"\r", {0x1C0D}}, {"\t", {0x0F09}}, {"\x7F", {0x0E08}}, {"\x08", {0x0E08}},
        {"\x1B", {0x011B}}, {"\n", {0x1C0A}}, {"\x03", {0x2E03}}, {"\x1A", {0x2C1A}},
        // cursor keys, xterm normal and application mode, with modifiers
        {"\x1B[A", {0x4800}}, {"\x1B[B", {0x5000}}, {"\x1B[C", {0x4D00}}, {"\x1B[D", {0x4B00}},
        {"\x1BOA", {0x4800}}, {"\x1BOB", {0x5000}}, {"\x1BOC", {0x4D00}}, {"\x1BOD", {0x4B00}},
        {"\x1B[1;5A", {0x4800}}, {"\x1B[1;2D", {0x4B00}}, {"\x1BO5C", {0x4D00}},
        // Home and End in every form
        {"\x1B[1~", {0x4700}}, {"\x1B[H", {0x4700}}, {"\x1BOH", {0x4700}}, {"\x1B[7~", {0x4700}},
        {"\x1B[4~", {0x4F00}}, {"\x1B[F", {0x4F00}}, {"\x1BOF", {0x4F00}}, {"\x1B[8~", {0x4F00}},
        {"\x1B[1;5H", {0x4700}},
        // the editing block
        {"\x1B[2~", {0x5200}}, {"\x1B[3~", {0x5300}}, {"\x1B[5~", {0x4900}}, {"\x1B[6~", {0x5100}},
        {"\x1B[3;5~", {0x5300}}, {"\x1B[3^", {0x5300}}, {"\x1B[2$", {0x5200}},
        // Shift+Tab and the function keys
        {"\x1B[Z", {0x0F00}}, {"\x1BOP", {0x3B00}}, {"\x1B[11~", {0x3B00}}, {"\x1B[[A", {0x3B00}},
        {"\x1BOQ", {0x3C00}}, {"\x1BOS", {0x3E00}}, {"\x1B[1;2P", {0x3B00}}, {"\x1B[[E", {0x3F00}},
        {"\x1B[15~", {0x3F00}}, {"\x1B[17~", {0x4000}}, {"\x1B[21~", {0x4400}},
        {"\x1B[23~", {0x8500}}, {"\x1B[24~", {0x8600}},
        // application keypad
        {"\x1BOM", {0x1C0D}}, {"\x1BOq", {0x0231}},
        // Alt with a key; Esc before a byte that cannot follow it
        {"\x1Bx", {0x2D00}}, {"\x1B\x1B", {0x011B, 0x011B}}, {"\x1B\r", {0x011B, 0x1C0D}},
        {"\x1B\x1B[A", {0x011B, 0x4800}},
        // UTF-8 of characters in code page 437, and of one that is not
        {"\xC3\xA9", {0x0082}}, {"\xE2\x96\x91", {0x00B0}}, {"\xC2\xA0", {0x00FF}},
        {"\xE2\x98\xBA", {0x0001}}, {"\xE2\x82\xAC", {}}, {"\xC3\xA9" "a", {0x0082, 0x1E61}},
        // broken or foreign bytes never come out as characters
        {"\xA9" "a", {0x1E61}}, {"\xC3" "a", {0x1E61}}, {"\xC0\x81", {}}, {"\xE0\x81\x81", {}},
        {"\x1B[99~a", {0x1E61}}, {"\x1B[?1;2c" "a", {0x1E61}}, {"\x1B[<0;3;4M" "b", {0x3062}},
        {"\x1B[200~", {}}, {"\x1B[1;2$pa", {0x1E61}}, {"\x1B[12\r", {0x1C0D}}, {"\x1B[", {}},
        {"\x1BO", {}}, {"\x1B[1;", {}}, {"\x1BO\x7F", {0x0E08}}, {"\x1B[[\r", {0x1C0D}},
        // keys one after another in one read
        {"\x1B[Aab\x1BOB\x1B", {0x4800, 0x1E61, 0x3062, 0x5000, 0x011B}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(hex(decode(c.bytes, true)), hex(c.keys));
    }
}

// A key is given only once it is certain: a lone Esc or the start of a
// sequence waits for the pause, and nothing is lost while it waits.
TEST(key_decoder_test, waits_for_the_pause_only_where_a_longer_key_may_follow)
{
    const key_case cases[] = {
        {"\x1B", {}}, {"\x1B[", {}}, {"\x1B[1", {}}, {"\x1B[1;5", {}}, {"\x1BO", {}},
        {"\x1B[[", {}}, {"\xE2\x96", {}}, {"\x1B[A", {0x4800}}, {"a\x1B", {0x1E61}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(hex(decode(c.bytes, false)), hex(c.keys));
    }

    // The rest of a sequence that arrives before the pause completes it.
    key_decoder d;
    key_decoder_reset(d);
    key_decoder_feed(d, 0x1B);
    EXPECT_EQ(key_decoder_take(d, false), 0);
    key_decoder_feed(d, '[');
    key_decoder_feed(d, 'B');
    EXPECT_EQ(key_decoder_take(d, false), 0x5000);
    EXPECT_EQ(d.count, 0);

    // After the pause the next byte starts afresh.
    key_decoder_feed(d, 0x1B);
    key_decoder_feed(d, '[');
    EXPECT_EQ(key_decoder_take(d, true), 0);
    key_decoder_feed(d, 'A');
    EXPECT_EQ(key_decoder_take(d, false), 0x1E41);
}

TEST(key_decoder_test, sequence_longer_than_the_buffer_is_dropped_whole)
{
    std::string bytes = "\x1B[";
    bytes.append(40, '1');
    bytes += "~";
    EXPECT_EQ(hex(decode(bytes, true)), "");
    EXPECT_EQ(hex(decode(bytes + "\x1B" "a", true)), "") << "keys within the same burst go with it";
}

}  // namespace
