// Fuzzes the key decoder with bytes and the gaps between them, driven as
// the terminal drives it: bytes fed as they arrive, every complete key
// taken at once, what is held settled at its deadline when nothing comes
// before. The input is a run of tokens, each after a gap: whole keys from
// a table kept here, split into pieces that come within the delay of one
// another, or raw bytes with any gaps. Checked, and any difference aborts:
// - a key of the table that has the delay or more before and after it
//   comes out as exactly its code, however it was split;
// - every code that comes out is a valid PC key code: an extended code of
//   the PC keyboard, a code page 437 character from UTF-8, or an ASCII
//   character with the scan code that byte alone gets; or a mouse event
//   whose report is one the program asked for (a press, release or wheel
//   step on a cell from 1,1, without Shift);
// - a key of the table that is a mouse report gives exactly its event;
// - no more keys come out than bytes went in, and after the last pause
//   nothing is held;
// - no state is kept after a complete key: a second decoder, made afresh
//   (over garbage) each time the first is empty, gives the same keys.
// Then the slow-consumer mode, on the same bytes: the key reader on a fake
// terminal with an injected clock, the pieces arriving as one burst in
// transit (each within the delay of the last), taken by a program that
// works a while after each key, so that the terminal's buffer fills and
// the decoder's room runs out. The keys it delivers are exactly those the
// same bytes give when they are all waiting and taken at once: none
// invented, none lost, none left behind.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "console/key_reader.h"
#include "fuzz_support.h"

