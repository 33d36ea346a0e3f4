// Fuzzes the window stack with random sequences of open, close, raise,
// move, close-all, frame-character changes and text written into the top
// window, on a screen of random cells. A model kept here holds the screen
// beneath the stack and each window's own image; after every step the
// screen must be that background with the images laid on it in stack order,
// the stack's links must match the model's order, and the console state
// must be the top window's (viewport, attribute, the cursor the stack gives
// back) or, once the stack is empty, the state from before it filled. A
// newly opened window must show the frame, title and footer as the drawing
// rules place them; an open with no memory for its window must end the
// program after its message and a key, leaving the stack as it was. Any
// difference aborts with the step that showed it.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "textwin.h"
#include "fuzz_support.h"

namespace {


const uint8_t default_frame_chars[6] = {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};

struct model_window {
    text_window* w;
    int framed;
    int top, left, bottom, right;
    uint8_t text_attr;
    std::vector<uint8_t> image;  // the window's own cells, row by row
    int rec_col, rec_row;        // the cursor its record keeps
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

struct model_state {
    std::vector<model_window> stack;  // bottom first
    std::vector<uint8_t> background;  // the screen beneath the stack
    con_state before{};               // console state when the stack filled
    int cur_col = 1, cur_row = 1;     // the top window's live cursor
    uint8_t cur_attr = 7;             // the current attribute while a window is on top
    uint8_t frame_chars[6];
};

model_state model;
std::string step_text;  // the step under way, for the failure message

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "window stack differs from the model after %s: %s\n", step_text.c_str(), what);
    std::fprintf(stderr, "  stack (bottom first):");
    for (const auto& m : model.stack)
        std::fprintf(stderr, " [%p framed %d rows %d-%d cols %d-%d]", static_cast<void*>(m.w), m.framed,
                     m.top, m.bottom, m.left, m.right);
    std::fprintf(stderr, "\n");
    std::abort();
}

std::vector<uint8_t> screen_now()
{
    return std::vector<uint8_t>(con_screen_bytes_ptr(), con_screen_bytes_ptr() + con_screen_bytes);
}

std::vector<uint8_t> capture(int left, int top, int right, int bottom)
{
    std::vector<uint8_t> out(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1) * 2));
    con_save_rect(left, top, right, bottom, out.data());
    return out;
}

// The image a window opens with: frame, title and footer in frame_attr for
// a framed window, and the interior blank in text_attr.
std::vector<uint8_t> opening_image(int framed, int top, int bottom, int left, int right, int text_attr,
                                   int frame_attr, const std::string& title, const std::string& footer)
{
    int w = right - left + 1;
    int h = bottom - top + 1;
    auto ta = static_cast<uint8_t>(text_attr);
    auto fa = static_cast<uint8_t>(frame_attr);
    std::vector<uint8_t> img(static_cast<std::size_t>(w * h * 2));
    auto put = [&](int col, int row, uint8_t ch, uint8_t attr) {
        std::size_t at = static_cast<std::size_t>((row * w + col) * 2);
        img[at] = ch;
        img[at + 1] = attr;
    };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) put(c, r, ' ', ta);
    if ((framed & 1) == 0) return img;
    const uint8_t* fc = model.frame_chars;
    auto edge_row = [&](int row, const std::string& text, uint8_t first, uint8_t last) {
        std::vector<uint8_t> chars(static_cast<std::size_t>(w), fc[4]);
        std::size_t len = std::min(text.size(), static_cast<std::size_t>(w));
        std::size_t off = (static_cast<std::size_t>(w) - len) / 2;
        for (std::size_t i = 0; i < len; ++i) chars[off + i] = static_cast<uint8_t>(text[i]);
        chars.front() = first;
        chars.back() = last;
        for (int c = 0; c < w; ++c) put(c, row, chars[static_cast<std::size_t>(c)], fa);
    };
    edge_row(0, title, fc[0], fc[1]);
    edge_row(h - 1, footer, fc[2], fc[3]);
    for (int r = 1; r < h - 1; ++r) {
        put(0, r, fc[5], fa);
        put(w - 1, r, fc[5], fa);
    }
    return img;
}

