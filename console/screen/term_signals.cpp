// Signals and the way back. Whatever way the process ends (a signal whose
// default action ends it, a crash, a stack overflow), the terminal gets
// its modes back and a visible cursor first: the handlers write the
// strings copied at start as they are, since nothing else is safe there.
// SIGWINCH, SIGTSTP and SIGCONT only leave a note in the state record and
// wake the key wait through the self-pipe; the display takes them there.

#include "term_internal.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

namespace {

// Signals whose default action ends the process: each gives the terminal
// back first. The real-time ones, SIGRTMIN to SIGRTMAX, are known only at
// run time and come on top of these.
const int ending_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
    // crashes
    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS,
};
const int event_signals[] = {SIGWINCH, SIGTSTP, SIGCONT};

template <class F>
void for_each_ending_signal(F f)
{
    for (int sig : ending_signals) f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

// How long the way back may take: a terminal that stops reading (a stalled
// link, a pty nobody reads) must not keep an ending process alive.
constexpr unsigned restore_time_limit_s = 1;

void on_restore_alarm(int) { term_st.restore_timed_out = 1; }

// Async-signal-safe: the terminal back to the modes it had, normal
// attributes, visible cursor, normal screen; nothing when the program
// does not hold it (it was given back on a suspension, and the shell has
// it now). The write is cut by an alarm after the time limit, which only
// this handler's own SIGALRM may interrupt: whatever is not out by then is
// given up.
void restore_terminal_now()
{
    if (!term_st.held) return;
    term_st.held = 0;
    term_st.mouse_shown = 0;  // the restore string turns it off
    term_st.restore_timed_out = 0;
    struct sigaction alarm_action {}, old_alarm {};
    alarm_action.sa_handler = on_restore_alarm;
    sigfillset(&alarm_action.sa_mask);
    alarm_action.sa_flags = 0;  // no restart: the write comes back with EINTR
    sigaction(SIGALRM, &alarm_action, &old_alarm);
    sigset_t alarm_only, mask_before;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    alarm(restore_time_limit_s);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &mask_before);

    const char* bytes = term_st.restore.data();
    const std::size_t length = term_st.restore.size();
    std::size_t done = 0;
    while (done < length && !term_st.restore_timed_out) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, length - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Nothing can be reported from here: whatever the modes, the process
    // ends or stops next. TCSANOW never waits for the output to drain.
    while (!term_st.restore_timed_out && tcsetattr(STDIN_FILENO, TCSANOW, &term_st.saved_modes) != 0 &&
           errno == EINTR) {
    }

    alarm(0);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGALRM, &old_alarm, nullptr);
}

void wake_key_wait()
{
    const char b = 1;
    ssize_t n = write(term_st.wake[1], &b, 1);
    (void)n;  // a full pipe has woken the wait already
}

void on_ending_signal(int sig)
{
    // SA_RESETHAND has put the default action back; raised again it takes
    // effect once this handler returns, so the process ends by this very
    // signal (a crash returns to the faulting instruction and ends there).
    restore_terminal_now();
    term_give_foreground();
    raise(sig);
}

void on_event_signal(int sig)
{
    const int saved_errno = errno;
    if (sig == SIGWINCH) {
        term_st.resize_pending = 1;
    } else if (sig == SIGTSTP) {
        if (term_st.held) term_st.screen_left = 1;
        restore_terminal_now();
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        struct sigaction mine {};
        sigaction(SIGTSTP, &dfl, &mine);
        sigset_t tstp;
        sigemptyset(&tstp);
        sigaddset(&tstp, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
        raise(SIGTSTP);  // stops here until SIGCONT
        sigaction(SIGTSTP, &mine, nullptr);
        term_st.resume_pending = 1;
    } else {
        term_st.resume_pending = 1;
    }
    wake_key_wait();
    errno = saved_errno;
}

}  // namespace

// Only before the handlers are installed: a handler reads the string as
// it stands.
void term_add_restore_string(const std::string& s) { term_st.restore += s; }

// Async-signal-safe: sets the terminal's modes; a signal that arrives
// meanwhile does not keep them from being set.
bool term_set_modes(const struct termios& modes)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0)
        if (errno != EINTR) return false;
    return true;
}

void term_give_foreground()
{
    const pid_t group = term_st.parent_group;
    if (group <= 0) return;
    term_st.parent_group = 0;
    // From a group that is no longer the foreground the driver would stop
    // the program with SIGTTOU.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(STDIN_FILENO, group);
    setpgid(0, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void term_save_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, nullptr, &term_st.old_actions[sig]);
    });
    for (int sig : event_signals) sigaction(sig, nullptr, &term_st.old_actions[sig]);
}

// False, with nothing installed, when the handlers' own stack cannot be
// set up: without it a stack overflow would end the process with the
// terminal still raw.
bool term_install_handlers()
{
    stack_t ss {};
    ss.ss_sp = term_st.alt_stack;
    ss.ss_size = sizeof term_st.alt_stack;
    if (sigaltstack(&ss, nullptr) != 0) return false;

    struct sigaction sa {};
    // Nothing else runs meanwhile: a second ending signal waits until this
    // one's handler has given the terminal back.
    sigfillset(&sa.sa_mask);
    sa.sa_handler = on_ending_signal;
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    // A signal the program was started to ignore (nohup, a job without job
    // control) stays ignored.
    for_each_ending_signal([&sa](int sig) {
        if (sig < NSIG && term_st.old_actions[sig].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    });

    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_event_signal;
    for (int s : event_signals) sigaddset(&sa.sa_mask, s);
    for (int sig : event_signals) {
        // Not SIGTSTP: a write of an update waiting for a full terminal
        // would be restarted after the resume and put the program's
        // screen on the shell's before the program's own comes back.
        // Cut short, it lets term_flush_output see the suspension and
        // drop the rest.
        sa.sa_flags = sig == SIGTSTP ? 0 : SA_RESTART;
        if (term_st.old_actions[sig].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
    return true;
}

void term_remove_handlers()
{
    for_each_ending_signal([](int sig) {
        if (sig < NSIG) sigaction(sig, &term_st.old_actions[sig], nullptr);
    });
    for (int sig : event_signals) sigaction(sig, &term_st.old_actions[sig], nullptr);
}
