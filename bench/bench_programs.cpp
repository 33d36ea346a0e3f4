// The benchmark of bench/run: setup and tessaline started as a user starts
// them, in a terminal, beside the standard tools that do the same work and
// beside the floor of the work itself. Every command is a whole process,
// timed from its fork to its exit, with its peak memory from wait4
// (ru_maxrss).
//
//   bench_programs SETUP TESSALINE STAT_FLOOR PARENT_DIR RUNS [quick]
//
// It makes a DOS machine in a fresh directory under PARENT_DIR (which
// must exist, and lie on a real disk: not a tmpfs for files of gigabytes)
// with drive C: holding directories of 1,000, 10,000, 100,000 and
// 1,000,000 entries and targets of 1 MiB, 1 GiB and 4 GiB made of the
// machine's own executables, each directory with a copy of SETUP as
// SETUP.EXE, where setup starts browsing. The file window is timed beside
// ls -f, find and STAT_FLOOR (getdents64 and one fstatat per entry) on as
// many threads as the window may use and on one; the patch beside grep,
// dd and cat. One untimed round of every command fills the page cache;
// then RUNS rounds in which each run of setup is followed by its peers
// (the 1,000,000 entries and the 4 GiB target in fewer rounds: they take
// seconds each). Every round runs the whole table three times: on every
// CPU the driver may use, and held (as taskset holds a command) to its first CPU and to its
// first two. A second machine has a FAT32 image for drive C: (made once,
// at the start, by mtools) holding a directory of 10,000 entries, which
// setup's file window lists beside mdir, and a directory that tessaline
// installs the product files into from a directory drive A:, beside mcopy
// of the same three files. Two more directories of drive C: hold 300
// links each, every one leading through a chain of 40 links with long
// targets, absolute in one and relative in the other: setup's file window
// on the first beside the same on the second. After the rounds, untimed,
// setup in tmux is sent End on the largest directory, to see that its
// last entry can be reached. It prints the tables and removes the
// machines. "quick" makes small ones of everything: the build's check that
// the benchmark still runs.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dos_machine.h"

namespace {

// A run that takes longer than this has hung: it is ended and the
// benchmark fails.
constexpr long long run_deadline_ms = 60000;

// The last text of the file window's first paint: its bottom frame.
constexpr const char* window_footer = " to abort ";

// Esc, which setup is told by ESCDELAY=0 to take at once instead of
// waiting for the rest of a longer key.
constexpr const char* keys_leave = "\x1b";
// Space to the entry after "\..", the target, then Enter to patch it.
constexpr const char* keys_patch = " \r";

struct bench_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw bench_failure(what); }

[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

long long now_ns()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A host descriptor, closed when it goes out of scope.
struct host_fd {
    int fd;
    explicit host_fd(int f) : fd(f) {}
    host_fd(const host_fd&) = delete;
    host_fd& operator=(const host_fd&) = delete;
    ~host_fd() { close_now(); }
    void close_now()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The argument or environment vector of exec, made before the fork so
// that the child only has to call exec.
std::vector<char*> exec_vector(std::vector<std::string>& words)
{
    std::vector<char*> v;
    for (std::string& w : words) v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

struct measurement {
    double ms;
    long peak_kib;
};

// The CPUs every timed command of the table being run is held to, set in
// the child between fork and exec as taskset -c does, so that no exec of
// taskset is timed with it; none set: every CPU.
struct pinning {
    bool on = false;
    cpu_set_t cpus;
};
pinning pinned_by;

// In the child, before exec.
void pin_child()
{
    if (pinned_by.on && sched_setaffinity(0, sizeof pinned_by.cpus, &pinned_by.cpus) != 0) _exit(126);
}

// Waits for the child and stops the clock; a failure unless it exited
// with status 0, told with the end of its output when there is one.
measurement finish(pid_t pid, long long start, const std::string& name, const std::string& last_output = "")
{
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) fail_errno("wait4 for " + name);
    long long end = now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(name +
             (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                : " ended by signal " + std::to_string(WTERMSIG(status))) +
             (last_output.empty() ? "" : "; its last output: " + last_output));
    }
    return {static_cast<double>(end - start) / 1e6, usage.ru_maxrss};
}

// Waits until fd has something to read (or its other side is closed);
// false past the run's deadline, when the child has been ended.
bool wait_readable(int fd, pid_t pid, long long start)
{
    for (;;) {
        long long left_ms = start / 1000000 + run_deadline_ms - now_ns() / 1000000;
        if (left_ms <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(std::min(left_ms, 1000LL)));
        if (n < 0 && errno != EINTR) fail_errno("poll");
        if (n > 0) return true;
    }
}

// Reads a pipe to its end, dropping what it reads: spliced into sink
// (/dev/null), so that the bytes of a peer like cat are not copied once
// more into this process; read where the kernel cannot splice.
void drain(int fd, int sink, pid_t pid, long long start, const std::string& name)
{
    char buf[65536];
    bool splicing = true;
    for (;;) {
        if (!wait_readable(fd, pid, start)) fail(name + " did not end");
        ssize_t got = splicing ? splice(fd, nullptr, sink, nullptr, 1 << 20, SPLICE_F_NONBLOCK)
                               : read(fd, buf, sizeof buf);
        if (got < 0 && splicing && errno == EINVAL) {
            splicing = false;
            continue;
        }
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
}

// A peer, plainly forked and executed. Its output goes into a pipe that
// is read and dropped here, not to /dev/null: there grep -c stops at the
// first line found, since nobody sees the count.
measurement run_peer(std::vector<std::string> words)
{
    const char* host_path = std::getenv("PATH");
    // mtools' geometry check is for real diskettes, not image files.
    std::vector<std::string> env = {std::string("PATH=") + (host_path ? host_path : "/usr/bin:/bin"),
                                    "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"};
    std::vector<char*> argv = exec_vector(words);
    std::vector<char*> envp = exec_vector(env);
    host_fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.fd < 0) fail_errno("/dev/null");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail_errno("pipe");
    host_fd out(ends[0]), in(ends[1]);
    // A pipe of 1 MiB, so that cat's output of a target costs it few waits
    // for the reader; where the system allows less, the pipe as it is.
    fcntl(in.fd, F_SETPIPE_SZ, 1 << 20);
    long long start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd.fd, STDIN_FILENO);
        dup2(in.fd, STDOUT_FILENO);
        dup2(null_fd.fd, STDERR_FILENO);
        pin_child();
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) fail_errno("fork");
    in.close_now();
    drain(out.fd, null_fd.fd, pid, start, words[0]);
    return finish(pid, start, words[0]);
}

