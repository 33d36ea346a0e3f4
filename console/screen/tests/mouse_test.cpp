// Mouse reports from terminal bytes to the events a program reads: the
// decoder's table of both encodings, the key reader with the reports cut
// at every byte, and the model's double clicks and con_wait_key on a
// scripted memory console.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "console/key_decoder.h"
#include "console/key_reader.h"

namespace {

const char* action_name(con_mouse_action a)
{
    switch (a) {
    case con_mouse_action::press: return "press";
    case con_mouse_action::release: return "release";
    case con_mouse_action::wheel_up: return "up";
    case con_mouse_action::wheel_down: return "down";
    case con_mouse_action::none: break;
    }
    return "none";
}

// A key as text: its code, or for a mouse report what the report said.
std::string describe(uint16_t key, const key_decoder& d)
{
    char buf[64];
    if (key != con_key_mouse) {
        std::snprintf(buf, sizeof buf, "%04X", key);
        return buf;
    }
    const con_mouse& m = d.mouse;
    std::snprintf(buf, sizeof buf, "%s%d@%d,%d%s%s", action_name(m.action), m.button, m.col, m.row,
                  (m.modifiers & con_mouse_alt) ? "+alt" : "", (m.modifiers & con_mouse_ctrl) ? "+ctrl" : "");
    return buf;
}

void append(std::string& out, const std::string& item)
{
    if (!out.empty()) out += ' ';
    out += item;
}

// Bytes that arrive together, then a pause long enough for anything.
std::string decoded(const std::string& bytes, int delay_ms = key_esc_delay_default_ms)
{
    key_decoder d;
    key_decoder_reset(d, delay_ms, false);
    key_decoder_feed(d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
    std::string out;
    for (long long now : {0LL, key_decoder_deadline(d)})
        while (const uint16_t key = key_decoder_take(d, now)) append(out, describe(key, d));
    EXPECT_EQ(d.count, 0) << "bytes held after the pause";
    return out;
}

std::string x10(int b, int x, int y)
{
    return std::string("\x1B[M") + static_cast<char>(b + 32) + static_cast<char>(x + 32) + static_cast<char>(y + 32);
}

struct report_case {
    std::string bytes;
    const char* events;
};

// Each report is followed by "b", which must come out as the key b and
// nothing else: no byte of a report ever becomes a typed character.
TEST(mouse_test, reports_of_both_encodings)
{
    const std::vector<report_case> cases = {
        // SGR: buttons, release, the wheel, modifiers, cells beyond the screen
        {"\x1B[<0;3;4M", "press0@3,4"},
        {"\x1B[<1;80;25M", "press1@80,25"},
        {"\x1B[<2;1;1M", "press2@1,1"},
        {"\x1B[<0;3;4m", "release0@3,4"},
        {"\x1B[<2;3;4m", "release2@3,4"},
        {"\x1B[<64;5;6M", "up0@5,6"},
        {"\x1B[<65;5;6M", "down0@5,6"},
        {"\x1B[<8;3;4M", "press0@3,4+alt"},
        {"\x1B[<16;3;4M", "press0@3,4+ctrl"},
        {"\x1B[<26;3;4M", "press2@3,4+alt+ctrl"},
        {"\x1B[<81;3;4M", "down0@3,4+ctrl"},
        {"\x1B[<0;300;120M", "press0@300,120"},
        {"\x1B[<0;123456;2M", "press0@9999,2"},
        // the older encoding: a release does not say which button
        {x10(0, 1, 1), "press0@1,1"},
        {x10(2, 80, 25), "press2@80,25"},
        {x10(3, 10, 2), "release3@10,2"},
        {x10(64, 7, 8), "up0@7,8"},
        {x10(65, 7, 8), "down0@7,8"},
        {x10(8 + 16, 7, 8), "press0@7,8+alt+ctrl"},
        {x10(0, 223, 223), "press0@223,223"},
        // Shift (the terminal selects), motion, extra buttons, the
        // horizontal wheel: never asked for, dropped whole
        {"\x1B[<4;3;4M", ""}, {"\x1B[<68;3;4M", ""}, {"\x1B[<32;3;4M", ""}, {"\x1B[<35;3;4M", ""},
        {"\x1B[<128;3;4M", ""}, {"\x1B[<66;3;4M", ""}, {"\x1B[<67;3;4M", ""},
        {x10(4, 1, 1), ""}, {x10(32, 1, 1), ""}, {x10(35, 1, 1), ""}, {x10(66, 1, 1), ""},
        // malformed: dropped whole
        {"\x1B[<0;3M", ""}, {"\x1B[<0;3;4;5M", ""}, {"\x1B[<;3;4M", ""}, {"\x1B[<0;;4M", ""},
        {"\x1B[<0;0;4M", ""}, {"\x1B[<0;3;0M", ""}, {"\x1B[<0;3;4~", ""}, {"\x1B[<0:3;4M", ""},
        {"\x1B[<0;3;4 M", ""}, {"\x1B[<64;3;4m", ""}, {"\x1B[<3;3;4M", ""}, {"\x1B[<3;3;4m", ""},
        {"\x1B[<300;3;4M", ""},
        {std::string("\x1B[M \x00!", 6), ""}, {"\x1B[M  !", ""}, {"\x1B[M! !", ""},
        {std::string("\x1B[M\x1B!!", 6), ""},
        // Alt before a report: no such event
        {"\x1B\x1B[<0;3;4M", ""}, {"\x1B" + x10(0, 1, 1), ""},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string expected = c.events;
        append(expected, "3062");
        EXPECT_EQ(decoded(c.bytes + "b"), expected);
    }
    // Cut short, with nothing after: dropped at the end of the wait.
    for (const char* start : {"\x1B[<0;3;4", "\x1B[<", "\x1B[M! ", "\x1B[M"}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(decoded(start), "");
    }
}

TEST(mouse_test, reports_among_keys_keep_their_order)
{
    EXPECT_EQ(decoded("a\x1B[<0;3;4M\x1B[A" + x10(3, 3, 4) + "\r"), "1E61 press0@3,4 4800 release3@3,4 1C0D");
    // A control byte breaks an SGR report there: the bytes before it go,
    // the byte is a key of its own.
    EXPECT_EQ(decoded("\x1B[<0;3\r"), "1C0D");
    EXPECT_EQ(decoded("\x1B[<0;3\x1B[B"), "5000");
}

// The start of a report waits for its rest longer than an Esc does, even
// with no delay at all; after that wait it is dropped, never typed.
TEST(mouse_test, a_report_waits_for_its_rest)
{
    struct timed_case {
        int delay;
        std::string first, rest;
        long long rest_at;
        const char* events;
    };
    const std::vector<timed_case> cases = {
        {0, "\x1B[<0;3", ";4M", key_mouse_wait_ms - 1, "press0@3,4"},
        {100, "\x1B[<", "0;3;4M", 300, "press0@3,4"},
        {0, "\x1B[M", " !!", key_mouse_wait_ms - 1, "press0@1,1"},
        {25, "\x1B[M ", "!!", 200, "press0@1,1"},
        // the prefix alone is still Alt+[ at the delay
        {100, "\x1B[", "<0;3;4M", 100, "1A00 333C 0B30 273B 0433 273B 0534 324D"},
    };
    for (const timed_case& c : cases) {
        SCOPED_TRACE(c.first + "|" + c.rest);
        key_decoder d;
        key_decoder_reset(d, c.delay, false);
        std::string out;
        auto feed = [&](const std::string& bytes, long long at) {
            const long long deadline = key_decoder_deadline(d);
            if (deadline >= 0 && deadline <= at)
                while (const uint16_t key = key_decoder_take(d, deadline)) append(out, describe(key, d));
            key_decoder_feed(d, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), at);
            while (const uint16_t key = key_decoder_take(d, at)) append(out, describe(key, d));
        };
        feed(c.first, 0);
        feed(c.rest, c.rest_at);
        EXPECT_EQ(out, c.events);
        EXPECT_EQ(d.count, 0);
        if (std::string(c.events).find('@') != std::string::npos) {
            EXPECT_EQ(d.mouse_ms, c.rest_at) << "a report's time is when its last byte came";
        }
    }
    // Nothing comes: the start is dropped whole at the longer wait.
    key_decoder d;
    key_decoder_reset(d, 0, false);
    key_decoder_feed(d, reinterpret_cast<const unsigned char*>("\x1B[<0;3"), 6, 0);
    EXPECT_EQ(key_decoder_take(d, 0), 0);
    EXPECT_EQ(key_decoder_deadline(d), key_mouse_wait_ms);
    EXPECT_EQ(key_decoder_take(d, key_mouse_wait_ms), 0);
    EXPECT_EQ(d.count, 0);
}

// --- the key reader on a fake terminal ---

struct arrival {
    long long ms;
    std::string bytes;
};

struct fake_terminal {
    long long now = 0;
    std::vector<arrival> to_come;
    std::string buffered;
};
fake_terminal term;

int fake_read(unsigned char* bytes, int max)
{
    while (!term.to_come.empty() && term.to_come.front().ms <= term.now) {
        term.buffered += term.to_come.front().bytes;
        term.to_come.erase(term.to_come.begin());
    }
    const int n = std::min(max, static_cast<int>(term.buffered.size()));
    std::copy(term.buffered.begin(), term.buffered.begin() + n, bytes);
    term.buffered.erase(0, static_cast<std::size_t>(n));
    return n;
}

void fake_wait(int timeout_ms)
{
    if (!term.buffered.empty()) return;
    if (term.to_come.empty() && timeout_ms < 0) throw std::runtime_error("waits for ever");
    long long until = timeout_ms < 0 ? term.to_come.front().ms : term.now + timeout_ms;
    if (!term.to_come.empty()) until = std::min(until, term.to_come.front().ms);
    term.now = std::max(term.now, until);
}

long long fake_now() { return term.now; }

const key_source fake_source = {fake_read, fake_wait, fake_now};

// Every key the reader gives for the arrivals, with what each report was.
std::string read_all(const std::vector<arrival>& input, int delay_ms)
{
    term = fake_terminal {};
    term.to_come = input;
    key_decoder d;
    key_decoder_reset(d, delay_ms, false);
    std::string out;
    try {
        for (;;) append(out, describe(key_reader_next(d, fake_source), d));
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(d.count, 0);
    return out;
}

// A terminal's reads may cut its bytes anywhere: at every byte, and byte
// by byte, both encodings give what they give whole, at every delay.
TEST(mouse_test, reports_cut_by_reads_decode_the_same)
{
    const std::string stream = "\x1B[<0;12;5M" "x" "\x1B[<0;12;5m" + x10(0, 40, 3) + x10(3, 40, 3) +
                               "\x1B[<65;1;1M" "\x1B[<4;2;2M" + x10(64, 9, 9) + "\x1B[A";
    const std::string whole = "press0@12,5 2D78 release0@12,5 press0@40,3 release3@40,3 down0@1,1 up0@9,9 4800";
    for (int delay : {0, 25, key_esc_delay_default_ms}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(read_all({{0, stream}}, delay), whole);
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            // With no delay an ESC, or ESC [, alone is settled at once as
            // the key it is: only a cut after a report's third byte can
            // wait for the rest.
            if (delay == 0 && (stream[cut - 1] == '\x1B' || (cut >= 2 && stream[cut - 2] == '\x1B'))) continue;
            // the rest comes a moment later, within any delay of a terminal
            EXPECT_EQ(read_all({{0, stream.substr(0, cut)}, {delay > 0 ? delay - 1 : 3, stream.substr(cut)}}, delay),
                      whole);
        }
        std::vector<arrival> bytewise;
        for (std::size_t i = 0; i < stream.size(); ++i)
            bytewise.push_back({static_cast<long long>(i), stream.substr(i, 1)});
        if (delay > 0) {
            EXPECT_EQ(read_all(bytewise, delay), whole);
        }
    }
}

// --- the model: double clicks and the wait for a key ---

struct click {
    con_mouse_action action;
    int col, row;
    long long ms;
    uint8_t button;
};

// The double-click flag of each event, in order, as the model reads them.
std::string double_flags(const std::vector<click>& clicks)
{
    con_memory_start();
    for (const click& c : clicks) con_memory_push_mouse(c.action, c.col, c.row, c.ms, c.button);
    std::string flags;
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(con_read_key_code(), con_key_mouse);
        con_mouse m;
        con_mouse_event(m);
        EXPECT_EQ(m.col, clicks[i].col);
        EXPECT_EQ(m.row, clicks[i].row);
        flags += m.double_click ? 'D' : '.';
    }
    return flags;
}

