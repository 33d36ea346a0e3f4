// Key input and the wait for it. Standard input is read in raw mode and
// its bytes go through the key reader (key_reader.h): everything waiting
// is read before an ESC is settled, and no more than the decoder has room
// for, so a burst of keys stays in the terminal's own buffer until the
// program takes it, whole and in order. The wait also watches the
// self-pipe the signal handlers write to, so a resize or a resume is
// drawn while the program waits for a key. Ctrl-C and Ctrl-Z never come
// here: the terminal's driver turns them into signals the moment they are
// typed (see start_modes in term_start.cpp).

#include "term_internal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "console/con_backend.h"
#include "console/key_decoder.h"
#include "console/key_reader.h"

namespace {

constexpr uint16_t key_ctrl_c = 0x2E03;
constexpr uint16_t key_ctrl_z = 0x2C1A;
constexpr uint16_t key_esc = 0x011B;
constexpr uint16_t key_q = 0x1071;
constexpr uint16_t key_shift_q = 0x1051;

// Standard input has gone (the terminal hung up): the program cannot go
// on. It ends as on a hangup, or, with hangups ignored, with a failure.
[[noreturn]] void terminal_gone()
{
    raise(SIGHUP);
    std::exit(EXIT_FAILURE);
}

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int read_waiting(unsigned char* bytes, int max)
{
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    int n;
    while ((n = poll(&in, 1, 0)) < 0)
        if (errno != EINTR) terminal_gone();
    if (n == 0 || !(in.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    const ssize_t got = read(STDIN_FILENO, bytes, static_cast<std::size_t>(max));
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) terminal_gone();
    return got > 0 ? static_cast<int>(got) : 0;
}

// Until bytes come or the time is up; a resize or a resume is drawn on
// the way.
void wait_drawing(int timeout_ms)
{
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {term_st.wake[0], POLLIN, 0}};
    const int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno != EINTR) terminal_gone();
    if (n < 0 || (fds[1].revents & POLLIN) || term_st.resize_pending || term_st.resume_pending) {
        term_present();
        term_mouse_sync();
    }
}

const key_source terminal_keys = {read_waiting, wait_drawing, now_ms};

// The terminal's driver raises Ctrl-C and Ctrl-Z itself; one that sends
// them as bytes all the same (a driver that did not take the program's
// modes) gets them raised here, so that they act as they do in a shell.
// True when the key was one of them.
bool acted_as_signal(uint16_t key)
{
    if (key == key_ctrl_c) {
        raise(SIGINT);
        return true;
    }
    if (key == key_ctrl_z) {
        raise(SIGTSTP);
        return true;
    }
    return false;
}

// At the notice, Esc and q are the keys a user tries first to get away:
// they end the program as Esc at its first window does, with status 0.
// The notice stands only where the program waits for a window or a key,
// never in the middle of a write, so the end leaves every file whole; the
// exit hook gives the terminal back.
void act_and_drop(uint16_t key)
{
    if (acted_as_signal(key)) return;
    if (key == key_esc || key == key_q || key == key_shift_q) std::exit(EXIT_SUCCESS);
}

}  // namespace

// Until something happens to the terminal (a resize, a resume); keys
// typed meanwhile are dropped, since the user cannot see what they would
// do, all but the ones that quit.
void term_wait_while_too_small()
{
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {term_st.wake[0], POLLIN, 0}};
    for (;;) {
        if (term_st.resize_pending || term_st.resume_pending) return;
        int n = poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n <= 0) continue;
        // Keys first: those typed before the resize belong to the small
        // terminal. Nothing is kept for later.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) key_reader_drain(term_st.keys, terminal_keys, act_and_drop);
        if (fds[1].revents & POLLIN) return;
    }
}

// Marked on before it is sent: a suspension while it goes out turns it
// off again and clears the mark, and the next wait sends it anew.
void term_mouse_sync()
{
    if (!term_st.mouse || !term_st.held || term_st.mouse_shown) return;
    term_st.mouse_shown = 1;
    term_st.out += term_mouse_on;
    term_flush_output();
}

uint16_t term_read_key()
{
    term_mouse_sync();
    for (;;) {
        const uint16_t key = key_reader_next(term_st.keys, terminal_keys);
        if (acted_as_signal(key)) {
            term_present();
            continue;
        }
        if (term_too_small()) continue;  // typed before the terminal shrank: not seen
        if (key == con_key_mouse) con_mouse_arrived(term_st.keys.mouse, term_st.keys.mouse_ms);
        return key;
    }
}