namespace {

struct known_key {
    const char* bytes;
    uint16_t code;
};

// Keys as terminals send them, with the PC's codes.
const known_key known_keys[] = {
    {"a", 0x1E61}, {"Z", 0x2C5A}, {"5", 0x0635}, {" ", 0x3920}, {"\r", 0x1C0D}, {"\t", 0x0F09},
    {"\x7f", 0x0E08}, {"\x1b", 0x011B}, {"\x03", 0x2E03}, {"\xc3\xa9", 0x0082}, {"\xe2\x95\x90", 0x00CD},
    {"\x1b[A", 0x4800}, {"\x1bOB", 0x5000}, {"\x1b[C", 0x4D00}, {"\x1b[D", 0x4B00}, {"\x1b[H", 0x4700},
    {"\x1b[4~", 0x4F00}, {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100}, {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300},
    {"\x1bOP", 0x3B00}, {"\x1b[[A", 0x3B00}, {"\x1b[15~", 0x3F00}, {"\x1b[24~", 0x8600}, {"\x1b[Z", 0x0F00},
    {"\x1b[1;5A", 0x8D00}, {"\x1b[1;3B", 0xA000}, {"\x1b[1;2C", 0x4D00}, {"\x1b[1;5D", 0x7300},
    {"\x1b[1;5H", 0x7700}, {"\x1b[1;5F", 0x7500}, {"\x1b[5;5~", 0x8400}, {"\x1b[6;5~", 0x7600},
    {"\x1b[1;2P", 0x5400}, {"\x1b[1;5P", 0x5E00}, {"\x1b[1;3P", 0x6800}, {"\x1b[23;2~", 0x8700},
    {"\x1b[21;7~", 0x7100}, {"\x1bO5C", 0x7400}, {"\x1b[2^", 0x9200}, {"\x1b[25~", 0x5600},
    {"\x1b\x1b[A", 0x9800}, {"\x1b\r", 0x1C00}, {"\x1b\x1b", 0x0100}, {"\x1b\x7f", 0x0E00}, {"\x1b\t", 0xA500},
    {"\x1bx", 0x2D00}, {"\x1b" "1", 0x7800}, {"\x1b" "0", 0x8100}, {"\x1b[", 0x1A00},
    // mouse reports, both encodings
    {"\x1b[<0;12;5M", 0xFF00}, {"\x1b[<0;12;5m", 0xFF00}, {"\x1b[<65;80;25M", 0xFF00},
    {"\x1b[<18;300;2M", 0xFF00}, {"\x1b[M !!", 0xFF00}, {"\x1b[M#\xff\xff", 0xFF00}, {"\x1b[Mh(:", 0xFF00},
};

// What each mouse report of the table says: action, button, modifiers,
// column, row; by the report's bytes.
struct known_report {
    const char* bytes;
    con_mouse_action action;
    int button, modifiers, col, row;
};
const known_report known_reports[] = {
    {"\x1b[<0;12;5M", con_mouse_action::press, 0, 0, 12, 5},
    {"\x1b[<0;12;5m", con_mouse_action::release, 0, 0, 12, 5},
    {"\x1b[<65;80;25M", con_mouse_action::wheel_down, 0, 0, 80, 25},
    {"\x1b[<18;300;2M", con_mouse_action::press, 2, con_mouse_ctrl, 300, 2},
    {"\x1b[M !!", con_mouse_action::press, 0, 0, 1, 1},
    {"\x1b[M#\xff\xff", con_mouse_action::release, con_mouse_unknown, 0, 223, 223},
    {"\x1b[Mh(:", con_mouse_action::wheel_up, 0, con_mouse_alt, 8, 26},
};

bool same_report(const con_mouse& m, const known_report& r)
{
    return m.action == r.action && m.button == r.button && m.modifiers == r.modifiers && m.col == r.col &&
           m.row == r.row;
}

// A report the program asked for, as the decoder must give it.
bool valid_mouse(const con_mouse& m)
{
    if (m.col < 1 || m.row < 1 || m.col > 9999 || m.row > 9999) return false;
    if (m.modifiers & ~(con_mouse_alt | con_mouse_ctrl)) return false;
    switch (m.action) {
    case con_mouse_action::press: return m.button <= con_mouse_right;
    case con_mouse_action::release: return m.button <= con_mouse_unknown;
    case con_mouse_action::wheel_up:
    case con_mouse_action::wheel_down: return m.button == con_mouse_left;
    case con_mouse_action::none: break;
    }
    return false;
}

// The PC keyboard's extended codes (no character), by scan code.
bool extended_scan(int scan)
{
    static const uint8_t scans[] = {
        0x01, 0x03, 0x0E, 0x0F, 0x1C,                                      // Alt+Esc, Ctrl+@, Alt+Bksp, Shift+Tab, Alt+Enter
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,        // Alt+Q .. Alt+P
        0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,              // Alt+A .. Alt+L
        0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32,                          // Alt+Z .. Alt+M
        0x1A, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35, 0x39,        // Alt with punctuation, space
        0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53,        // cursor and editing keys
        0x73, 0x74, 0x75, 0x76, 0x77, 0x84, 0x8D, 0x91, 0x92, 0x93, 0x94,  // with Ctrl
        0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA5,  // with Alt
    };
    for (uint8_t s : scans)
        if (s == scan) return true;
    if (scan >= 0x3B && scan <= 0x44) return true;  // F1-F10
    if (scan >= 0x54 && scan <= 0x71) return true;  // Shift, Ctrl, Alt with F1-F10
    if (scan >= 0x78 && scan <= 0x83) return true;  // Alt along the digit row
    if (scan >= 0x85 && scan <= 0x8C) return true;  // F11, F12 and their modified forms
    return false;
}

// The code one ASCII byte alone gives, ESC settled.
uint16_t single_byte_code(unsigned char b)
{
    key_decoder d;
    key_decoder_reset(d, 0, false);
    key_decoder_feed(d, &b, 1, 0);
    return key_decoder_take(d, 0);
}

bool valid_code(uint16_t code)
{
    const int scan = code >> 8;
    const int ch = code & 0xFF;
    if (ch == 0) return extended_scan(scan);
    if (scan == 0) return ch < 0x20 || ch >= 0x7F;  // code page 437 from UTF-8: never ASCII
    if (code == 0x1C0A) return true;                  // Ctrl+Enter
    return ch < 0x80 && single_byte_code(static_cast<unsigned char>(ch)) == code;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_keys: %s: %s\n", what, detail.c_str());
    std::abort();
}

struct piece {
    long long gap;  // after the last piece
    std::string bytes;
};
struct token {
    std::vector<piece> pieces;
    int known;  // index into known_keys, or -1 for raw bytes
};

// The two decoders, fed and asked alike.
struct pair_of_decoders {
    key_decoder a, b;
    int delay;
    bool meta;
    std::vector<std::vector<uint16_t>> keys_of;  // by token
    std::vector<std::vector<con_mouse>> mice_of;  // by token, the reports among its keys
    std::vector<bool> settled_before;             // by token: no mouse report's start was held when it came
    int last_fed = -1;
    long keys_out = 0;