void check_screen()
{
    std::vector<uint8_t> want = model.background;
    for (const auto& m : model.stack)
        for (int r = 0; r < m.height(); ++r)
            std::memcpy(&want[static_cast<std::size_t>(((m.top + r - 1) * con_cols + m.left - 1) * 2)],
                        &m.image[static_cast<std::size_t>(r * m.width() * 2)],
                        static_cast<std::size_t>(m.width() * 2));
    std::vector<uint8_t> got = screen_now();
    for (std::size_t i = 0; i < want.size(); i += 2) {
        if (got[i] != want[i] || got[i + 1] != want[i + 1]) {
            int col = static_cast<int>(i / 2) % con_cols + 1;
            int row = static_cast<int>(i / 2) / con_cols + 1;
            std::fprintf(stderr, "cell %d,%d is %02x/%02x, expected %02x/%02x\n", col, row, got[i],
                         got[i + 1], want[i], want[i + 1]);
            fail("screen");
        }
    }
}

void check_links()
{
    text_window* w = win_top;
    text_window* above = nullptr;
    for (auto it = model.stack.rbegin(); it != model.stack.rend(); ++it) {
        if (w != it->w) fail("win_top and the below links do not follow the stack order");
        if (w->above != above) fail("an above link does not match the stack order");
        above = w;
        w = w->below;
    }
    if (w != nullptr) fail("the bottom window has a window below it");
}

bool same_state(const con_state& a, const con_state& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           a.attr == b.attr && a.cursor_col == b.cursor_col && a.cursor_row == b.cursor_row;
}

void check_state()
{
    con_state s;
    con_get_state(s);
    if (model.stack.empty()) {
        if (!same_state(s, model.before))
            fail("the console state from before the first window is not back");
        return;
    }
    const model_window& t = model.stack.back();
    int inset = t.framed & 1;
    if (s.left != t.left + inset || s.top != t.top + inset || s.right != t.right - inset ||
        s.bottom != t.bottom - inset)
        fail("the viewport is not the top window's interior");
    if (s.attr != model.cur_attr) {
        std::fprintf(stderr, "attribute %02x, expected %02x\n", s.attr, model.cur_attr);
        fail("attribute");
    }
    if (s.cursor_col != model.cur_col || s.cursor_row != model.cur_row) {
        std::fprintf(stderr, "cursor %d,%d, expected %d,%d\n", s.cursor_col, s.cursor_row, model.cur_col,
                     model.cur_row);
        fail("cursor");
    }
}

void check_all()
{
    check_screen();
    check_links();
    check_state();
}

// The top window becomes current with the cursor its record keeps.
void model_make_current()
{
    if (model.stack.empty()) return;
    model.cur_col = model.stack.back().rec_col;
    model.cur_row = model.stack.back().rec_row;
    model.cur_attr = model.stack.back().text_attr;
}

// Index of w on the stack, or -1.
int model_find(const text_window* w)
{
    for (std::size_t i = 0; i < model.stack.size(); ++i)
        if (model.stack[i].w == w) return static_cast<int>(i);
    return -1;
}

// Raise as the stack does it: the top's live cursor goes into its record
// when another window comes over it.
void model_raise(int index)
{
    if (model.stack.empty()) return;
    if (index != static_cast<int>(model.stack.size()) - 1) {
        model.stack.back().rec_col = model.cur_col;
        model.stack.back().rec_row = model.cur_row;
        if (index >= 0) {
            model_window m = model.stack[static_cast<std::size_t>(index)];
            model.stack.erase(model.stack.begin() + index);
            model.stack.push_back(m);
        }
    }
    model_make_current();
}

std::string draw_text(FuzzedDataProvider& in, std::size_t max)
{
    std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, max);
    std::string s;
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        auto b = in.ConsumeIntegral<uint8_t>();
        s.push_back(static_cast<char>(b == 0 ? 'x' : b));
    }
    return s;
}

int draw_attr(FuzzedDataProvider& in)
{
    // The low byte is the attribute; now and then the high byte carries bits.
    int attr = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeIntegral<uint8_t>() >= 240) attr |= in.ConsumeIntegral<uint8_t>() << 8;
    return attr;
}

// A window reference for close, raise and move: one on the stack, none, or
// a record that is not on the stack.
text_window* draw_window(FuzzedDataProvider& in, text_window& stray)
{
    uint8_t sel = in.ConsumeIntegral<uint8_t>();
    if (sel < 16) return nullptr;
    if (sel < 32 || model.stack.empty()) {
        stray = model.stack.empty() ? text_window{} : *model.stack[sel % model.stack.size()].w;
        stray.below = stray.above = nullptr;
        return &stray;
    }
    return model.stack[sel % model.stack.size()].w;
}

