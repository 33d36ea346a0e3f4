#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace {

struct arrival {
    long long ms;
    std::string bytes;  // arrived together
};

struct key_out {
    uint16_t code;
    long long ms;  // when it came out
};

// Runs the decoder as the terminal does, on a fake clock: bytes fed as
// they arrive and every complete key taken at once; when nothing arrives
// before the deadline of what is held, it is settled at the deadline.
std::vector<key_out> run(const std::vector<arrival>& input, int delay_ms = key_esc_delay_default_ms,
                         bool meta_bit = false)
{
    key_decoder d;
    key_decoder_reset(d, delay_ms, meta_bit);
    std::vector<key_out> out;
    auto take_all = [&](long long now) {
        while (uint16_t k = key_decoder_take(d, now)) out.push_back({k, now});
    };
    for (const arrival& a : input) {
        const long long deadline = key_decoder_deadline(d);
        if (deadline >= 0 && deadline <= a.ms) take_all(deadline);
        key_decoder_feed(d, reinterpret_cast<const unsigned char*>(a.bytes.data()),
                         static_cast<int>(a.bytes.size()), a.ms);
        take_all(a.ms);
    }
    const long long deadline = key_decoder_deadline(d);
    if (deadline >= 0) take_all(deadline);
    EXPECT_EQ(key_decoder_deadline(d), -1) << "bytes held after the last pause";
    return out;
}

std::string codes(const std::vector<key_out>& keys)
{
    std::string s;
    char buf[8];
    for (const key_out& k : keys) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%04X" : " %04X", k.code);
        s += buf;
    }
    return s;
}

std::string timed(const std::vector<key_out>& keys)
{
    std::string s;
    char buf[32];
    for (const key_out& k : keys) {
        std::snprintf(buf, sizeof buf, "%s%04X@%lld", s.empty() ? "" : " ", k.code, k.ms);
        s += buf;
    }
    return s;
}

// The codes of bytes that arrive together, then a pause.
std::string together(const std::string& bytes, bool meta_bit = false)
{
    return codes(run({{0, bytes}}, key_esc_delay_default_ms, meta_bit));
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
    std::string bytes;
    const char* codes;
};

void check_cases(const std::vector<key_case>& cases, bool meta_bit = false)
{
    for (const key_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(together(c.bytes, meta_bit), c.codes);
    }
}

TEST(key_decoder_test, plain_keys_as_pc_key_codes)
{
    check_cases({
        // characters with their PC scan codes
        {"a", "1E61"}, {"A", "1E41"}, {"z", "2C7A"}, {"1", "0231"}, {"!", "0221"},
        {" ", "3920"}, {"~", "297E"}, {"?", "353F"}, {"\\", "2B5C"}, {"0", "0B30"},
        // keys with a character of their own, Ctrl with a letter
        {"\r", "1C0D"}, {"\t", "0F09"}, {"\x7F", "0E08"}, {"\x08", "0E08"},
        {"\x1B", "011B"}, {"\n", "1C0A"}, {"\x03", "2E03"}, {"\x1A", "2C1A"}, {std::string(1, '\0'), "0300"},
        // cursor keys, xterm normal and application mode
        {"\x1B[A", "4800"}, {"\x1B[B", "5000"}, {"\x1B[C", "4D00"}, {"\x1B[D", "4B00"},
        {"\x1BOA", "4800"}, {"\x1BOB", "5000"}, {"\x1BOC", "4D00"}, {"\x1BOD", "4B00"},
        // Home and End in every form
        {"\x1B[1~", "4700"}, {"\x1B[H", "4700"}, {"\x1BOH", "4700"}, {"\x1B[7~", "4700"},
        {"\x1B[4~", "4F00"}, {"\x1B[F", "4F00"}, {"\x1BOF", "4F00"}, {"\x1B[8~", "4F00"},
        // the editing block
        {"\x1B[2~", "5200"}, {"\x1B[3~", "5300"}, {"\x1B[5~", "4900"}, {"\x1B[6~", "5100"},
        // Shift+Tab and the function keys
        {"\x1B[Z", "0F00"}, {"\x1BOP", "3B00"}, {"\x1B[11~", "3B00"}, {"\x1B[[A", "3B00"},
        {"\x1BOQ", "3C00"}, {"\x1BOS", "3E00"}, {"\x1B[[E", "3F00"},
        {"\x1B[15~", "3F00"}, {"\x1B[17~", "4000"}, {"\x1B[21~", "4400"},
        {"\x1B[23~", "8500"}, {"\x1B[24~", "8600"},
        // application keypad
        {"\x1BOM", "1C0D"}, {"\x1BOq", "0231"},
        // UTF-8 of characters in code page 437, and of one that is not
        {"\xC3\xA9", "0082"}, {"\xE2\x96\x91", "00B0"}, {"\xC2\xA0", "00FF"},
        {"\xE2\x98\xBA", "0001"}, {"\xE2\x82\xAC", ""}, {"\xC3\xA9" "a", "0082 1E61"},
        // broken or foreign bytes never come out as characters
        {"\xA9" "a", "1E61"}, {"\xC3" "a", "1E61"}, {"\xC0\x81", ""}, {"\xE0\x81\x81", ""},
        // every overlong form, also of a character the code page has (é)
        {"\xC1\xA9", ""}, {"\xE0\x83\xA9", ""}, {"\xF0\x80\x83\xA9", ""},
        {"\x1B[99~a", "1E61"}, {"\x1B[?1;2c" "a", "1E61"}, {"\x1B[<32;3;4M" "b", "3062"},
        {"\x1B[<0;3;4M" "b", "FF00 3062"},
        {"\x1B[200~", ""}, {"\x1B[1;2$pa", "1E61"}, {"\x1B[12\r", "1C0D"},
        {"\x1B[1;", ""}, {"\x1BO\x7F", "0E08"}, {"\x1B[[\r", "1C0D"}, {"\x1B[27;5;13~", ""},
        {"\x1B[1;99A", ""}, {"\x1BO0P", ""},
        // keys one after another in one read
        {"\x1B[Aab\x1BOB\x1B", "4800 1E61 3062 5000 011B"},
    });
}