TEST(mouse_test, a_double_click_is_a_second_press_on_the_same_cell_soon_after)
{
    const auto press = con_mouse_action::press;
    const auto release = con_mouse_action::release;
    const auto up = con_mouse_action::wheel_up;
    const int soon = con_double_click_ms;
    struct double_case {
        const char* what;
        std::vector<click> clicks;
        const char* flags;
    };
    const std::vector<double_case> cases = {
        {"press, release, press", {{press, 5, 5, 0, 0}, {release, 5, 5, 50, 0}, {press, 5, 5, soon, 0}}, "..D"},
        {"too late", {{press, 5, 5, 0, 0}, {press, 5, 5, soon + 1, 0}}, ".."},
        {"another cell", {{press, 5, 5, 0, 0}, {press, 6, 5, 10, 0}, {press, 6, 6, 20, 0}}, "..."},
        {"another button", {{press, 5, 5, 0, 0}, {press, 5, 5, 10, 2}}, ".."},
        {"a third press starts afresh", {{press, 5, 5, 0, 0}, {press, 5, 5, 10, 0}, {press, 5, 5, 20, 0},
                                         {press, 5, 5, 30, 0}}, ".D.D"},
        {"the wheel is no press", {{up, 5, 5, 0, 0}, {press, 5, 5, 10, 0}, {up, 5, 5, 20, 0}}, "..."},
    };
    for (const double_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(double_flags(c.clicks), c.flags);
    }
}