void step_open(FuzzedDataProvider& in)
{
    int framed = in.ConsumeBool() ? 1 : 0;
    int min_size = framed ? 3 : 1;
    int top = in.ConsumeIntegralInRange(1, con_rows - min_size + 1);
    int bottom = in.ConsumeIntegralInRange(top + min_size - 1, con_rows);
    int left = in.ConsumeIntegralInRange(1, con_cols - min_size + 1);
    int right = in.ConsumeIntegralInRange(left + min_size - 1, con_cols);
    // Now and then one corner off the screen: nothing may happen at all.
    bool off_screen = false;
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: top = in.ConsumeIntegralInRange(-30, 0); off_screen = true; break;
    case 1: bottom = in.ConsumeIntegralInRange(26, 40); off_screen = true; break;
    case 2: left = in.ConsumeIntegralInRange(-30, 0); off_screen = true; break;
    case 3: right = in.ConsumeIntegralInRange(81, 120); off_screen = true; break;
    default: break;
    }
    int text_attr = draw_attr(in);
    int frame_attr = draw_attr(in);
    std::string title = draw_text(in, 90);
    std::string footer = draw_text(in, 90);
    step_text = "win_open(" + std::to_string(framed) + ", " + std::to_string(top) + ", " +
                std::to_string(bottom) + ", " + std::to_string(left) + ", " + std::to_string(right) +
                ") title of " + std::to_string(title.size()) + " footer of " + std::to_string(footer.size());

    con_state s_before;
    con_get_state(s_before);
    std::vector<uint8_t> screen_before = screen_now();
    text_window* w = win_open(framed, top, bottom, left, right, text_attr, frame_attr, title.c_str(),
                              footer.c_str());
    if (off_screen) {
        if (w != nullptr) fail("a window with a corner off the screen was opened");
        con_state s;
        con_get_state(s);
        if (screen_now() != screen_before || !same_state(s, s_before))
            fail("a refused open changed the screen or the console state");
        return;
    }
    if (w == nullptr) fail("win_open refused a window on the screen");
    if (model.stack.empty()) {
        model.background = screen_before;
        model.before = s_before;
    } else {
        model.stack.back().rec_col = model.cur_col;
        model.stack.back().rec_row = model.cur_row;
    }
    model_window m{w, framed, top, left, bottom, right, static_cast<uint8_t>(text_attr),
                   opening_image(framed, top, bottom, left, right, text_attr, frame_attr, title, footer),
                   1, 1};
    model.stack.push_back(m);
    model_make_current();
}

void step_close(FuzzedDataProvider& in, text_window& stray)
{
    text_window* w = draw_window(in, stray);
    int index = model_find(w);
    step_text = "win_close of window " + std::to_string(index) + (w == nullptr ? " (none)" : "");
    win_close(w);
    if (w == nullptr || model.stack.empty()) return;
    model_raise(index);
    if (index < 0) return;
    model.stack.pop_back();
    model_make_current();
}

void step_raise(FuzzedDataProvider& in, text_window& stray)
{
    text_window* w = draw_window(in, stray);
    if (w == nullptr) w = &stray;  // raise never takes none
    int index = model_find(w);
    step_text = "win_raise of window " + std::to_string(index);
    text_window* got = win_raise(w);
    model_raise(index);
    text_window* want = model.stack.empty() ? nullptr : model.stack.back().w;
    if (got != want) fail("win_raise returned another window than the top one");
}

void step_move(FuzzedDataProvider& in, text_window& stray)
{
    text_window* w = draw_window(in, stray);
    int index = model_find(w);
    int new_top = in.ConsumeIntegralInRange(1, con_rows);
    int new_left = in.ConsumeIntegralInRange(1, con_cols);
    step_text = "win_move of window " + std::to_string(index) + " to row " + std::to_string(new_top) +
                " column " + std::to_string(new_left);
    win_move(w, new_top, new_left);
    if (w == nullptr || model.stack.empty()) return;
    model_raise(index);
    if (index < 0) return;
    model_window& m = model.stack.back();
    int nb = new_top + (m.bottom - m.top);
    int nr = new_left + (m.right - m.left);
    if (nb > con_rows) {
        new_top -= nb - con_rows;
        nb = con_rows;
    }
    if (nr > con_cols) {
        new_left -= nr - con_cols;
        nr = con_cols;
    }
    m.top = new_top;
    m.left = new_left;
    m.bottom = nb;
    m.right = nr;
    model_make_current();
}

