// A test program for the terminal backend: every glyph, the attribute
// grid, and the code of each key it reads, until q. The layout is what
// the tmux tests read back:
//   row 1        "termdemo pid <pid>"
//   rows 3-10    codes 0x00-0xFF, 32 a row from column 1, attribute 0x07
//   rows 3-10    columns 41-56: foreground 0-15 across, background 0-7
//                down, the foreground's hex digit in attribute bg<<4|fg
//   row 11       columns 41-48: 'B' with the blink bit, backgrounds 0-7,
//                foreground 15
//   row 13       whether the error stream is the console's terminal
//   row 15       "key #<n>: <code in hex>" of the last key read
//   row 16       the cursor's state
//   row 17       with TERMDEMO_HASH set, "keys hash: <hex>", FNV-1a over
//                the codes read so far, low byte first, so that a test
//                sees every key of a burst in order
//   row 18       "busy <n>" while b keeps it busy
//   row 19       "mouse #<n>: <action> <button> <col>,<row> <modifiers>
//                <D for a double click>" of the last mouse event
// Keys: q ends with a blank screen (status 0); x ends leaving two lines of
// text (status 3); h hides or shows the cursor; b keeps it busy for 5 s,
// drawing without reading a key, as a long listing does; f floods the
// terminal with 400 screens. TERMDEMO_BUSY_MS: how long it works on each
// key before it asks for the next.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "console/con.h"
#include "console/con_backend.h"
#include "console/con_term.h"
#include "console/dos.h"

namespace {

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void busy_for(long long ms)
{
    struct timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Draws for 5 s without asking for a key.
void keep_busy()
{
    const long long end = now_ms() + 5000;
    for (int n = 0; now_ms() < end; ++n) {
        con_goto(1, 18);
        con_printf("busy %d", n);
        con_present();
        busy_for(10);
    }
    con_goto(1, 18);
    con_write("done          ");
}

// Whole screens, each different from the last, for a terminal to read.
void flood()
{
    uint8_t row[80 * 2];
    for (int n = 0; n < 400; ++n) {
        for (int c = 0; c < 80; ++c) {
            row[c * 2] = static_cast<uint8_t>('A' + (n + c) % 26);
            row[c * 2 + 1] = static_cast<uint8_t>(n % 2 ? 0x1F : 0x70);
        }
        for (int r = 1; r <= 25; ++r) con_restore_rect(1, r, 80, r, row);
        con_present();
    }
}

void show_cursor_state()
{
    con_goto(1, 16);
    con_printf("cursor: %s", con_cursor_hidden() ? "hidden" : "shown ");
}

int termdemo_main(int, char**)
{
    con_set_attr(0x07);
    con_clear();
    con_printf("termdemo pid %d", static_cast<int>(getpid()));

    uint8_t glyphs[32 * 8 * 2];
    for (int code = 0; code < 256; ++code) {
        glyphs[code * 2] = static_cast<uint8_t>(code);
        glyphs[code * 2 + 1] = 0x07;
    }
    con_restore_rect(1, 3, 32, 10, glyphs);

    const char hex[] = "0123456789ABCDEF";
    uint8_t grid[16 * 2];
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            grid[fg * 2] = static_cast<uint8_t>(hex[fg]);
            grid[fg * 2 + 1] = static_cast<uint8_t>(bg << 4 | fg);
        }
        con_restore_rect(41, 3 + bg, 56, 3 + bg, grid);
    }
    for (int bg = 0; bg < 8; ++bg) {
        const uint8_t cell[2] = {'B', static_cast<uint8_t>(0x80 | bg << 4 | 0x0F)};
        con_restore_rect(41 + bg, 11, 41 + bg, 11, cell);
    }
    con_goto(1, 13);
    con_printf("stderr: %s", con_term_owns_stderr() ? "console" : "elsewhere");
    con_goto(1, 15);
    con_write("key #0: ----");
    show_cursor_state();
    con_goto(13, 15);

    const char* busy_value = std::getenv("TERMDEMO_BUSY_MS");
    const long long busy_ms = busy_value ? std::atoll(busy_value) : 0;
    const bool show_hash = std::getenv("TERMDEMO_HASH") != nullptr;
    uint32_t hash = 2166136261u;
    for (int n = 1;; ++n) {
        const uint16_t key = con_read_key_code();
        for (int shift : {0, 8}) hash = (hash ^ ((key >> shift) & 0xFF)) * 16777619u;
        if (show_hash) {
            con_goto(1, 17);
            con_printf("keys hash: %08X", static_cast<unsigned>(hash));
        }
        if (key == 0x3062) keep_busy();  // b
        if (key == 0x2166) flood();      // f
        if (busy_ms > 0) busy_for(busy_ms);
        if (key == 0x2368) {  // h
            uint8_t start, end;
            con_get_cursor_shape(start, end);
            con_set_cursor_shape(static_cast<uint8_t>(start ^ 0x20), end);
            show_cursor_state();
        }
        con_goto(1, 15);
        con_printf("key #%d: %04X", n, key);
        if (key == con_key_mouse) {
            static const char* const actions[] = {"none", "press", "release", "up", "down"};
            con_mouse m;
            con_mouse_event(m);
            con_goto(1, 19);
            con_printf("mouse #%d: %s %d %d,%d %d %c      ", n, actions[static_cast<int>(m.action)], m.button, m.col,
                       m.row, m.modifiers, m.double_click ? 'D' : '-');
        }
        if (key == 0x1071) {  // q
            con_clear();
            return 0;
        }
        if (key == 0x2D78) {  // x
            con_clear();
            con_write("termdemo left this line\r\n\r\n  and this one");
            return 3;
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return dos_start(argc, argv, termdemo_main); }