    void take_all(long long now)
    {
        for (;;) {
            const uint16_t ka = key_decoder_take(a, now);
            const uint16_t kb = key_decoder_take(b, now);
            if (ka != kb) {
                char detail[64];
                std::snprintf(detail, sizeof detail, "%04X against %04X from a fresh decoder", ka, kb);
                fail("state kept after a complete key", detail);
            }
            if (!ka) break;
            if (ka == con_key_mouse) {
                if (!valid_mouse(a.mouse)) fail("a mouse report not asked for", "");
                if (last_fed >= 0) mice_of[static_cast<std::size_t>(last_fed)].push_back(a.mouse);
            } else if (!valid_code(ka)) {
                char detail[16];
                std::snprintf(detail, sizeof detail, "%04X", ka);
                fail("not a PC key code", detail);
            }
            ++keys_out;
            if (last_fed >= 0) keys_of[static_cast<std::size_t>(last_fed)].push_back(ka);
            if (a.count == 0) {
                if (b.count != 0) fail("state kept after a complete key", "the fresh decoder still holds bytes");
                std::memset(&b, 0xA5, sizeof b);
                key_decoder_reset(b, delay, meta);
            }
        }
    }

    // What is held is settled at its deadline when the next bytes come
    // no earlier.
    void arrive(long long now, const std::string& bytes, int token_index)
    {
        const long long deadline = key_decoder_deadline(a);
        if (deadline != key_decoder_deadline(b)) fail("state kept after a complete key", "deadlines differ");
        if (deadline >= 0 && deadline <= now) take_all(deadline);
        // Only the start of a mouse report may still be held here: it
        // waits longer than the delay.
        if (token_index != last_fed)
            settled_before[static_cast<std::size_t>(token_index)] =
                a.count == 0 || key_decoder_deadline(a) <= a.last_ms + delay;
        last_fed = token_index;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        key_decoder_feed(a, p, static_cast<int>(bytes.size()), now);
        key_decoder_feed(b, p, static_cast<int>(bytes.size()), now);
        take_all(now);
    }
};

std::string printable(const std::string& bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        s += buf;
    }
    return s;
}

// --- the slow-consumer mode ---

// The fake terminal: pieces due at set times, what has arrived and not
// been read, and the clock. Module state, since the key source takes plain
// functions.
struct fake_terminal {
    long long now = 0;
    std::vector<piece> to_come;  // gap: its time, in order
    std::size_t next = 0;
    std::string buffered;

    void arrive_due()
    {
        for (; next < to_come.size() && to_come[next].gap <= now; ++next) buffered += to_come[next].bytes;
    }
};
fake_terminal term;

struct waited_for_ever : std::runtime_error {
    waited_for_ever() : std::runtime_error("waits for ever") {}
};

int fake_read(unsigned char* bytes, int max)
{
    term.arrive_due();
    const int n = std::min(max, static_cast<int>(term.buffered.size()));
    std::memcpy(bytes, term.buffered.data(), static_cast<std::size_t>(n));
    term.buffered.erase(0, static_cast<std::size_t>(n));
    return n;
}

void fake_wait(int timeout_ms)
{
    term.arrive_due();
    if (!term.buffered.empty()) return;
    const bool more = term.next < term.to_come.size();
    if (timeout_ms < 0 && !more) throw waited_for_ever();
    long long until = timeout_ms < 0 ? term.to_come[term.next].gap : term.now + timeout_ms;
    if (more) until = std::min(until, term.to_come[term.next].gap);
    term.now = std::max(term.now, until);
}

long long fake_now() { return term.now; }

const key_source fake_source = {fake_read, fake_wait, fake_now};

// The keys the reader gives for the pieces (at their times) to a program
// that works busy[i % size] ms after key i, until it would wait for ever.
std::vector<uint16_t> read_slowly(const std::vector<piece>& pieces, const std::vector<int>& busy, std::size_t bytes,
                                  int delay, bool meta)
{
    term = fake_terminal {};
    term.to_come = pieces;
    key_decoder d;
    key_decoder_reset(d, delay, meta);
    std::vector<uint16_t> keys;
    try {
        for (;;) {
            keys.push_back(key_reader_next(d, fake_source));
            if (keys.size() > bytes) fail("slow consumer", "more keys than bytes");
            term.now += busy[keys.size() % busy.size()];
        }
    } catch (const waited_for_ever&) {
    }
    if (d.count != 0 || !term.buffered.empty() || term.next != term.to_come.size())
        fail("slow consumer", "bytes left behind");
    return keys;
}

std::string codes_text(const std::vector<uint16_t>& keys)
{
    std::string s;
    for (uint16_t k : keys) {
        char buf[8];
        std::snprintf(buf, sizeof buf, " %04X", k);
        s += buf;
    }
    return s;
}