// Finds the wanted strings, in their order, in output that arrives in
// pieces of any size; only a tail too short to hold the next one is kept.
struct output_watch {
    std::vector<std::string> wanted;
    std::size_t next = 0;
    std::string pending;

    explicit output_watch(std::vector<std::string> w) : wanted(std::move(w)) {}

    bool done() const { return next == wanted.size(); }

    void feed(const char* bytes, std::size_t n)
    {
        if (done()) return;
        pending.append(bytes, n);
        while (!done()) {
            const std::string& w = wanted[next];
            std::size_t at = pending.find(w);
            if (at == std::string::npos) {
                if (pending.size() >= w.size()) pending.erase(0, pending.size() - (w.size() - 1));
                return;
            }
            pending.erase(0, at + w.size());
            ++next;
        }
    }
};

// The end of what a program wrote to its terminal, for a message.
struct output_tail {
    std::string text;
    void feed(const char* bytes, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
        }
        if (text.size() > 300) text.erase(0, text.size() - 300);
    }
};

void write_all(int fd, const char* bytes)
{
    std::size_t left = std::strlen(bytes);
    while (left > 0) {
        ssize_t n = write(fd, bytes, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_errno("writing keys to the terminal");
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Reads everything the program writes to its terminal, so that it never
// waits on a full one, and types the keys once the screen it waits for has
// gone out: its title, then its last text (setup's window: its bottom
// frame). Returns when every copy of the terminal is closed, that is when
// the program has ended, with the end of its output.
std::string talk_to(int master, pid_t pid, long long start, const std::string& title, const char* keys,
                    const char* last = window_footer)
{
    output_watch paint({title, last});
    output_tail tail;
    bool typed = false;
    char buf[65536];
    for (;;) {
        if (!wait_readable(master, pid, start)) {
            fail((typed ? "the program did not end after its keys" : "the program never painted \"" + title + "\"") +
                 "; its last output: " + tail.text);
        }
        ssize_t got = read(master, buf, sizeof buf);
        if (got > 0) {
            tail.feed(buf, static_cast<std::size_t>(got));
            paint.feed(buf, static_cast<std::size_t>(got));
            if (!typed && paint.done()) {
                write_all(master, keys);
                typed = true;
            }
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // EIO: the other side is closed
    }
    if (!typed) fail("the program ended before \"" + title + "\" was painted; its last output: " + tail.text);
    return tail.text;
}

// A program in a pseudo-terminal of 80x25 with the drives of machine and
// more variables, typing keys once title and then last have been painted.
measurement run_in_terminal(const std::vector<std::string>& command, const dos_machine& machine,
                            const std::vector<std::string>& more_env, const std::string& title, const char* keys,
                            const char* last)
{
    host_fd master(posix_openpt(O_RDWR | O_NOCTTY));
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) fail_errno("no pseudo-terminal");
    fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    char name[128];
    if (ptsname_r(master.fd, name, sizeof name) != 0) fail_errno("ptsname");
    // Opened here, before the fork, so that the master never sees its
    // other side closed before the child has taken it over.
    host_fd terminal(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.fd < 0) fail_errno(name);
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    if (ioctl(terminal.fd, TIOCSWINSZ, &size) != 0) fail_errno("TIOCSWINSZ");

    std::vector<std::string> words = command;
    std::vector<std::string> env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "ESCDELAY=0"};
    for (const std::string& drive : machine.env("")) env.push_back(drive);
    env.insert(env.end(), more_env.begin(), more_env.end());
    std::vector<char*> argv = exec_vector(words);
    std::vector<char*> envp = exec_vector(env);
    long long start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(terminal.fd, TIOCSCTTY, 0);
        dup2(terminal.fd, STDIN_FILENO);
        dup2(terminal.fd, STDOUT_FILENO);
        dup2(terminal.fd, STDERR_FILENO);
        pin_child();
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) fail_errno("fork");
    terminal.close_now();
    std::string last_output = talk_to(master.fd, pid, start, title, keys, last);
    return finish(pid, start, command[0], last_output);
}

// setup in a pseudo-terminal, typing keys at its file window.
measurement run_setup(const std::string& exe, const dos_machine& machine, char letter, const std::string& title,
                      const char* keys, const std::vector<std::string>& more_env = {})
{
    return run_in_terminal({exe, letter == 'C' ? "-c" : "-b"}, machine, more_env, title, keys, window_footer);
}

// This process's anonymous resident memory, which a child's ru_maxrss
// includes: exec records the peak of the copy that fork made.
long anonymous_kib()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// --- the files ---

// The target's one marker, and the word grep counts the lines of.
constexpr const char* marker_text = "Morvel B";
constexpr const char* marker_word = "Morvel";

// An ELF file of the host, whole, onto the end of bytes, up to most bytes
// in all; any other file is passed over.
void append_file(const std::string& host_file, std::vector<unsigned char>& bytes, std::size_t most)
{
    host_fd f(open(host_file.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[4];
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || pread(f.fd, magic, 4, 0) != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0)
        return;
    std::size_t at = bytes.size();
    bytes.resize(at + std::min(static_cast<std::size_t>(st.st_size), most - at));
    std::size_t got = 0;
    while (at + got < bytes.size()) {
        ssize_t n = pread(f.fd, bytes.data() + at + got, bytes.size() - at - got, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(at + got);
}

// Bytes of real programs: the ELF files of /usr/bin, in the order of
// their names, one after another up to 64 MiB, cut to whole MiB (and
// repeated to one when there are fewer). Every "Morvel" in them is spelt
// "morvel", so that the target's own marker is its only one; each piece
// begins with an ELF header, so no marker forms where the targets repeat
// the piece.
std::vector<unsigned char> program_bytes()
{
    constexpr std::size_t most = std::size_t{64} << 20, mib = std::size_t{1} << 20;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/bin", ec))
        if (!e.is_symlink(ec) && e.is_regular_file(ec)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<unsigned char> bytes;
    for (const std::string& file : files) {
        if (bytes.size() >= most) break;
        append_file(file, bytes, most);
    }
    if (bytes.empty()) fail("no ELF file in /usr/bin to make the targets of");
    const std::vector<unsigned char> once = bytes;
    while (bytes.size() < mib) bytes.insert(bytes.end(), once.begin(), once.end());
    bytes.resize(bytes.size() / mib * mib);
    const std::size_t word = std::strlen(marker_word);
    for (auto at = bytes.begin();;) {
        at = std::search(at, bytes.end(), marker_word, marker_word + word);
        if (at == bytes.end()) break;
        *at = 'm';
    }
    return bytes;
}

// A target of mib MiB, the program bytes repeated, with its one marker
// 1000 bytes before the end inside one 4095-byte block; the marker's
// offset.
off_t make_target(const std::string& host_file, long mib, const std::vector<unsigned char>& bytes)
{
    host_fd f(open(host_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f.fd < 0) fail_errno(host_file);
    const off_t size = static_cast<off_t>(mib) << 20;
    for (off_t done = 0; done < size;) {
        std::size_t piece = static_cast<std::size_t>(std::min<off_t>(size - done, static_cast<off_t>(bytes.size())));
        ssize_t n = write(f.fd, bytes.data(), piece);
        if (n <= 0) fail_errno(host_file);
        done += n;
        if (static_cast<std::size_t>(n) < piece) fail(host_file + ": short write");
    }
    off_t at = size - 1000;
    if (at / 4095 != (at + 7) / 4095) at -= 8;
    if (pwrite(f.fd, marker_text, 8, at) != 8) fail_errno(host_file);
    return at;
}

char marker_letter(const std::string& host_file, off_t at)
{
    host_fd f(open(host_file.c_str(), O_RDONLY | O_CLOEXEC));
    char marker[8];
    if (f.fd < 0 || pread(f.fd, marker, sizeof marker, at) != 8) fail_errno(host_file);
    return marker[7];
}

// The host directory of count entries, empty files and directories: one
// in ten a subdirectory, the rest .EXE, .COM, .TXT and .DAT files in
// turn, made by a plain loop of mkdirat and of openat and close; the
// seconds it took.
double make_listing(const std::string& host_dir, long count)
{
    long long start = now_ns();
    host_fd dir(open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) fail_errno(host_dir);
    static const char* const kinds[] = {".EXE", ".COM", ".TXT", ".DAT"};
    char name[32];
    for (long i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "D%07ld", i);
            if (mkdirat(dir.fd, name, 0755) != 0) fail_errno(host_dir + "/" + name);
        } else {
            std::snprintf(name, sizeof name, "F%07ld%s", i, kinds[i % 4]);
            int fd = openat(dir.fd, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) fail_errno(host_dir + "/" + name);
            close(fd);
        }
    }
    return static_cast<double>(now_ns() - start) / 1e9;
}

// The listings, made on a thread of their own while the targets and the
// image are written: the million entries take most of the making, their
// creates queue on the directory's own lock, and the targets' writes do
// not wait for them.
struct listing_maker {
    std::vector<std::pair<std::string, long>> dirs;  // host directory, entries
    std::vector<double> took;                        // seconds, for each
    std::string failed;
    std::thread worker;

    void start()
    {
        worker = std::thread([this] {
            try {
                for (const auto& [dir, count] : dirs) took.push_back(make_listing(dir, count));
            } catch (const std::exception& e) {
                failed = e.what();
            }
        });
    }
    void finish()
    {
        if (worker.joinable()) worker.join();
        if (!failed.empty()) fail(failed);
    }
    ~listing_maker()
    {
        if (worker.joinable()) worker.join();
    }
};

// The name the file window shows last for a listing of count entries:
// directories come first, and it shows only .EXE and .COM files, in the
// order of their names.
std::string last_shown_name(long count)
{
    static const char* const kinds[] = {".EXE", ".COM"};
    for (long i = count - 1; i >= 0; --i) {
        if (i % 10 == 0 || i % 4 > 1) continue;
        char name[32];
        std::snprintf(name, sizeof name, "F%07ld%s", i, kinds[i % 4]);
        return name;
    }
    return "";
}

// A directory of drive C: with setup's own file in it, so that setup
// starts browsing there.
void make_program_dir(const dos_machine& machine, const std::string& dir, const std::string& setup)
{
    machine.make_dir('C', dir);
    machine.install_program('C', dir + "/SETUP.EXE", setup);
}

// The link rows: dir holds count links named E0000000.TXT ... that each
// lead through the same chain of 40 links (the kernel's limit: the entry
// and 39 more) to one file. Link n of the chain lies in a directory of its
// own five levels down, so that every target is a long one, spelt from
// the root (absolute) or from the link's directory (relative): the same
// places, walked the same depth.
void make_link_chains(const dos_machine& machine, const std::string& dir, long count, bool absolute)
{
    constexpr int chain = 39;
    const std::string chain_dir = dir + "/CHAIN";
    const std::string levels = "/PPPPPPPP/QQQQQQQQ/RRRRRRRR/SSSSSSSS";
    auto node = [&](int n) { return chain_dir + "/N" + std::to_string(100 + n) + levels; };
    // A relative target takes the shortest way from the link's directory.
    auto target = [&](const std::string& rel, const std::string& from) {
        return absolute ? machine.root('C') + "/" + rel
                        : std::filesystem::path(rel).lexically_relative(from).string();
    };
    machine.make_dir('C', chain_dir);
    machine.put('C', chain_dir + "/TARGET.TXT", "at the end of the chain");
    for (int n = 1; n <= chain; ++n) {
        machine.make_dir('C', node(n));
        machine.link('C', node(n) + "/K", target(n == 1 ? chain_dir + "/TARGET.TXT" : node(n - 1) + "/K", node(n)));
    }
    char name[32];
    for (long i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/E%07ld.TXT", i);
        machine.link('C', dir + name, target(node(chain) + "/K", dir));
    }
}

// --- the CPUs ---

// The CPUs this process may run on, as sched_getaffinity gives them: what
// the file window, started from here, may use.
std::vector<int> usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) fail_errno("sched_getaffinity");
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// Where PATH finds a command, or nothing: tmux may be missing, and the
// check that needs it then says so instead of failing the run.
std::string command_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// One table's CPUs: every one, or held to the first one or two.
struct cpu_choice {
    std::string heading;
    pinning pin;  // pinned_by while its table runs
    int cpus;     // the threads the window uses on them
};

cpu_choice pinned_choice(const std::string& heading, const std::vector<int>& cpus)
{
    cpu_choice c{heading, {}, static_cast<int>(cpus.size())};
    c.pin.on = true;
    CPU_ZERO(&c.pin.cpus);
    for (int cpu : cpus) CPU_SET(cpu, &c.pin.cpus);
    return c;
}

std::vector<cpu_choice> cpu_choices()
{
    std::vector<int> cpus = usable_cpus();
    std::vector<cpu_choice> choices = {
        {"on every CPU this process may use (" + std::to_string(cpus.size()) + ")", {},
         static_cast<int>(cpus.size())}};
    std::string one = std::to_string(cpus[0]);
    choices.push_back(
        pinned_choice("on one CPU: every command held to CPU " + one + " as by taskset -c " + one, {cpus[0]}));
    if (cpus.size() >= 2) {
        std::string two = one + "," + std::to_string(cpus[1]);
        choices.push_back(
            pinned_choice("on two CPUs: every command held to CPUs " + two + " as by taskset -c " + two,
                          {cpus[0], cpus[1]}));
    }
    return choices;
}

// --- the figures ---

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct series {
    std::string command;  // as the table shows it
    std::vector<double> ms;
    long peak_kib = 0;

    explicit series(std::string c) : command(std::move(c)) {}

    void add(const measurement& m)
    {
        ms.push_back(m.ms);
        peak_kib = std::max(peak_kib, m.peak_kib);
    }
    double median() const { return median_of(ms); }
    double least() const { return *std::min_element(ms.begin(), ms.end()); }
    double most() const { return *std::max_element(ms.begin(), ms.end()); }
};

struct listing_work {
    long entries;
    std::string dir;    // host directory
    std::string title;  // of setup's file window on it
    bool has_goals;     // the ratios to ls and find the listing is held to
    bool few_rounds;    // seconds a run: in fewer rounds, without find
    series setup{"setup -c"}, ls{"ls -f"}, find{"find -printf"};
    series floor_all{"floor"}, floor_one{"floor 1 thr"};  // floor_all: on the window's threads
};

// setup's file window on the absolute chains beside the relative ones.
struct link_work {
    long entries;
    series absolute{"setup -c"}, relative{"relative"};
};

struct patch_work {
    long mib;
    std::string dir, target, title;
    off_t marker_at;
    bool has_peers;
    bool few_rounds;
    series setup{"setup, Enter"}, grep{"grep -c -F"}, dd_block{"dd bs=4095"}, dd{"dd bs=1M"}, cat{"cat"};
};

// The image rows: setup's file window on C:\BIG of the FAT32 image beside
// mdir of it, and tessaline's install into C:\DEST beside mcopy of the
// same files into ::PEER.
struct image_work {
    long entries;
    std::string setup_exe, tessaline_exe;
    series setup{"setup -c"}, mdir{"mdir"};
    series install{"tessaline"}, mcopy{"mcopy"};
    // The same install onto a directory drive C:: what of the install's
    // time is the program's own, whatever the drive.
    series on_dirs{"onto dirs"};
};

// The product files tessaline installs, on drive A: (a directory).
const char* const product_names[] = {"pellimor.exe", "pellimor.sus", "quorix.exe"};

std::string product_bytes(int which)
{
    const std::size_t sizes[] = {60000, 2000, 30000};
    std::string bytes(sizes[which], '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * (which + 3) + i / 251) & 0xFF);
    return bytes;
}

// A directory of count entries (one in ten a directory, 8.3 names in upper
// case, so that mtools stores short entries only) put into the image as
// ::BIG by one run of mcopy.
void make_image_listing(const dos_machine& machine, long count)
{
    const std::string host = machine.base() + "/BIG";
    std::filesystem::create_directory(host);
    static const char* const kinds[] = {".EXE", ".COM", ".TXT", ".DAT"};
    char name[32];
    for (long i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "/D%07ld", i);
            std::filesystem::create_directory(host + name);
        } else {
            std::snprintf(name, sizeof name, "/F%07ld%s", i, kinds[i % 4]);
            host_fd f(open((host + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            if (f.fd < 0) fail_errno(host + name);
        }
    }
    run_peer({"mcopy", "-s", "-i", machine.mtools_image('C'), host, "::"});
    std::filesystem::remove_all(host);
}

// The commands of one work, once each, the round's turn first: each
// round begins one further on, so that no command always follows the same
// one (a peer that reads what the one before it left in the caches).
void in_turn(const std::vector<std::function<void()>>& commands, int round)
{
    const std::size_t n = commands.size();
    for (std::size_t i = 0; i < n; ++i) commands[(i + static_cast<std::size_t>(round)) % n]();
}

void image_round(image_work& w, const dos_machine& machine, const dos_machine& dirs, int round, bool counted)
{
    std::vector<std::string> copy = {"mcopy", "-o", "-i", machine.mtools_image('C')};
    for (const char* name : product_names) copy.push_back(machine.root('A') + "/" + name);
    copy.push_back("::PEER");
    measurement program, mdir, install, mcopy, on_dirs;
    in_turn({[&] {
                 program = run_setup(w.setup_exe, machine, 'C', "C:\\BIG\\*.* : Select a File", keys_leave,
                                     {"DOS_CWD=C:\\BIG"});
             },
             [&] { mdir = run_peer({"mdir", "-i", machine.mtools_image('C'), "::BIG"}); },
             [&] {
                 install = run_in_terminal({w.tessaline_exe, "-c"}, machine, {"DOS_CWD=A:\\", "DOS_PATH=C:\\DEST"},
                                           "Pellimor installed", "\r", " Press a Key");
             },
             [&] { mcopy = run_peer(copy); },
             [&] {
                 on_dirs = run_in_terminal({w.tessaline_exe, "-c"}, dirs, {"DOS_CWD=A:\\", "DOS_PATH=C:\\DEST"},
                                           "Pellimor installed", "\r", " Press a Key");
             }},
            round);
    if (!counted) return;
    w.on_dirs.add(on_dirs);
    w.setup.add(program);
    w.mdir.add(mdir);
    w.install.add(install);
    w.mcopy.add(mcopy);
}

// What tessaline wrote into the image, read back by mtype: the product
// files whole, or the benchmark fails.
void check_installed(const dos_machine& machine)
{
    for (int i = 0; i < 3; ++i) {
        std::string rel = std::string("DEST\\") + product_names[i];
        if (machine.mtype('C', rel) != product_bytes(i)) fail("tessaline's copy C:\\" + rel + " is not the product file");
    }
}

// Every command of a table: one table's work on its CPUs.
struct table {
    cpu_choice cpus;
    std::vector<listing_work> listings;
    link_work links;
    std::vector<patch_work> targets;  // the big ones, with peers
    patch_work small;
    image_work image;
};

void listing_round(listing_work& w, const dos_machine& machine, const std::string& floor_exe, int threads,
                   int round, bool counted)
{
    measurement program, ls, find, floor_one, floor_all;
    std::vector<std::function<void()>> commands = {
        [&] { program = run_setup(w.dir + "/SETUP.EXE", machine, 'C', w.title, keys_leave); },
        [&] { ls = run_peer({"ls", "-f", w.dir}); },
        [&] { floor_one = run_peer({floor_exe, w.dir, "1"}); }};
    if (!w.few_rounds)
        commands.push_back([&] { find = run_peer({"find", w.dir, "-maxdepth", "1", "-printf", "%m %s %T@ %f\n"}); });
    if (threads > 1) commands.push_back([&] { floor_all = run_peer({floor_exe, w.dir, std::to_string(threads)}); });
    in_turn(commands, round);
    if (!counted) return;
    w.setup.add(program);
    w.ls.add(ls);
    if (!w.few_rounds) w.find.add(find);
    w.floor_one.add(floor_one);
    if (threads > 1) w.floor_all.add(floor_all);
}

void link_round(link_work& w, const dos_machine& machine, int round, bool counted)
{
    measurement absolute, relative;
    in_turn({[&] {
                 absolute = run_setup(machine.root('C') + "/ABSLINKS/SETUP.EXE", machine, 'C',
                                      "C:\\ABSLINKS\\*.* : Select a File", keys_leave);
             },
             [&] {
                 relative = run_setup(machine.root('C') + "/RELLINKS/SETUP.EXE", machine, 'C',
                                      "C:\\RELLINKS\\*.* : Select a File", keys_leave);
             }},
            round);
    if (!counted) return;
    w.absolute.add(absolute);
    w.relative.add(relative);
}

// Each run turns the letter over, so that each one writes.
void patch_round(patch_work& w, const dos_machine& machine, int round, bool counted)
{
    measurement program, grep, dd_block, dd, cat;
    std::vector<std::function<void()>> commands = {[&] {
        char wanted = marker_letter(w.target, w.marker_at) == 'B' ? 'C' : 'B';
        program = run_setup(w.dir + "/SETUP.EXE", machine, wanted, w.title, keys_patch);
        char letter = marker_letter(w.target, w.marker_at);
        if (letter != wanted)
            fail("setup's patch of " + w.target + " left the letter " + std::string(1, letter) + ", not " + wanted);
    }};
    if (w.has_peers) {
        commands.push_back([&] { grep = run_peer({"grep", "-c", "-F", marker_word, w.target}); });
        commands.push_back([&] { dd_block = run_peer({"dd", "if=" + w.target, "of=/dev/null", "bs=4095"}); });
        commands.push_back([&] { dd = run_peer({"dd", "if=" + w.target, "of=/dev/null", "bs=1M"}); });
        commands.push_back([&] { cat = run_peer({"cat", w.target}); });
    }
    in_turn(commands, round);
    if (counted) w.setup.add(program);
    if (!w.has_peers || !counted) return;
    w.grep.add(grep);
    w.dd_block.add(dd_block);
    w.dd.add(dd);
    w.cat.add(cat);
}

// Every command of one table, once, on the table's CPUs; the rows of few
// rounds only while few is set.
void table_round(table& t, const dos_machine& machine, const dos_machine& images, const dos_machine& dirs,
                 const std::string& floor_exe, int round, bool few)
{
    pinned_by = t.cpus.pin;
    const bool counted = round > 0;
    for (listing_work& w : t.listings)
        if (few || !w.few_rounds) listing_round(w, machine, floor_exe, t.cpus.cpus, round, counted);
    link_round(t.links, machine, round, counted);
    for (patch_work& w : t.targets)
        if (few || !w.few_rounds) patch_round(w, machine, round, counted);
    patch_round(t.small, machine, round, counted);
    image_round(t.image, images, dirs, round, counted);
    pinned_by = {};
}

// --- the reachability check ---

// A command run to its end with its output read, on every CPU and
// without a terminal; false when it could not run or did not exit with 0.
bool run_quietly(const std::vector<std::string>& words, std::string& output)
{
    std::vector<std::string> copy = words;
    std::vector<char*> argv = exec_vector(copy);
    host_fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
    int ends[2];
    if (null_fd.fd < 0 || pipe2(ends, O_CLOEXEC) != 0) return false;
    host_fd out(ends[0]), in(ends[1]);
    long long start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd.fd, STDIN_FILENO);
        dup2(in.fd, STDOUT_FILENO);
        dup2(null_fd.fd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return false;
    in.close_now();
    output.clear();
    char buf[65536];
    for (;;) {
        if (!wait_readable(out.fd, pid, start)) return false;
        ssize_t got = read(out.fd, buf, sizeof buf);
        if (got > 0) output.append(buf, static_cast<std::size_t>(got));
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A private tmux server, ended with whatever still runs in it. Its socket
// lies in the machine's directory, so that it goes with the machine.
struct tmux_server {
    std::string socket;
    explicit tmux_server(const dos_machine& machine) : socket(machine.base() + "/tmux") {}
    ~tmux_server()
    {
        std::string ignored;
        run_quietly(command({"kill-server"}), ignored);
        unlink(socket.c_str());
    }
    std::vector<std::string> command(std::vector<std::string> words) const
    {
        words.insert(words.begin(), {"tmux", "-S", socket, "-f", "/dev/null"});
        return words;
    }
    // Waits for every one of texts on the pane's screen, up to ms.
    bool wait_for(const std::vector<std::string>& texts, long long ms) const
    {
        long long until = now_ns() / 1000000 + ms;
        std::string screen;
        for (;;) {
            if (run_quietly(command({"capture-pane", "-p", "-t", "reach"}), screen) &&
                std::all_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return screen.find(t) != std::string::npos; }))
                return true;
            if (now_ns() / 1000000 >= until) return false;
            usleep(50000);
        }
    }
};

// Whether the window on w's directory reaches its last entry: setup in an
// 80x25 tmux pane gets End once its first page is painted, and the last
// name must then be on the screen. "yes", "NO" or why it was not seen.
std::string last_entry_check(const listing_work& w, const dos_machine& machine)
{
    if (command_path("tmux").empty()) return "not checked: no tmux";
    tmux_server server(machine);
    std::vector<std::string> start = {"new-session", "-d",  "-s", "reach", "-x", "80", "-y", "25", "--",
                                      "env",         "-i", "TERM=xterm-256color", "LC_ALL=C.UTF-8", "ESCDELAY=0"};
    for (const std::string& drive : machine.env("")) start.push_back(drive);
    start.push_back(w.dir + "/SETUP.EXE");
    start.push_back("-c");
    std::string ignored;
    if (!run_quietly(server.command(start), ignored)) return "not checked: tmux did not start";
    if (!server.wait_for({w.title, window_footer}, run_deadline_ms)) return "not checked: the window was not painted";
    if (!run_quietly(server.command({"send-keys", "-t", "reach", "End"}), ignored)) return "not checked: no keys";
    bool seen = server.wait_for({last_shown_name(w.entries)}, 10000);
    run_quietly(server.command({"send-keys", "-t", "reach", "Escape"}), ignored);
    return seen ? "yes" : "NO";
}

// --- the table ---

std::string with_commas(long n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string size_name(long mib)
{
    return mib % 1024 == 0 ? std::to_string(mib / 1024) + " GiB" : std::to_string(mib) + " MiB";
}

std::string ms_text(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f" : ms < 100 ? "%.1f" : "%.0f", ms);
    return text;
}

std::string mib_number(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(kib) / 1024);
    return text;
}

std::string mib_text(long kib) { return mib_number(kib) + " MiB"; }

std::string ratio_text(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

// One line of the table: a command's figures, and for a peer the ratio
// of setup's time to its own; the goal and whether it holds, when the
// line has one.
void print_line(const std::string& work, const series& s, const std::string& ratio, const std::string& goal,
                int holds)
{
    std::string spread = ms_text(s.least()) + "-" + ms_text(s.most());
    std::string line(512, '\0');
    int n = std::snprintf(line.data(), line.size(), "%-32s %-12s %7s %13s %9s %6s  %s%s%s", work.c_str(),
                          s.command.c_str(), ms_text(s.median()).c_str(), spread.c_str(),
                          mib_text(s.peak_kib).c_str(), ratio.c_str(), goal.c_str(), holds < 0 ? "" : ": ",
                          holds < 0 ? "" : holds ? "yes" : "NO");
    line.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(line.size()) - 1)));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
}

// The median of the rounds' ratios: a round's two runs are close in
// time, so a machine that speeds up or slows down over the minutes of the
// run moves both of them.
double paired_ratio(const series& program, const series& peer)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(program.ms.size(), peer.ms.size()); ++i)
        ratios.push_back(program.ms[i] / peer.ms[i]);
    return median_of(ratios);
}

void print_peer(const series& program, const series& peer, double goal_ratio)
{
    double ratio = paired_ratio(program, peer);
    print_line("", peer, ratio_text(ratio), goal_ratio > 0 ? "at most " + ratio_text(goal_ratio) : "",
               goal_ratio > 0 ? ratio <= goal_ratio : -1);
}

constexpr double goal_mdir = 1.0;
constexpr double goal_mcopy = 1.0;
constexpr double goal_find = 1.1;
constexpr double goal_ls = 3.0;
constexpr double goal_floor = 1.25;      // on the window's own threads
constexpr double goal_floor_one = 1.1;   // on one CPU, beside the one-thread floor
constexpr long floor_goal_entries = 100000;  // the floor goals hold from this size up
constexpr double goal_grep = 0.8;
constexpr double goal_dd = 1.3;  // beside dd bs=1M
constexpr double goal_links = 2.0;
constexpr long goal_listing_kib = 16 * 1024;
constexpr long goal_entry_bytes = 128;  // of peak memory, at 1,000,000 entries
constexpr long goal_flat_kib = 1024;  // "flat": the big targets' peaks this close to each other
// The 1,000-entry window on one CPU as this driver timed it in two whole
// runs on 2026-12-25 (8.47 and 8.74 ms, beside other work), before the
// window's threads followed the CPUs the process may use: no slower than
// that. A quick run times it lower (7.28 ms), with less in the caches.
constexpr double reference_1000_one_cpu_ms = 8.6;
constexpr const char* reference_date = "2026-12-25";

long entry_bytes(const series& s, long entries) { return s.peak_kib * 1024 / entries; }

void print_listing(const listing_work& w, const table& t)
{
    std::string work = "file window, " + with_commas(w.entries) + " entries" + (w.few_rounds ? " *" : "");
    if (w.entries >= 1000000) {
        long bytes = entry_bytes(w.setup, w.entries);
        print_line(work, w.setup, "",
                   "peak " + std::to_string(bytes) + " B/entry, at most " + std::to_string(goal_entry_bytes),
                   bytes <= goal_entry_bytes);
    } else if (w.entries == floor_goal_entries) {
        print_line(work, w.setup, "",
                   "peak at most " + mib_text(goal_listing_kib) + " (" +
                       std::to_string(entry_bytes(w.setup, w.entries)) + " B/entry)",
                   w.setup.peak_kib <= goal_listing_kib);
    } else if (w.entries == 1000 && t.cpus.cpus == 1) {
        char goal[96];
        std::snprintf(goal, sizeof goal, "no slower than %s (%s)", ms_text(reference_1000_one_cpu_ms).c_str(),
                      reference_date);
        print_line(work, w.setup, "", goal, w.setup.median() <= reference_1000_one_cpu_ms);
    } else {
        print_line(work, w.setup, "", "", -1);
    }
    // The goal beside ls, which stats nothing, holds on every CPU, where
    // the window's stats run on threads; held to one or two CPUs they
    // cannot hide, and the one-thread floor is the measure there.
    print_peer(w.setup, w.ls, w.has_goals && !t.cpus.pin.on ? goal_ls : 0);
    if (!w.few_rounds) print_peer(w.setup, w.find, w.has_goals ? goal_find : 0);
    bool floor_goals = w.entries >= floor_goal_entries;
    if (t.cpus.cpus > 1) {
        series floor_all = w.floor_all;
        floor_all.command = "floor " + std::to_string(t.cpus.cpus) + " thr";
        print_peer(w.setup, floor_all, floor_goals ? goal_floor : 0);
        print_peer(w.setup, w.floor_one, 0);
    } else {
        print_peer(w.setup, w.floor_one, floor_goals ? goal_floor_one : 0);
    }
}

// Flat: the peak does not grow with the file, the big targets' peaks
// within goal_flat_kib of one another; the small target's beside, for
// what the search of a big file holds whatever its size.
void print_patch(const patch_work& w, const table& t)
{
    long least = w.setup.peak_kib, most = w.setup.peak_kib;
    for (const patch_work& other : t.targets) {
        least = std::min(least, other.setup.peak_kib);
        most = std::max(most, other.setup.peak_kib);
    }
    print_line("patch, " + size_name(w.mib) + " target" + (w.few_rounds ? " *" : ""), w.setup, "",
               "peak flat (" + size_name(t.targets.front().mib) + " to " + size_name(t.targets.back().mib) + ": " +
                   mib_number(least) + "-" + mib_text(most) + "; " +
                   size_name(t.small.mib) + ": " +
                   mib_text(t.small.setup.peak_kib) + ")",
               most - least <= goal_flat_kib);
    print_peer(w.setup, w.grep, goal_grep);
    print_peer(w.setup, w.dd_block, 0);
    print_peer(w.setup, w.dd, goal_dd);
    print_peer(w.setup, w.cat, 0);
}

void print_table(const table& t)
{
    std::printf("\n%s\n", t.cpus.heading.c_str());
    std::printf("%-32s %-12s %7s %13s %9s %6s  %s\n", "work", "command", "median", "min-max", "peak", "ratio",
                "goal");
    for (const listing_work& w : t.listings) print_listing(w, t);
    print_line(with_commas(t.links.entries) + " chains of 40 abs links", t.links.absolute, "", "", -1);
    print_peer(t.links.absolute, t.links.relative, goal_links);
    for (const patch_work& w : t.targets) print_patch(w, t);
    print_line("patch, " + size_name(t.small.mib) + " target", t.small.setup, "", "", -1);
    print_line("FAT32 image, " + with_commas(t.image.entries) + " entries", t.image.setup, "", "", -1);
    print_peer(t.image.setup, t.image.mdir, goal_mdir);
    print_line("image, install 3 files", t.image.install, "", "", -1);
    print_peer(t.image.install, t.image.mcopy, goal_mcopy);
    print_peer(t.image.install, t.image.on_dirs, 0);
}

// --- the run ---

struct room {
    unsigned long long bytes, inodes;  // free to this process
};

room room_under(const std::string& dir)
{
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) fail_errno(dir);
    return {static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize, static_cast<unsigned long long>(fs.f_favail)};
}

