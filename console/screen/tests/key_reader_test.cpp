// The key reader on a fake terminal and a fake clock: bytes arrive at
// set times into the terminal's buffer, the reader takes them as the
// program asks for keys, and the program may be slow to ask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/key_reader.h"

namespace {

struct arrival {
    long long ms;
    std::string bytes;
};

// The fake terminal: what has arrived and not been read, what is still to
// come, and the clock.
struct fake_terminal {
    long long now = 0;
    std::vector<arrival> to_come;  // in order of time
    std::string buffered;          // arrived, not read
    int reads = 0;

    void arrive_due()
    {
        while (!to_come.empty() && to_come.front().ms <= now) {
            buffered += to_come.front().bytes;
            to_come.erase(to_come.begin());
        }
    }
};
fake_terminal term;

int fake_read(unsigned char* bytes, int max)
{
    term.arrive_due();
    const int n = std::min(max, static_cast<int>(term.buffered.size()));
    std::copy(term.buffered.begin(), term.buffered.begin() + n, bytes);
    term.buffered.erase(0, static_cast<std::size_t>(n));
    if (n > 0) ++term.reads;
    return n;
}

void fake_wait(int timeout_ms)
{
    term.arrive_due();
    if (!term.buffered.empty()) return;
    if (timeout_ms < 0 && term.to_come.empty()) throw std::runtime_error("waits for ever for a key that never comes");
    long long until = timeout_ms < 0 ? term.to_come.front().ms : term.now + timeout_ms;
    if (!term.to_come.empty()) until = std::min(until, term.to_come.front().ms);
    term.now = std::max(term.now, until);
}

long long fake_now() { return term.now; }

const key_source fake_source = {fake_read, fake_wait, fake_now};

// The program: it asks for count keys and works busy_ms after each.
std::vector<uint16_t> consume(const std::vector<arrival>& input, std::size_t count, int busy_ms,
                              int delay_ms = key_esc_delay_default_ms)
{
    term = fake_terminal {};
    term.to_come = input;
    key_decoder d;
    key_decoder_reset(d, delay_ms, false);
    std::vector<uint16_t> keys;
    while (keys.size() < count) {
        keys.push_back(key_reader_next(d, fake_source));
        term.now += busy_ms;
    }
    term.arrive_due();
    EXPECT_EQ(d.count + static_cast<int>(term.buffered.size()) + static_cast<int>(term.to_come.size()), 0)
        << "bytes left over";
    return keys;
}

struct key_kind {
    const char* name;
    std::string bytes;
    uint16_t code;
};
const key_kind kinds[] = {
    {"Down", "\x1b[B", 0x5000},      {"a", "a", 0x1E61},           {"Up application", "\x1bOA", 0x4800},
    {"F1", "\x1bOP", 0x3B00},        {"F5", "\x1b[15~", 0x3F00},   {"Alt+x", "\x1bx", 0x2D00},
    {"Ctrl+Right", "\x1b[1;5C", 0x7400}, {"Enter", "\r", 0x1C0D}, {"e acute", "\xc3\xa9", 0x0082},
    {"Alt+Up", "\x1b\x1b[A", 0x9800}, {"F12", "\x1b[24~", 0x8600}, {"Z", "Z", 0x2C5A},
};

// n keys, the kinds in turn from first.
void burst(std::size_t n, std::size_t first, std::string& bytes, std::vector<uint16_t>& codes)
{
    for (std::size_t i = 0; i < n; ++i) {
        const key_kind& k = kinds[(first + i) % std::size(kinds)];
        bytes += k.bytes;
        codes.push_back(k.code);
    }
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

// Every key of a burst comes out once and in order, written at once or in
// two pieces cut anywhere, to a program that takes them at once or is
// slower than the delay with each.
TEST(key_reader_test, bursts_arrive_whole_in_order_whatever_the_cut_and_the_consumer)
{
    for (std::size_t n : {1u, 2u, 5u, 12u, 40u, 333u, 1000u})
        for (std::size_t first = 0; first < std::size(kinds); first += n < 40 ? 1 : 5)
            for (int busy : {0, 1, 99, 150, 1000}) {
                std::string bytes;
                std::vector<uint16_t> codes;
                burst(n, first, bytes, codes);
                // The cut: none, then every byte position for short bursts,
                // a spread of them for long ones.
                const std::size_t step = n < 40 ? 1 : bytes.size() / 37 + 1;
                for (std::size_t cut = 0; cut < bytes.size(); cut += cut == 0 ? 1 : step) {
                    SCOPED_TRACE(testing::Message() << n << " keys from " << kinds[first].name << ", busy " << busy
                                                    << " ms, cut at " << cut);
                    std::vector<arrival> input = {{0, bytes}};
                    if (cut > 0) input = {{0, bytes.substr(0, cut)}, {key_esc_delay_default_ms - 1, bytes.substr(cut)}};
                    const std::vector<uint16_t> got = consume(input, codes.size(), busy);
                    ASSERT_EQ(hex(got), hex(codes));
                }
            }
}

struct timing_row {
    const char* name;
    std::vector<arrival> input;
    int busy_ms;  // after each key
    std::string want;
};

// The delay runs from the moment the program looks for a key: an ESC that
// waited while the program was busy still joins the bytes that come
// within the delay of the look, and is Esc only after a whole delay with
// nothing more.
TEST(key_reader_test, an_esc_waits_the_delay_from_when_the_program_looks)
{
    const timing_row rows[] = {
        {"lone ESC", {{0, "\x1b"}}, 0, "011B"},
        {"ESC, then its rest within the delay", {{0, "\x1b"}, {60, "[B"}}, 0, "5000"},
        {"ESC, its rest after the delay", {{0, "\x1b"}, {150, "[B"}}, 0, "011B 1A5B 3042"},
        // a key first, the program busy 500 ms with it; ESC arrived during
        // that time, its rest 50 ms after the program looks again
        {"busy, rest after the look", {{0, "a\x1b"}, {550, "[B"}}, 500, "1E61 5000"},
        {"busy, rest before the look", {{0, "a\x1b"}, {300, "[B"}}, 500, "1E61 5000"},
        {"busy, rest too late after the look", {{0, "a\x1b"}, {650, "[B"}}, 500, "1E61 011B 1A5B 3042"},
        {"busy, lone ESC", {{0, "a\x1b"}}, 500, "1E61 011B"},
    };
    for (const timing_row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::size_t count = (r.want.size() + 1) / 5;
        EXPECT_EQ(hex(consume(r.input, count, r.busy_ms)), r.want);
    }
}

}  // namespace
