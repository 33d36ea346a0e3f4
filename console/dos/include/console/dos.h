// The program's life on this platform: start-up (drives, terminal,
// argument 0), the end of the program from anywhere, and the hooks that
// tests use to catch that end.
#pragma once

using dos_entry_fn = int (*)(int argc, char** argv);

// Ignores SIGPIPE and SIGXFSZ (a write into a pipe without a reader or
// past the file size limit fails instead), sets up the disk services from
// the environment, checks that standard input and output are a terminal,
// starts the terminal console, gives the entry its own DOS path as
// argument 0, runs it and ends with its status. A start-up failure is
// reported on standard error with its control bytes shown as escapes, and
// gives status 2.
int dos_start(int argc, char** argv, dos_entry_fn entry);

// What a program answers when its first argument is exactly "--help" or
// "--version": the text goes to standard output as it stands.
struct dos_program_about {
    const char* usage;    // for --help
    const char* version;  // for --version, one line
};

// As above, but first answers "--help" and "--version" as the first
// argument: the text on standard output and status 0 (1 when it cannot be
// written), before anything else is looked at, so that neither a
// terminal nor a drive is needed and no file is touched.
int dos_start(int argc, char** argv, dos_entry_fn entry, const dos_program_about& about);

// Ends the program: flushes and closes every stream, brings the terminal
// back and exits with status. Never returns.
[[noreturn]] void dos_exit(int status);

// Run by dos_exit instead of ending the process. The hook must not return
// (tests throw from it). None restores the real exit.
using dos_exit_hook_fn = void (*)(int status);
void dos_set_exit_hook(dos_exit_hook_fn hook);