void check_slow_consumer(const std::vector<token>& tokens, const std::vector<int>& busy, int delay, bool meta)
{
    std::string all;
    std::vector<piece> burst;
    long long at = 0;
    for (const token& t : tokens)
        for (const piece& p : t.pieces) {
            // Within the delay of the one before: a burst in transit, which
            // no reading may cut into keys of its own.
            at += delay > 0 ? p.gap % delay : 0;
            burst.push_back({at, p.bytes});
            all += p.bytes;
        }
    // At once: everything waiting before the program first looks.
    const std::vector<uint16_t> at_once = read_slowly({{0, all}}, {0}, all.size(), delay, meta);
    const std::vector<uint16_t> slowly = read_slowly(burst, busy, all.size(), delay, meta);
    if (slowly != at_once) fail("slow consumer", "gave" + codes_text(slowly) + " against" + codes_text(at_once));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    pair_of_decoders run;
    run.delay = in.PickValueInArray({0, 1, 25, 100, 1000});
    run.meta = in.ConsumeBool();
    key_decoder_reset(run.a, run.delay, run.meta);
    key_decoder_reset(run.b, run.delay, run.meta);
    // How long the slow consumer works after each key, in turn: from none
    // to several times the delay.
    std::vector<int> busy(in.ConsumeIntegralInRange<std::size_t>(1, 4));
    for (int& ms : busy) ms = in.ConsumeIntegralInRange(0, 3 * run.delay + 20);

    // The tokens, each with the gap before it.
    std::vector<token> tokens;
    long bytes_in = 0;
    while (in.remaining_bytes() > 0 && tokens.size() < 64) {
        token t;
        const bool whole_key = in.ConsumeBool();
        const long long long_gap = run.delay + in.ConsumeIntegralInRange(0, 50);
        if (whole_key) {
            t.known = static_cast<int>(in.ConsumeIntegralInRange<std::size_t>(0, std::size(known_keys) - 1));
            const std::string bytes = known_keys[t.known].bytes;
            // Pieces within the delay of one another (all at once when
            // there is no delay), the first after a long gap.
            std::size_t at = 0;
            while (at < bytes.size()) {
                std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, bytes.size() - at);
                if (run.delay == 0) n = bytes.size();
                const long long gap = at == 0 ? long_gap : in.ConsumeIntegralInRange(0, run.delay > 0 ? run.delay - 1 : 0);
                t.pieces.push_back({gap, bytes.substr(at, n)});
                at += n;
            }
        } else {
            t.known = -1;
            const int pieces = in.ConsumeIntegralInRange(1, 4);
            for (int i = 0; i < pieces; ++i) {
                const long long gap = in.ConsumeBool() ? long_gap : in.ConsumeIntegralInRange(0, run.delay + 10);
                std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange(1, 8));
                if (bytes.empty()) break;
                t.pieces.push_back({gap, bytes});
            }
            if (t.pieces.empty()) break;
        }
        for (const piece& p : t.pieces) bytes_in += static_cast<long>(p.bytes.size());
        tokens.push_back(t);
    }

    run.keys_of.assign(tokens.size(), {});
    run.mice_of.assign(tokens.size(), {});
    run.settled_before.assign(tokens.size(), false);
    long long now = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        for (const piece& p : tokens[i].pieces) {
            now += p.gap;
            run.arrive(now, p.bytes, static_cast<int>(i));
        }
    const long long deadline = key_decoder_deadline(run.a);
    if (deadline >= 0) run.take_all(deadline);

    if (run.a.count != 0 || key_decoder_deadline(run.a) != -1) fail("bytes held after the last pause", "");
    if (run.keys_out > bytes_in) fail("more keys than bytes", std::to_string(run.keys_out));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].known < 0) continue;
        // Alone: the delay or more before it (its first gap) and after it.
        // The start of a mouse report waits longer than the delay: a
        // table key after one is alone only once that was settled.
        const bool alone_after = i + 1 == tokens.size() || tokens[i + 1].pieces[0].gap >= run.delay;
        if (!alone_after || !run.settled_before[i]) continue;
        const known_key& k = known_keys[tokens[i].known];
        const std::vector<uint16_t>& got = run.keys_of[i];
        if (got.size() != 1 || got[0] != k.code) {
            std::string detail = printable(k.bytes) + " in " + std::to_string(tokens[i].pieces.size()) + " pieces gave";
            for (uint16_t c : got) {
                char buf[8];
                std::snprintf(buf, sizeof buf, " %04X", c);
                detail += buf;
            }
            fail("a key on its own", detail);
        }
        for (const known_report& r : known_reports)
            if (k.bytes == std::string(r.bytes) && (run.mice_of[i].size() != 1 || !same_report(run.mice_of[i][0], r)))
                fail("a mouse report on its own", printable(k.bytes));
    }
    check_slow_consumer(tokens, busy, run.delay, run.meta);
    return 0;
}
