// Key input and the wait for it. Standard input is read in raw mode and
// its bytes go through the key decoder, which tells Esc apart from the
// start of a longer key by ESCDELAY; the decoder's deadline bounds every
// wait. The wait also watches the self-pipe the signal handlers write to,
// so a resize or a resume is drawn while the program waits for a key.

#include "term_internal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "console/key_decoder.h"

namespace {

constexpr uint16_t key_ctrl_c = 0x2E03;
constexpr uint16_t key_ctrl_z = 0x2C1A;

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

void queue_key(uint16_t key)
{
    if (term_st.queue_count == term_key_queue_size) return;
    term_st.queue[(term_st.queue_head + term_st.queue_count) % term_key_queue_size] = key;
    ++term_st.queue_count;
}

// Hands every key complete at now to on_key.
void take_keys(long long now, void (*on_key)(uint16_t))
{
    while (uint16_t key = key_decoder_take(term_st.keys, now)) on_key(key);
}

// Reads what the terminal has sent into the key decoder, as bytes that
// arrived together, and hands every complete key to on_key. A terminal
// that has gone ends the program.
void read_terminal_keys(void (*on_key)(uint16_t))
{
    unsigned char buf[64];
    ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) terminal_gone();
    if (got <= 0) return;
    const long long now = now_ms();
    key_decoder_feed(term_st.keys, buf, static_cast<int>(got), now);
    take_keys(now, on_key);
}

// The next key the terminal sends; repaints on resize and resume while it
// waits. Bytes that may still become a longer key wait until the decoder's
// deadline; only a wait that runs out settles them.
uint16_t next_key()
{
    for (;;) {
        if (term_st.queue_count > 0) {
            uint16_t key = term_st.queue[term_st.queue_head];
            term_st.queue_head = (term_st.queue_head + 1) % term_key_queue_size;
            --term_st.queue_count;
            return key;
        }
        int timeout = -1;
        const long long deadline = key_decoder_deadline(term_st.keys);
        if (deadline >= 0) {
            const long long now = now_ms();
            if (now >= deadline) {
                take_keys(now, queue_key);
                continue;
            }
            timeout = static_cast<int>(deadline - now);
        }
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {term_st.wake[0], POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) terminal_gone();
        if (n < 0 || (fds[1].revents & POLLIN) || term_st.resize_pending || term_st.resume_pending) term_present();
        if (n <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_terminal_keys(queue_key);
    }
}

// Raw mode keeps the terminal from turning Ctrl-C and Ctrl-Z into
// signals: they are raised here so that they act as they do in a shell.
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

}  // namespace

// Until something happens to the terminal (a resize, a resume); keys
// typed meanwhile are dropped, since the user cannot see what they would
// do, all but Ctrl-C and Ctrl-Z.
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
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            auto act = [](uint16_t key) { acted_as_signal(key); };
            read_terminal_keys(act);
            take_keys(key_decoder_deadline(term_st.keys), act);
        }
        if (fds[1].revents & POLLIN) return;
    }
}

uint16_t term_read_key()
{
    for (;;) {
        const uint16_t key = next_key();
        if (acted_as_signal(key)) {
            term_present();
            continue;
        }
        if (term_too_small()) continue;  // typed before the terminal shrank: not seen
        return key;
    }
}
