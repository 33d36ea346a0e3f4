// Fuzzes the line editor against a model of its key table kept here, apart
// from the editor: random viewports, field places, widths, initial texts,
// modes, cursor indexes and key streams, several calls in a row so that the
// modes and the cursor index carry over. After every call the result, the
// buffer, edit_pos and edit_insert must be the model's, the field's cells
// must show the model's field in the field's attribute, nothing else on the
// screen may change, and the editor must read exactly the keys the model
// read. Any difference aborts with the call's parameters.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "textwin.h"
#include "fuzz_support.h"

namespace {



// Key codes as con_read_key_code gives them (scan code in the high byte):
// the editor's own keys and the ones that end an edit, mixed with random
// codes.
const uint16_t interesting_keys[] = {
    0x0E08, 0x4700, 0x4B00, 0x4D00, 0x4F00, 0x5200, 0x5300, 0x1C0D, 0x011B, 0x0F09,
    0x4800, 0x5000, 0x3B00, 0x0F00, 0x3920, 0x1E61, 0x1E41, 0x0B30, 0x0231, 0x342E,
    0x0C2D, 0x0D2B, 0x2C7A, 0x0000, 0x007F, 0x0080, 0x00FF, 0x0E7F, 0x1F73, 0x4700,
};

// What read_key makes of a code.
uint16_t key_of(uint16_t code) { return (code & 0xFF) != 0 ? (code & 0xFF) : code; }

bool is_numeric_char(int ch) { return ch != 0 && std::strchr("0123456789+-.", ch) != nullptr; }

struct edit_model {
    std::string cells;  // exactly width characters while the edit runs
    int pos = 0;
    int insert = 0;
    uint16_t result = 0;
    std::size_t keys_read = 0;
    bool ended = false;
};

// Runs the key table over the keys until the edit ends or the keys run
// out (then ended stays false).
edit_model model_edit(const std::string& initial, int width, int insert, int upper, int numeric,
                      int pos, const std::vector<uint16_t>& keys)
{
    edit_model m;
    m.insert = insert;
    int length = static_cast<int>(initial.size());
    if (pos < 0) pos = 0;
    if (pos >= length) pos = length;
    if (pos > width - 1) pos = width - 1;
    m.pos = pos;
    m.cells = initial.substr(0, static_cast<std::size_t>(width));
    m.cells.resize(static_cast<std::size_t>(width), ' ');
    auto at = [&](int i) -> char& { return m.cells[static_cast<std::size_t>(i)]; };
    while (m.pos >= 0 && m.pos < width) {
        if (m.keys_read == keys.size()) return m;
        uint16_t key = key_of(keys[m.keys_read++]);
        switch (key) {
        case key_backspace:
            if (m.pos > 0) {
                --m.pos;
                m.cells.erase(static_cast<std::size_t>(m.pos), 1);
                m.cells.push_back(' ');
            }
            continue;
        case key_home: m.pos = 0; continue;
        case key_left: --m.pos; m.result = key; continue;
        case key_right: ++m.pos; m.result = key; continue;
        case key_end: {
            int p = width - 1;
            while (p > 0 && at(p - 1) == ' ') --p;
            m.pos = p;
            continue;
        }
        case key_ins: m.insert = m.insert != 0 ? 0 : 1; continue;
        case key_mouse: continue;  // no hook here: the editor reads on
        case key_del:
            m.cells.erase(static_cast<std::size_t>(m.pos), 1);
            m.cells.push_back(' ');
            continue;
        default: break;
        }
        if (key < 32 || key > 126) {
            m.result = key;
            m.ended = true;
            return m;
        }
        int ch = key;
        if (upper != 0 && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
        if (numeric != 0 && !is_numeric_char(ch)) continue;
        if (m.insert == 0) {
            at(m.pos) = static_cast<char>(ch);
            ++m.pos;
            m.result = 32;
        } else {
            char pushed = at(width - 1);
            m.cells.insert(static_cast<std::size_t>(m.pos), 1, static_cast<char>(ch));
            m.cells.pop_back();
            ++m.pos;
            m.result = static_cast<uint8_t>(pushed);
            if (pushed != ' ') {
                m.ended = true;
                return m;
            }
        }
    }
    m.ended = true;
    return m;
}

std::string cut_trailing_blanks(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct call_params {
    int left, top, right, bottom;  // viewport
    int col, row;                  // field start, relative to the viewport
    int width;
    int attr;
    int insert, upper, numeric, pos;
    std::string initial;
    std::vector<uint16_t> keys;
};

[[noreturn]] void fail(const call_params& p, const char* what)
{
    std::fprintf(stderr,
                 "line editor differs from the model: %s\n"
                 "  viewport %d,%d-%d,%d field at %d,%d width %d attr %02x\n"
                 "  insert %d upper %d numeric %d pos %d initial \"%s\"\n  keys:",
                 what, p.left, p.top, p.right, p.bottom, p.col, p.row, p.width, p.attr, p.insert,
                 p.upper, p.numeric, p.pos, p.initial.c_str());
    for (uint16_t k : p.keys) std::fprintf(stderr, " %04x", k);
    std::fprintf(stderr, "\n");
    std::abort();
}

int16_t pick_mode(FuzzedDataProvider& in)
{
    // Mostly 0 and 1; now and then another value, which also means "on".
    uint8_t v = in.ConsumeIntegral<uint8_t>();
    if (v < 112) return 0;
    if (v < 224) return 1;
    return static_cast<int16_t>(v - 222);
}

// Draws one call, or returns false when the input is used up.
bool draw_call(FuzzedDataProvider& in, const std::string& last_text, call_params& p)
{
    if (in.remaining_bytes() < 4) return false;
    p.left = in.ConsumeIntegralInRange(1, con_cols);
    p.right = in.ConsumeIntegralInRange(p.left, con_cols);
    p.top = in.ConsumeIntegralInRange(1, con_rows);
    p.bottom = in.ConsumeIntegralInRange(p.top, con_rows);
    int vw = p.right - p.left + 1;
    int vh = p.bottom - p.top + 1;
    p.width = in.ConsumeIntegralInRange(1, vw);
    p.col = in.ConsumeIntegralInRange(1, vw - p.width + 1);
    p.row = in.ConsumeIntegralInRange(1, vh);
    // A character written on the viewport's last cell scrolls it; a field
    // never lies there.
    if (p.row == vh && p.col + p.width - 1 == vw) {
        if (vh > 1)
            --p.row;
        else if (p.width > 1)
            --p.width;
        else if (p.col > 1)
            --p.col;
        else
            return false;
    }
    p.attr = in.ConsumeIntegral<uint8_t>();
    p.insert = pick_mode(in);
    p.upper = pick_mode(in);
    p.numeric = in.ConsumeIntegral<uint8_t>() < 64 ? 1 : 0;
    // Keep the index the last call left, or set one of any value.
    p.pos = in.ConsumeBool() ? static_cast<int>(edit_pos) : in.ConsumeIntegral<int16_t>();
    if (in.ConsumeBool()) {
        p.initial = last_text;
    } else {
        std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 100);
        p.initial.clear();
        for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
            p.initial.push_back(static_cast<char>(32 + in.ConsumeIntegral<uint8_t>() % 224));
    }
    std::size_t nkeys = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    p.keys.clear();
    for (std::size_t i = 0; i < nkeys && in.remaining_bytes() > 0; ++i) {
        uint8_t sel = in.ConsumeIntegral<uint8_t>();
        if (sel < 96)
            p.keys.push_back(interesting_keys[sel % std::size(interesting_keys)]);
        else if (sel < 224)
            p.keys.push_back(static_cast<uint16_t>(0x1000 | (32 + sel % 95)));  // printable
        else
            p.keys.push_back(in.ConsumeIntegral<uint16_t>());
    }
    return true;
}

// Runs one call and returns the buffer it left.
std::string run_call(call_params& p)
{
    edit_model m = model_edit(p.initial, p.width, p.insert, p.upper, p.numeric, p.pos, p.keys);
    if (!m.ended) {
        p.keys.push_back(0x1C0D);  // Enter ends what the keys left open
        m = model_edit(p.initial, p.width, p.insert, p.upper, p.numeric, p.pos, p.keys);
    }
    p.keys.resize(m.keys_read);

    // Exactly the buffer the caller promises: width + 1 bytes or the
    // initial text, whichever is longer, so a write past it is caught.
    std::size_t size = std::max(p.initial.size(), static_cast<std::size_t>(p.width)) + 1;
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memcpy(buffer.get(), p.initial.c_str(), p.initial.size() + 1);

    con_set_viewport(p.left, p.top, p.right, p.bottom);
    con_set_attr(p.attr);
    con_goto(p.col, p.row);
    std::vector<uint8_t> before(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes);
    for (uint16_t k : p.keys) con_memory_push_key(k);
    edit_insert = static_cast<int16_t>(p.insert);
    edit_upper = static_cast<int16_t>(p.upper);
    edit_numeric = static_cast<int16_t>(p.numeric);
    edit_pos = static_cast<int16_t>(p.pos);

    uint16_t result = 0;
    try {
        result = edit_field(buffer.get(), static_cast<int16_t>(p.width));
    } catch (const fuzz_keys_exhausted&) {
        fail(p, "the editor read more keys than the model");
    } catch (const fuzz_program_ended&) {
        fail(p, "the editor ended the program");
    }

    if (con_memory_keys_left() != 0) fail(p, "the editor ended before the model");
    if (result != m.result) {
        std::fprintf(stderr, "result %04x, model %04x\n", result, m.result);
        fail(p, "result");
    }
    std::string expected = cut_trailing_blanks(m.cells);
    if (std::strlen(buffer.get()) > static_cast<std::size_t>(p.width) || expected != buffer.get()) {
        std::fprintf(stderr, "buffer \"%s\", model \"%s\"\n", buffer.get(), expected.c_str());
        fail(p, "buffer");
    }
    if (edit_pos != m.pos) {
        std::fprintf(stderr, "edit_pos %d, model %d\n", edit_pos, m.pos);
        fail(p, "edit_pos");
    }
    if (edit_insert != m.insert) {
        std::fprintf(stderr, "edit_insert %d, model %d\n", edit_insert, m.insert);
        fail(p, "edit_insert");
    }
    if (edit_upper != p.upper || edit_numeric != p.numeric) fail(p, "the editor changed a mode it does not own");

    // The field's cells show the model's field; every other cell is as it was.
    int field_col = p.left + p.col - 1;
    int field_row = p.top + p.row - 1;
    for (int row = 1; row <= con_rows; ++row) {
        for (int col = 1; col <= con_cols; ++col) {
            con_cell cell = con_cell_at(col, row);
            std::size_t at = static_cast<std::size_t>(((row - 1) * con_cols + col - 1) * 2);
            uint8_t want_ch = before[at];
            uint8_t want_attr = before[at + 1];
            if (row == field_row && col >= field_col && col < field_col + p.width) {
                want_ch = static_cast<uint8_t>(m.cells[static_cast<std::size_t>(col - field_col)]);
                want_attr = static_cast<uint8_t>(p.attr);
            }
            if (cell.ch != want_ch || cell.attr != want_attr) {
                std::fprintf(stderr, "cell %d,%d is %02x/%02x, expected %02x/%02x\n", col, row,
                             cell.ch, cell.attr, want_ch, want_attr);
                fail(p, "screen");
            }
        }
    }
    if (con_cursor_col() != p.col || con_cursor_row() != p.row || con_cursor_hidden())
        fail(p, "the cursor is not shown on the field's first cell");
    return buffer.get();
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
    con_memory_start();
    // A screen of random cells, so that a stray write shows.
    std::vector<uint8_t> screen = in.ConsumeBytes<uint8_t>(64);
    std::vector<uint8_t> cells(con_screen_bytes);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = screen.empty() ? static_cast<uint8_t>(i * 7) : static_cast<uint8_t>(screen[i % screen.size()] + i / screen.size());
    con_restore_rect(1, 1, con_cols, con_rows, cells.data());

    edit_pos = 0;
    std::string last_text;
    call_params p;
    for (int call = 0; call < 8 && draw_call(in, last_text, p); ++call) {
        last_text = run_call(p);
    }
    return 0;
}