// The BIOS's codes for the keys that have no character, alone and with
// each modifier; with several, Alt wins over Ctrl and Ctrl over Shift.
// Shift with a cursor or editing key gives the plain code.
struct modified_row {
    const char* name;
    const char* xterm;  // before xterm's modifier parameter
    char final;         // after it
    uint16_t plain, shift, ctrl, alt;
};

const modified_row modified_rows[] = {
    {"Up", "\x1B[1;", 'A', 0x4800, 0x4800, 0x8D00, 0x9800},
    {"Down", "\x1B[1;", 'B', 0x5000, 0x5000, 0x9100, 0xA000},
    {"Right", "\x1B[1;", 'C', 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {"Left", "\x1B[1;", 'D', 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {"Home", "\x1B[1;", 'H', 0x4700, 0x4700, 0x7700, 0x9700},
    {"End", "\x1B[1;", 'F', 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {"Ins", "\x1B[2;", '~', 0x5200, 0x5200, 0x9200, 0xA200},
    {"Del", "\x1B[3;", '~', 0x5300, 0x5300, 0x9300, 0xA300},
    {"PgUp", "\x1B[5;", '~', 0x4900, 0x4900, 0x8400, 0x9900},
    {"PgDn", "\x1B[6;", '~', 0x5100, 0x5100, 0x7600, 0xA100},
    {"F1", "\x1B[1;", 'P', 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2", "\x1B[1;", 'Q', 0x3C00, 0x5500, 0x5F00, 0x6900},
    {"F3", "\x1B[1;", 'R', 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4", "\x1B[1;", 'S', 0x3E00, 0x5700, 0x6100, 0x6B00},
    {"F5", "\x1B[15;", '~', 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6", "\x1B[17;", '~', 0x4000, 0x5900, 0x6300, 0x6D00},
    {"F7", "\x1B[18;", '~', 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8", "\x1B[19;", '~', 0x4200, 0x5B00, 0x6500, 0x6F00},
    {"F9", "\x1B[20;", '~', 0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10", "\x1B[21;", '~', 0x4400, 0x5D00, 0x6700, 0x7100},
    {"F11", "\x1B[23;", '~', 0x8500, 0x8700, 0x8900, 0x8B00},
    {"F12", "\x1B[24;", '~', 0x8600, 0x8800, 0x8A00, 0x8C00},
};

TEST(key_decoder_test, xterm_modifiers_give_the_pc_codes_of_modified_keys)
{
    for (const modified_row& row : modified_rows) {
        // xterm's parameter: 1 + Shift 1, Alt 2, Ctrl 4 (Meta 8 counts as Alt)
        for (int parameter = 1; parameter <= 16; ++parameter) {
            const int mods = parameter - 1;
            const uint16_t want = (mods & 10)  ? row.alt
                                  : (mods & 4) ? row.ctrl
                                  : (mods & 1) ? row.shift
                                               : row.plain;
            const std::string bytes = row.xterm + std::to_string(parameter) + row.final;
            SCOPED_TRACE(testing::Message() << row.name << " " << printable(bytes));
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", want);
            EXPECT_EQ(together(bytes), hex);
        }
    }
}

TEST(key_decoder_test, other_terminals_forms_of_modified_keys)
{
    check_cases({
        // SS3 with a modifier (older xterm, konsole)
        {"\x1BO2P", "5400"}, {"\x1BO5P", "5E00"}, {"\x1BO3S", "6B00"}, {"\x1BO5C", "7400"}, {"\x1BO1;5A", "8D00"},
        // rxvt: Shift and Ctrl as the final byte, a-d for the arrows
        {"\x1B[a", "4800"}, {"\x1B[b", "5000"}, {"\x1B[c", "4D00"}, {"\x1B[d", "4B00"},
        {"\x1BOa", "8D00"}, {"\x1BOb", "9100"}, {"\x1BOc", "7400"}, {"\x1BOd", "7300"},
        {"\x1B[2$", "5200"}, {"\x1B[3^", "9300"}, {"\x1B[7$", "4700"}, {"\x1B[7^", "7700"},
        {"\x1B[8^", "7500"}, {"\x1B[5^", "8400"}, {"\x1B[6^", "7600"}, {"\x1B[2^", "9200"},
        {"\x1B[11^", "5E00"}, {"\x1B[21^", "6700"}, {"\x1B[23^", "8900"}, {"\x1B[24^", "8A00"},
        {"\x1B[23$", "8700"}, {"\x1B[24$", "8800"}, {"\x1B[11@", "5E00"},
        // rxvt and the Linux console: Shift+F3 .. Shift+F10 as F13 .. F20
        {"\x1B[25~", "5600"}, {"\x1B[26~", "5700"}, {"\x1B[28~", "5800"}, {"\x1B[29~", "5900"},
        {"\x1B[31~", "5A00"}, {"\x1B[32~", "5B00"}, {"\x1B[33~", "5C00"}, {"\x1B[34~", "5D00"},
        // Alt as ESC before a whole sequence (rxvt, xterm's metaSendsEscape)
        {"\x1B\x1B[A", "9800"}, {"\x1B\x1BOB", "A000"}, {"\x1B\x1B[5~", "9900"}, {"\x1B\x1B[[A", "6800"},
        {"\x1B\x1BOP", "6800"}, {"\x1B\x1B[Z", "A500"}, {"\x1B\x1BOq", "7800"}, {"\x1B\x1B[99~a", "1E61"},
    });
}

TEST(key_decoder_test, alt_with_a_key_is_its_alt_scan_code)
{
    check_cases({
        {"\x1B" "a", "1E00"}, {"\x1B" "A", "1E00"}, {"\x1Bx", "2D00"}, {"\x1Bz", "2C00"}, {"\x1Bm", "3200"},
        {"\x1B" "1", "7800"}, {"\x1B" "5", "7C00"}, {"\x1B" "9", "8000"}, {"\x1B" "0", "8100"},
        {"\x1B!", "7800"}, {"\x1B)", "8100"}, {"\x1B-", "8200"}, {"\x1B=", "8300"}, {"\x1B+", "8300"},
        {"\x1B;", "2700"}, {"\x1B/", "3500"}, {"\x1B ", "3900"},
        {"\x1B\r", "1C00"}, {"\x1B\x7F", "0E00"}, {"\x1B\x08", "0E00"}, {"\x1B\t", "A500"},
        {"\x1B\x1B", "0100"}, {"\x1B\x1B\x1B", "0100 011B"}, {"\x1B\x1B" "a", "0100 1E61"},
        // once nothing more comes, ESC [ and ESC O are Alt with the bracket and the O
        {"\x1B[", "1A00"}, {"\x1BO", "1800"},
        // Alt with Ctrl and a letter has no PC code; Ctrl-C and Ctrl-Z stay themselves
        {"\x1B\x01", ""}, {"\x1B\n", ""}, {"\x1B\x03", "2E03"}, {"\x1B\x1A", "2C1A"},
        // Alt with a character beyond ASCII has none either: both go
        {"\x1B\xC3\xA9" "a", "1E61"}, {"\x1B\xA9" "a", "1E61"},
    });
}

// A terminal that sends Alt as the eighth bit: where the bytes are not
// UTF-8, Alt with the other seven. Without it such bytes are dropped.
TEST(key_decoder_test, meta_bit_is_alt_where_the_bytes_are_not_utf8)
{
    check_cases({
        {"\xE1", "1E00"}, {"\xC1", "1E00"}, {"\xB1", "7800"}, {"\x8D", "1C00"}, {"\xFF", "0E00"},
        {"\x89", "A500"}, {"\x9B", "0100"}, {"\x81", ""}, {"\xE1" "b", "1E00 3062"},
        {"\xC3\xA9", "0082"}, {"\xE2\x96\x91", "00B0"},
    }, true);
    check_cases({{"\xE1", ""}, {"\xC1", ""}, {"\xB1", ""}, {"\xE1" "b", "3062"}}, false);
}

// Times in, keys with the time they come out: a key is given once it is
// certain, a sequence whose bytes come apart within the delay is still
// one key, and Esc alone waits for the delay and no longer.
TEST(key_decoder_test, arrival_times_decide_between_esc_and_a_longer_key)
{
    struct timed_case {
        const char* name;
        std::vector<arrival> input;
        int delay_ms;
        const char* keys;
    };
    const timed_case cases[] = {
        {"Esc alone waits for the delay", {{0, "\x1B"}}, 100, "011B@100"},
        {"the split sequence, 60 ms apart", {{0, "\x1B"}, {60, "[C"}}, 100, "4D00@60"},
        {"split just within the delay", {{0, "\x1B"}, {99, "[C"}}, 100, "4D00@99"},
        {"split past the delay: Esc, then text", {{0, "\x1B"}, {100, "[C"}}, 100, "011B@100 1A5B@100 2E43@100"},
        {"the delay counts from the last byte", {{0, "\x1B["}, {60, "1;5"}, {120, "B"}}, 100, "9100@120"},
        {"Alt+Enter together", {{0, "\x1B\r"}}, 100, "1C00@0"},
        {"Alt+Enter within the delay", {{0, "\x1B"}, {50, "\r"}}, 100, "1C00@50"},
        {"Esc, then Enter apart", {{0, "\x1B"}, {150, "\r"}}, 100, "011B@100 1C0D@150"},
        {"Alt+Esc waits for a sequence that may follow", {{0, "\x1B\x1B"}}, 100, "0100@100"},
        {"Alt+Up together", {{0, "\x1B\x1B[A"}}, 100, "9800@0"},
        {"a key before a lone Esc comes at once", {{0, "a\x1B"}}, 100, "1E61@0 011B@100"},
        {"a split UTF-8 character", {{0, "\xE2\x96"}, {30, "\x91"}}, 100, "00B0@30"},
        {"half a UTF-8 character is dropped", {{0, "\xE2\x96"}, {200, "a"}}, 100, "1E61@200"},
        {"ESCDELAY=25: the split sequence is Esc and text", {{0, "\x1B"}, {60, "[C"}}, 25, "011B@25 1A5B@60 2E43@60"},
        {"ESCDELAY=0: Esc at once", {{0, "\x1B"}}, 0, "011B@0"},
        {"ESCDELAY=0: bytes together are still one key", {{0, "\x1B[A"}, {0, "\x1B\r"}}, 0, "4800@0 1C00@0"},
        {"ESCDELAY=1000", {{0, "\x1B"}, {900, "[D"}}, 1000, "4B00@900"},
        {"a sequence longer than the buffer goes with its burst",
         {{0, "\x1B[" + std::string(40, '1') + "~\x1B" "a"}, {200, "b"}}, 100, "3062@200"},
    };
    for (const timed_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(timed(run(c.input, c.delay_ms)), c.keys);
    }
}

// Nothing is given before it is certain, and nothing that arrived is
// lost while it waits.
TEST(key_decoder_test, holds_only_what_may_still_grow)
{
    const key_case cases[] = {
        {"\x1B", ""}, {"\x1B[", ""}, {"\x1B[1", ""}, {"\x1B[1;5", ""}, {"\x1BO", ""}, {"\x1B\x1B", ""},
        {"\x1B\x1B[", ""}, {"\x1B[[", ""}, {"\xE2\x96", ""}, {"\x1B\xE2", ""}, {"\x1B[A", "4800"},
        {"a\x1B", "1E61"}, {"\x1B\r", "1C00"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        key_decoder d;
        key_decoder_reset(d, 100, false);
        key_decoder_feed(d, reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size()),
                         1000);
        std::vector<key_out> keys;
        while (uint16_t k = key_decoder_take(d, 1099)) keys.push_back({k, 1099});
        EXPECT_EQ(codes(keys), c.codes);
        const bool held = std::string(c.codes).empty() || c.bytes.back() == '\x1B';
        EXPECT_EQ(key_decoder_deadline(d), held ? 1100 : -1);
    }
}

TEST(key_decoder_test, escdelay_in_milliseconds)
{
    struct row {
        const char* value;
        int ms;
    };
    const row rows[] = {
        {nullptr, 100}, {"", 100}, {"0", 0}, {"25", 25}, {"250", 250}, {"10000", 10000}, {"10001", 100},
        {"-5", 100}, {"abc", 100}, {"12ms", 100}, {" 50", 100}, {"99999999999999999999", 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        EXPECT_EQ(key_esc_delay(r.value), r.ms);
    }
}

}  // namespace