// Output into the top window, as a program writes it; the window's image
// is then what the screen shows at its place.
void step_write(FuzzedDataProvider& in)
{
    step_text = "writing into the top window";
    if (in.ConsumeBool()) {
        auto attr = in.ConsumeIntegral<uint8_t>();
        con_set_attr(attr);
        model.cur_attr = attr;
    }
    if (in.ConsumeBool()) con_goto(in.ConsumeIntegralInRange(1, 80), in.ConsumeIntegralInRange(1, 25));
    // At least one character, so the cursor moves on.
    std::string text = "w" + draw_text(in, 200);
    con_write(text.c_str());
    if (model.stack.empty()) {
        model.background = screen_now();
        con_get_state(model.before);
        return;
    }
    model.cur_col = con_cursor_col();
    model.cur_row = con_cursor_row();
    model_window& m = model.stack.back();
    m.image = capture(m.left, m.top, m.right, m.bottom);
}

void step_close_all()
{
    step_text = "win_close_all";
    win_close_all();
    model.stack.clear();
}

void step_frame_chars(FuzzedDataProvider& in)
{
    step_text = "win_set_frame_chars";
    uint8_t chars[6];
    for (uint8_t& c : chars) c = in.ConsumeIntegral<uint8_t>();
    win_set_frame_chars(chars);
    std::memcpy(model.frame_chars, chars, 6);
}

void* no_memory(std::size_t) { return nullptr; }

// An open that finds no memory for its window: the message at the cursor,
// a key awaited, the end of the program, and the stack as it was.
void step_open_without_memory(FuzzedDataProvider& in)
{
    if (win_scratch == nullptr) return;  // the first open of all takes another path
    step_text = "win_open with no memory for the window";
    int top = in.ConsumeIntegralInRange(1, con_rows - 2);
    int left = in.ConsumeIntegralInRange(1, con_cols - 2);
    con_memory_push_key(0x1C0D);
    win_alloc_fn saved = win_alloc;
    win_alloc = no_memory;
    bool ended = false;
    try {
        win_open(1, top, top + 2, left, left + 2, 7, 7, "", "");
    } catch (const fuzz_program_ended&) {
        ended = true;
    }
    win_alloc = saved;
    if (!ended) fail("an open with no memory did not end the program");
    if (con_memory_keys_left() != 0) fail("no key was awaited before the end");
    con_state s;
    con_get_state(s);
    static const char message[] = " Memory Error";
    if (s.right - s.left + 1 > 13) {  // the message and the cursor after it on one line
        for (int i = 0; i < 13; ++i)
            if (con_cell_at(s.left + i, s.top + s.cursor_row - 1).ch != static_cast<uint8_t>(message[i]))
                fail("no \" Memory Error\" on the cursor's line");
    }
    if (model.stack.empty()) {
        model.background = screen_now();
        model.before = s;
        return;
    }
    model.cur_col = s.cursor_col;
    model.cur_row = s.cursor_row;
    model_window& m = model.stack.back();
    m.image = capture(m.left, m.top, m.right, m.bottom);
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
    win_set_frame_chars(default_frame_chars);
    std::memcpy(model.frame_chars, default_frame_chars, 6);
    model.stack.clear();

    // A screen of random cells and a random console state to come back to.
    std::vector<uint8_t> seed = in.ConsumeBytes<uint8_t>(64);
    std::vector<uint8_t> cells(con_screen_bytes);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = seed.empty() ? static_cast<uint8_t>(i * 13) : static_cast<uint8_t>(seed[i % seed.size()] + i / seed.size());
    con_restore_rect(1, 1, con_cols, con_rows, cells.data());
    {
        int l = in.ConsumeIntegralInRange(1, con_cols), t = in.ConsumeIntegralInRange(1, con_rows);
        con_set_viewport(l, t, in.ConsumeIntegralInRange(l, con_cols), in.ConsumeIntegralInRange(t, con_rows));
        con_goto(in.ConsumeIntegralInRange(1, 80), in.ConsumeIntegralInRange(1, 25));
        con_set_attr(in.ConsumeIntegral<uint8_t>());
    }
    model.background = screen_now();
    con_get_state(model.before);
    text_window stray{};

    try {
        for (int steps = 0; steps < 80 && in.remaining_bytes() > 0; ++steps) {
            uint8_t op = in.ConsumeIntegral<uint8_t>();
            if (op < 80 && model.stack.size() < 16)
                step_open(in);
            else if (op < 120)
                step_close(in, stray);
            else if (op < 160)
                step_raise(in, stray);
            else if (op < 200)
                step_move(in, stray);
            else if (op < 245)
                step_write(in);
            else if (op < 250)
                step_frame_chars(in);
            else if (op < 253)
                step_open_without_memory(in);
            else
                step_close_all();
            check_all();
        }
        step_text = "closing every window at the end";
        win_close_all();
        model.stack.clear();
        check_all();
    } catch (const fuzz_program_ended&) {
        fail("the window stack ended the program");
    }
    return 0;
}
