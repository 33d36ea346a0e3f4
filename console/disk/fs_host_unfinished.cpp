// New files that are not whole yet and have a name: on a file system
// without unnamed files (FAT media, most FUSE and network file systems) a
// new file is written under a hidden name, and every way the program ends
// that can be caught takes that name away. The names are kept in a fixed
// table that a signal handler may read, and a handler of the ending
// signals, put before whatever handler was there (the terminal's), removes
// them and then lets that handler end the program as it would have.
//
// Relies on POSIX: sigaction, unlinkat (async-signal-safe).
#include "fs_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

struct unfinished_file {
    volatile sig_atomic_t used = 0;
    int dir_fd = -1;
    char name[72] = {};
};

constexpr int unfinished_slots = 32;
unfinished_file unfinished[unfinished_slots];

// The signals whose default action ends the process and that a handler can
// catch; crashes too, since a name left by one would stay.
const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGPWR, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction before[NSIG];
bool handlers_set = false;

void remove_unfinished_now()
{
    for (unfinished_file& u : unfinished)
        if (u.used) unlinkat(u.dir_fd, u.name, 0);
}

void on_ending_signal(int sig, siginfo_t* info, void* context)
{
    remove_unfinished_now();
    const struct sigaction& old = before[sig];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    // SA_RESETHAND has put the default action back: once this handler
    // returns, the signal ends the process as it would have.
    raise(sig);
}

void set_handlers()
{
    if (handlers_set) return;
    handlers_set = true;
    struct sigaction sa {};
    sigfillset(&sa.sa_mask);
    sa.sa_sigaction = on_ending_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    for (int sig : ending_signals) {
        if (sigaction(sig, nullptr, &before[sig]) != 0) continue;
        // A signal the program was started to ignore stays ignored.
        if (before[sig].sa_handler == SIG_IGN && !(before[sig].sa_flags & SA_SIGINFO)) continue;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int fs_unfinished_add(int dir_fd, const char* name)
{
    if (std::strlen(name) >= sizeof unfinished[0].name) return -1;
    set_handlers();
    for (int i = 0; i < unfinished_slots; ++i) {
        unfinished_file& u = unfinished[i];
        if (u.used) continue;
        u.dir_fd = dir_fd;
        std::strcpy(u.name, name);
        u.used = 1;  // last: a handler sees a whole entry or none
        return i;
    }
    return -1;
}

void fs_unfinished_drop(int slot)
{
    if (slot >= 0 && slot < unfinished_slots) unfinished[slot].used = 0;
}
