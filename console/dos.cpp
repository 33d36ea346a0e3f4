// Start-up and end of a program on this platform.

#include "console/dos.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/con_term.h"
#include "console/fs.h"

namespace {

dos_exit_hook_fn exit_hook = nullptr;
std::vector<dos_cleanup_fn> cleanups;  // run last registered first

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

void dos_set_exit_hook(dos_exit_hook_fn hook) { exit_hook = hook; }

void dos_at_exit(dos_cleanup_fn fn) { cleanups.push_back(fn); }

void dos_run_cleanups()
{
    while (!cleanups.empty()) {
        dos_cleanup_fn fn = cleanups.back();
        cleanups.pop_back();
        fn();
    }
}

void dos_exit(int status)
{
    if (exit_hook) {
        exit_hook(status);
        std::abort();  // the hook must not return
    }
    // As the C runtime does at exit: every stream flushed and closed.
    fs_flush_all();
    fs_close_all();
    dos_run_cleanups();
    std::exit(status);
}

int dos_start(int argc, char** argv, dos_entry_fn entry)
{
    const char* program = argc > 0 && argv[0] ? base_name(argv[0]) : "program";
    char message[512];
    if (!fs_init_from_env(message, sizeof message)) {
        std::fprintf(stderr, "%s: %s\n", program, message);
        return 2;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: needs a terminal: standard input and output must both be a terminal\n",
                     program);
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
        std::fprintf(stderr, "%s: %s\n", program, message);
        return 2;
    }
    dos_at_exit(con_term_stop);
    int status = entry(argc, args.data());
    dos_exit(status);
}