struct run_plan {
    std::vector<long> sizes;        // of the listings
    std::vector<long> target_mib;   // of the targets with peers
    long small_mib = 1;
    std::vector<std::string> left_out;  // what the disk had no room for
};

// The work, less what the disk under parent has no room for: the largest
// target when its bytes (and a GiB to spare) are not free, the largest
// listing when its inodes are not.
run_plan plan_for(const std::string& parent, bool quick)
{
    run_plan plan;
    plan.sizes = quick ? std::vector<long>{100, 1000, 2000} : std::vector<long>{1000, 10000, 100000, 1000000};
    plan.target_mib = quick ? std::vector<long>{8, 16} : std::vector<long>{1024, 4096};
    room free = room_under(parent);
    std::printf("free under %s: %.1f GiB, %s inodes\n", parent.c_str(),
                static_cast<double>(free.bytes) / (1 << 30), with_commas(static_cast<long>(free.inodes)).c_str());
    auto bytes_needed = [&] {
        long mib = plan.small_mib + 1024;
        for (long m : plan.target_mib) mib += m;
        return static_cast<unsigned long long>(mib) << 20;
    };
    while (plan.target_mib.size() > 1 && bytes_needed() > free.bytes) {
        plan.left_out.push_back("no " + size_name(plan.target_mib.back()) + " target: too little free space");
        plan.target_mib.pop_back();
    }
    auto inodes_needed = [&] {
        long n = 20000;
        for (long s : plan.sizes) n += s;
        return static_cast<unsigned long long>(n);
    };
    while (plan.sizes.size() > 1 && inodes_needed() > free.inodes) {
        plan.left_out.push_back("no " + with_commas(plan.sizes.back()) + "-entry directory: too few free inodes");
        plan.sizes.pop_back();
    }
    return plan;
}

