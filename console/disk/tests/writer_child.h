// The child process the disk services' fault tests end at chosen moments:
// it opens a file for writing, writes, says so, and waits with the stream
// open until it is told to close or ended.
#pragma once

#include "console/fs.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <string>

// Opens path "wb", writes content and flushes it (the bytes leave the
// stream's buffer for the host), writes 'W' (or 'E' on a failure) to
// ready, then closes the stream when go gives a byte. Ends with _exit: 0
// after a clean close, 1 otherwise.
[[noreturn]] inline void writer_child(const char* path, const std::string& content, int ready, int go)
{
    // Default dispositions, nothing blocked: a caught signal would be a
    // test of the handler, not of what the disk holds.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    fs_file* f = fs_open(path, "wb");
    bool ok = f && fs_write(content.data(), 1, content.size(), f) == content.size() && fs_flush(f) == 0;
    char said = ok ? 'W' : 'E';
    if (write(ready, &said, 1) != 1) _exit(1);
    char c;
    if (read(go, &c, 1) != 1) _exit(1);
    _exit(ok && fs_close(f) == 0 ? 0 : 1);
}
