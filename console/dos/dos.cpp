// Start-up and end of a program on this platform.

#include "console/dos.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/con_backend.h"
#include "console/con_term.h"
#include "console/fs.h"
#include "console/visible_text.h"

namespace {

dos_exit_hook_fn exit_hook = nullptr;

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void ignore_signal(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// A start-up failure on standard error. The message may carry the
// environment's values and the program's name comes from the command
// line: both are shown so that they cannot act on the terminal.
void report(const std::string& program, const char* message)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), con_visible_text(message).c_str());
}

// The answer to "--help" or "--version": status 1 unless all of it
// reached standard output.
int answer(const char* text)
{
    bool written = std::fputs(text, stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? 0 : 1;
}

// The disk services' reports: on the console while it owns the terminal
// that is the error stream (its lines would otherwise land in the middle
// of the screen), else on standard error.
void report_disk_error(const char* line)
{
    if (con_term_owns_stderr()) {
        con_write_stderr_text(line);
    } else {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void dos_set_exit_hook(dos_exit_hook_fn hook) { exit_hook = hook; }

void dos_exit(int status)
{
    if (exit_hook) {
        exit_hook(status);
        std::abort();  // the hook must not return
    }
    // As the C runtime does at exit: every stream flushed and closed. The
    // terminal comes back in exit(), through the hook the terminal backend
    // registered, as it does for an exit() from anywhere else.
    fs_flush_all();
    fs_close_all();
    std::exit(status);
}

int dos_start(int argc, char** argv, dos_entry_fn entry)
{
    // A write into a pipe that has no reader or past the file size limit
    // then fails with an error that the program reports, as on a full
    // disk, instead of ending it.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);

    const std::string program = con_visible_text(argc > 0 && argv[0] ? base_name(argv[0]) : "program");
    fs_set_report_sink(report_disk_error);
    char message[512];
    if (!fs_init_from_env(message, sizeof message)) {
        report(program, message);
        return 2;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        report(program, "needs a terminal: standard input and output must both be a terminal");
        return 2;
    }

    // Argument 0 is the program's own DOS full path when its executable
    // lies inside a mapped drive, else its host path as given.
    static char dos_argv0[PATH_MAX];
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    char host_exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", host_exe, sizeof host_exe - 1);
    if (n > 0 && argc > 0) {
        host_exe[n] = '\0';
        if (fs_dos_path_of_host(host_exe, dos_argv0, sizeof dos_argv0)) args[0] = dos_argv0;
    }

    if (!con_term_start(message, sizeof message)) {
        report(program, message);
        return 2;
    }
    int status = entry(argc, args.data());
    dos_exit(status);
}

int dos_start(int argc, char** argv, dos_entry_fn entry, const dos_program_about& about)
{
    if (argc > 1 && argv[1]) {
        if (std::strcmp(argv[1], "--help") == 0) return answer(about.usage);
        if (std::strcmp(argv[1], "--version") == 0) return answer(about.version);
    }
    return dos_start(argc, argv, entry);
}