int bench(const std::string& setup, const std::string& tessaline, const std::string& floor_exe,
          const std::string& parent, int runs, bool quick)
{
    long long began = now_ns();
    const int few_runs = std::min(runs, 3);
    run_plan plan = plan_for(parent, quick);
    // Removed whole however the benchmark ends.
    dos_machine machine("C", parent);
    const std::string drive_c = machine.root('C');
    const long largest = *std::max_element(plan.sizes.begin(), plan.sizes.end());

    table proto{{}, {}, {quick ? 30 : 300}, {}, {}, {}};
    std::printf("making drive C: in %s:\n", drive_c.c_str());
    std::fflush(stdout);
    listing_maker listings_made;
    for (long n : plan.sizes) {
        std::string name = "D" + std::to_string(n);
        make_program_dir(machine, name, setup);
        listings_made.dirs.push_back({drive_c + "/" + name, n});
        proto.listings.push_back(
            {n, drive_c + "/" + name, "C:\\" + name + "\\*.* : Select a File", n >= 10000,
             n >= 1000000 || (quick && n == largest)});
    }
    listings_made.start();
    std::vector<unsigned char> bytes = program_bytes();
    auto make_patch = [&](const std::string& name, long mib, bool peers) {
        long long start = now_ns();
        patch_work w{mib,   drive_c + "/" + name, drive_c + "/" + name + "/" + name + ".EXE",
                     "C:\\" + name + "\\*.* : Select a File", 0, peers, mib >= 4096 || (quick && mib >= 16)};
        make_program_dir(machine, name, setup);
        w.marker_at = make_target(w.target, mib, bytes);
        std::printf("  a target of %s, made in %.2f s\n", size_name(mib).c_str(),
                    static_cast<double>(now_ns() - start) / 1e9);
        std::fflush(stdout);
        return w;
    };
    std::printf("  targets of /usr/bin's ELF files, %s of them repeated:\n",
                size_name(static_cast<long>(bytes.size() >> 20)).c_str());
    for (long mib : plan.target_mib) proto.targets.push_back(make_patch("T" + std::to_string(mib), mib, true));
    proto.small = make_patch("SMALL", plan.small_mib, false);
    for (bool absolute : {true, false}) {
        const std::string dir = absolute ? "ABSLINKS" : "RELLINKS";
        make_link_chains(machine, dir, proto.links.entries, absolute);
        machine.install_program('C', dir + "/SETUP.EXE", setup);
    }

    // The image machine: C: a FAT32 image, A: the product files.
    dos_machine images("AC", parent);
    const long image_entries = quick ? 1000 : 10000;
    std::printf("making a FAT32 image for drive C: with a directory of %s entries ...\n",
                with_commas(image_entries).c_str());
    std::fflush(stdout);
    images.image('C', "fat32");
    make_image_listing(images, image_entries);
    images.mmd('C', "DEST");
    images.mmd('C', "PEER");
    images.mcopy('C', "DEST\\AUTOEXEC.BAT", "rem\r\n");
    for (int i = 0; i < 3; ++i) images.put('A', product_names[i], product_bytes(i));
    proto.image = image_work{image_entries, setup, tessaline};
    // The reference install: the same files onto a directory drive C:.
    dos_machine dirs("AC", parent);
    dirs.make_dir('C', "DEST");
    dirs.put('C', "DEST/AUTOEXEC.BAT", "rem\r\n");
    for (int i = 0; i < 3; ++i) dirs.put('A', product_names[i], product_bytes(i));
    listings_made.finish();
    std::printf("  and beside all that, on a thread of their own:\n");
    for (std::size_t i = 0; i < plan.sizes.size(); ++i)
        std::printf("  a directory of %s entries, made in %.2f s\n", with_commas(plan.sizes[i]).c_str(),
                    listings_made.took[i]);
    // Given back before the runs: a child's peak counts the pages it had
    // from the driver at the fork.
    std::vector<unsigned char>().swap(bytes);
    // Written out before the clock starts, so that no write-back of them
    // runs beside the runs.
    long long synced = now_ns();
    sync();
    std::printf("written out in %.1f s; the whole making took %.1f s\n",
                static_cast<double>(now_ns() - synced) / 1e9, static_cast<double>(now_ns() - began) / 1e9);

    std::vector<table> tables;
    for (const cpu_choice& c : cpu_choices()) {
        tables.push_back(proto);
        tables.back().cpus = c;
    }
    std::printf("taking turns: 1 round to fill the page cache, then %d, each on %zu sets of CPUs ...\n", runs,
                tables.size());
    std::fflush(stdout);
    long driver_kib = anonymous_kib();
    long long timed = now_ns();
    for (int round = 0; round <= runs; ++round) {
        // The page cache is the machine's, whatever the CPUs: one table's
        // round fills it.
        for (std::size_t i = 0; i < (round == 0 ? 1 : tables.size()); ++i)
            table_round(tables[i], machine, images, dirs, floor_exe, round, round <= few_runs);
        std::printf("%s%d", round == 0 ? "  round " : " ", round);
        std::fflush(stdout);
    }
    std::printf("\n");
    check_installed(images);
    double rounds_s = static_cast<double>(now_ns() - timed) / 1e9;
    std::string reachable = last_entry_check(proto.listings.back(), machine);

    std::printf("\nsetup in an 80x25 pseudo-terminal beside its peers, every command a whole process timed from\n"
                "fork to exit: median of %d runs taking turns and their min-max, in ms; the rows marked * in\n"
                "%d runs, since theirs take seconds. peak: the most ru_maxrss, which counts the driver's own\n"
                "pages at the fork too (%s). ratio: the median of the rounds' ratios of setup's time to the\n"
                "peer's, each round's commands in a turn one further on. floor: stat_floor,\n"
                "getdents64 and one fstatat per entry on that many threads. A flat peak: the big targets'\n"
                "within %s of one another. The same table on every CPU, on one and on two.\n",
                runs, few_runs, mib_text(driver_kib).c_str(), mib_text(goal_flat_kib).c_str());
    for (const std::string& why : plan.left_out) std::printf("left out: %s\n", why.c_str());
    for (const table& t : tables) print_table(t);
    std::printf("\nevery entry reachable (End in the window on %s entries shows %s): %s\n",
                with_commas(proto.listings.back().entries).c_str(),
                last_shown_name(proto.listings.back().entries).c_str(), reachable.c_str());
    std::printf("the rounds took %.0f s, the whole run %.0f s before the files are removed\n", rounds_s,
                static_cast<double>(now_ns() - began) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc == 7 && std::strcmp(argv[6], "quick") == 0;
    int runs = argc >= 6 ? std::atoi(argv[5]) : 0;
    if ((argc != 6 && !quick) || runs < 1) {
        std::fprintf(stderr, "usage: bench_programs SETUP TESSALINE STAT_FLOOR PARENT_DIR RUNS [quick]\n");
        return 2;
    }
    try {
        return bench(std::filesystem::absolute(argv[1]).string(), std::filesystem::absolute(argv[2]).string(),
                     std::filesystem::absolute(argv[3]).string(), argv[4], runs, quick);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_programs: %s\n", e.what());
        return 1;
    }
}