TEST(mouse_test, a_key_after_a_mouse_event_has_no_event_behind_it)
{
    con_memory_start();
    con_memory_push_mouse(con_mouse_action::press, 3, 3, 0);
    con_memory_push_keys({'a', con_key_mouse});
    con_mouse m;
    EXPECT_EQ(con_read_key_code(), con_key_mouse);
    con_mouse_event(m);
    EXPECT_TRUE(con_mouse_is_click(m));
    EXPECT_EQ(con_read_key_code(), 'a');
    con_mouse_event(m);
    EXPECT_EQ(m.action, con_mouse_action::none);
    // the code alone, with no event told: nothing happened
    EXPECT_EQ(con_read_key_code(), con_key_mouse);
    con_mouse_event(m);
    EXPECT_EQ(m.action, con_mouse_action::none);
    EXPECT_FALSE(con_mouse_is_click(m));
}

// At Press a Key a click of any button on the screen is the key; nothing
// else the mouse does is, and the second press of a double click belongs
// to the click before.
TEST(mouse_test, press_a_key_takes_a_click)
{
    const auto press = con_mouse_action::press;
    con_memory_start();
    con_memory_push_mouse(con_mouse_action::release, 3, 3, 0);
    con_memory_push_mouse(con_mouse_action::wheel_down, 3, 3, 10);
    con_memory_push_mouse(press, 81, 3, 20);
    con_memory_push_mouse(press, 3, 26, 30);
    con_memory_push_mouse(press, 3, 3, 40, con_mouse_right);  // the key
    con_memory_push_mouse(press, 7, 7, 1000);                  // the next key
    con_memory_push_mouse(press, 7, 7, 1100);                  // its double: not one
    con_memory_push_key('z');
    con_wait_key();
    EXPECT_EQ(con_memory_keys_left(), 3u);
    con_wait_key();
    EXPECT_EQ(con_memory_keys_left(), 2u);
    con_wait_key();
    EXPECT_EQ(con_memory_keys_left(), 0u);
}

}  // namespace
