// The benchmark of bench/run: setup and tessaline started as a user starts
// them, in a terminal, beside the standard tools that do the same work.
// Every command is a whole process, timed from its fork to its exit, with
// its peak memory from wait4 (ru_maxrss).
//
//   bench_programs SETUP TESSALINE PARENT_DIR RUNS [quick]
//
// It makes a DOS machine in a fresh directory under PARENT_DIR (which
// must exist, and lie on a real disk: not a tmpfs for a 1 GiB file) with
// drive C: holding directories of 1,000, 10,000 and 100,000 entries and
// a 1 MiB and a 1 GiB program-like target, each directory with a copy of
// SETUP as SETUP.EXE, where setup starts browsing. One untimed round of
// every command fills the page cache; then RUNS rounds in which each run
// of setup is followed by its peers. It prints one table and removes the
// machine. A second machine has a FAT32 image for drive C: (made once, at
// the start, by mtools) holding a directory of 10,000 entries, which
// setup's file window lists beside mdir, and a directory that tessaline
// installs the product files into from a directory drive A:, beside mcopy
// of the same three files. Two more directories of drive C: hold 300
// links each, every one leading through a chain of 40 links with long
// targets, absolute in one and relative in the other: setup's file window
// on the first beside the same on the second. "quick" makes small ones of
// everything: the build's check that the benchmark still runs.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <random>
#include <stdexcept>
#include <string>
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

// Reads a descriptor to its end, dropping what it reads.
void drain(int fd, pid_t pid, long long start, const std::string& name)
{
    char buf[65536];
    for (;;) {
        if (!wait_readable(fd, pid, start)) fail(name + " did not end");
        ssize_t got = read(fd, buf, sizeof buf);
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
    long long start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(null_fd.fd, STDIN_FILENO);
        dup2(in.fd, STDOUT_FILENO);
        dup2(null_fd.fd, STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) fail_errno("fork");
    in.close_now();
    drain(out.fd, pid, start, words[0]);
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

// Bytes like a program's: random, with the marker's first letter at one
// byte in 16 and a near miss of the marker every 512 bytes or so, but no
// whole key. One MiB of them repeats through the file.
std::vector<unsigned char> program_like_chunk()
{
    std::mt19937 random(20261222);
    std::vector<unsigned char> chunk(1 << 20);
    for (unsigned char& b : chunk) {
        b = static_cast<unsigned char>(random());
        if (b == 'M' || random() % 16 == 0) b = 'M';
    }
    static const char* const near_misses[] = {"Morve", "Morvel ", "Morvel A", "MorvelB", "Morvel c"};
    for (std::size_t at = 64; at + 16 < chunk.size(); at += 256 + random() % 512) {
        const char* miss = near_misses[random() % 5];
        std::memcpy(&chunk[at], miss, std::strlen(miss));
        chunk[at + std::strlen(miss)] = 'x';
    }
    return chunk;
}

// A target of mib MiB with its one marker, "Morvel B", 1000 bytes before
// the end inside one 4095-byte block; the marker's offset.
off_t make_target(const std::string& host_file, long mib, const std::vector<unsigned char>& chunk)
{
    host_fd f(open(host_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f.fd < 0) fail_errno(host_file);
    for (long i = 0; i < mib; ++i)
        if (write(f.fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) fail_errno(host_file);
    off_t at = static_cast<off_t>(mib << 20) - 1000;
    if (at / 4095 != (at + 7) / 4095) at -= 8;
    if (pwrite(f.fd, "Morvel B", 8, at) != 8) fail_errno(host_file);
    return at;
}

char marker_letter(const std::string& host_file, off_t at)
{
    host_fd f(open(host_file.c_str(), O_RDONLY | O_CLOEXEC));
    char marker[8];
    if (f.fd < 0 || pread(f.fd, marker, sizeof marker, at) != 8) fail_errno(host_file);
    return marker[7];
}

// count entries in directory dir of drive C:, empty files and
// directories: one in ten a subdirectory, the rest .EXE, .COM, .TXT and
// .DAT files in turn.
void make_listing(const dos_machine& machine, const std::string& dir, long count)
{
    static const char* const kinds[] = {".EXE", ".COM", ".TXT", ".DAT"};
    char name[32];
    for (long i = 0; i < count; ++i) {
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "/D%07ld", i);
            machine.make_dir('C', dir + name);
        } else {
            std::snprintf(name, sizeof name, "/F%07ld%s", i, kinds[i % 4]);
            machine.put('C', dir + name, "");
        }
    }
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

// --- the figures ---

struct series {
    std::string command;  // as the table shows it
    std::vector<double> ms;
    long peak_kib = 0;

    explicit series(const char* c) : command(c) {}

    void add(const measurement& m)
    {
        ms.push_back(m.ms);
        peak_kib = std::max(peak_kib, m.peak_kib);
    }
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double least() const { return *std::min_element(ms.begin(), ms.end()); }
    double most() const { return *std::max_element(ms.begin(), ms.end()); }
};

struct listing_work {
    long entries;
    std::string dir;    // host directory
    std::string title;  // of setup's file window on it
    bool has_goals;     // the ratios the listing is held to
    series setup{"setup -c"}, ls{"ls -f"}, find{"find -printf"};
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
    char letter;  // the marker's letter in the file now
    bool has_peers;
    series setup{"setup, Enter"}, grep{"grep -c -F"}, dd{"dd bs=4095"};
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

void image_round(image_work& w, const dos_machine& machine, const dos_machine& dirs, bool counted)
{
    measurement program = run_setup(w.setup_exe, machine, 'C', "C:\\BIG\\*.* : Select a File", keys_leave,
                                    {"DOS_CWD=C:\\BIG"});
    measurement mdir = run_peer({"mdir", "-i", machine.mtools_image('C'), "::BIG"});
    measurement install = run_in_terminal({w.tessaline_exe, "-c"}, machine, {"DOS_CWD=A:\\", "DOS_PATH=C:\\DEST"},
                                          "Pellimor installed", "\r", " Press a Key");
    std::vector<std::string> copy = {"mcopy", "-o", "-i", machine.mtools_image('C')};
    for (const char* name : product_names) copy.push_back(machine.root('A') + "/" + name);
    copy.push_back("::PEER");
    measurement mcopy = run_peer(copy);
    measurement on_dirs = run_in_terminal({w.tessaline_exe, "-c"}, dirs, {"DOS_CWD=A:\\", "DOS_PATH=C:\\DEST"},
                                          "Pellimor installed", "\r", " Press a Key");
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

void listing_round(listing_work& w, const dos_machine& machine, bool counted)
{
    measurement program = run_setup(w.dir + "/SETUP.EXE", machine, 'C', w.title, keys_leave);
    measurement ls = run_peer({"ls", "-f", w.dir});
    measurement find = run_peer({"find", w.dir, "-maxdepth", "1", "-printf", "%m %s %T@ %f\n"});
    if (!counted) return;
    w.setup.add(program);
    w.ls.add(ls);
    w.find.add(find);
}

void link_round(link_work& w, const dos_machine& machine, bool counted)
{
    measurement absolute = run_setup(machine.root('C') + "/ABSLINKS/SETUP.EXE", machine, 'C',
                                     "C:\\ABSLINKS\\*.* : Select a File", keys_leave);
    measurement relative = run_setup(machine.root('C') + "/RELLINKS/SETUP.EXE", machine, 'C',
                                     "C:\\RELLINKS\\*.* : Select a File", keys_leave);
    if (!counted) return;
    w.absolute.add(absolute);
    w.relative.add(relative);
}

// Each run turns the letter over, so that each one writes.
void patch_round(patch_work& w, const dos_machine& machine, bool counted)
{
    char wanted = w.letter == 'B' ? 'C' : 'B';
    measurement program = run_setup(w.dir + "/SETUP.EXE", machine, wanted, w.title, keys_patch);
    char letter = marker_letter(w.target, w.marker_at);
    if (letter != wanted)
        fail("setup's patch of " + w.target + " left the letter " + std::string(1, letter) + ", not " + wanted);
    w.letter = wanted;
    if (counted) w.setup.add(program);
    if (!w.has_peers) return;
    measurement grep = run_peer({"grep", "-c", "-F", "Morvel", w.target});
    measurement dd = run_peer({"dd", "if=" + w.target, "of=/dev/null", "bs=4095"});
    if (!counted) return;
    w.grep.add(grep);
    w.dd.add(dd);
}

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

std::string mib_text(long kib)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024);
    return text;
}

std::string ratio_text(double ratio)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

// One line of the table: a command's figures, and for a peer the ratio
// of setup's median to its own; the goal and whether it holds, when the
// line has one.
void print_line(const std::string& work, const series& s, const std::string& ratio, const std::string& goal,
                int holds)
{
    std::string spread = ms_text(s.least()) + "-" + ms_text(s.most());
    std::string line(512, '\0');
    int n = std::snprintf(line.data(), line.size(), "%-28s %-12s %7s %13s %9s %6s  %s%s%s", work.c_str(),
                          s.command.c_str(), ms_text(s.median()).c_str(), spread.c_str(),
                          mib_text(s.peak_kib).c_str(), ratio.c_str(), goal.c_str(), holds < 0 ? "" : ": ",
                          holds < 0 ? "" : holds ? "yes" : "NO");
    line.resize(static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(line.size()) - 1)));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
}

void print_peer(const series& program, const series& peer, double goal_ratio)
{
    double ratio = program.median() / peer.median();
    print_line("", peer, ratio_text(ratio), goal_ratio > 0 ? "at most " + ratio_text(goal_ratio) : "",
               goal_ratio > 0 ? ratio <= goal_ratio : -1);
}

constexpr double goal_mdir = 1.0;
constexpr double goal_mcopy = 1.0;
constexpr double goal_find = 1.1;
constexpr double goal_ls = 3.0;
constexpr double goal_grep = 0.8;
constexpr double goal_links = 2.0;
constexpr long goal_listing_kib = 16 * 1024;
constexpr long goal_flat_kib = 1024;  // "flat": the patch's peaks this close for both targets

void print_table(const std::vector<listing_work>& listings, const link_work& links, const patch_work& small,
                 const patch_work& big, const image_work& image, int runs, long driver_kib)
{
    std::printf("setup in an 80x25 pseudo-terminal beside its peers, every command a whole process timed from\n"
                "fork to exit: median of %d runs taking turns and their min-max, in ms. peak: the most ru_maxrss,\n"
                "which counts the driver's own pages at the fork too (%s). ratio: setup's median over the\n"
                "peer's. A flat peak: within %s of the small target's.\n\n",
                runs, mib_text(driver_kib).c_str(), mib_text(goal_flat_kib).c_str());
    std::printf("%-28s %-12s %7s %13s %9s %6s  %s\n", "work", "command", "median", "min-max", "peak", "ratio",
                "goal");
    for (const listing_work& w : listings) {
        std::string work = "file window, " + with_commas(w.entries) + " entries";
        bool memory_goal = w.entries == 100000;
        print_line(work, w.setup, "", memory_goal ? "peak at most " + mib_text(goal_listing_kib) : "",
                   memory_goal ? w.setup.peak_kib <= goal_listing_kib : -1);
        print_peer(w.setup, w.ls, w.has_goals ? goal_ls : 0);
        print_peer(w.setup, w.find, w.has_goals ? goal_find : 0);
    }
    print_line(with_commas(links.entries) + " chains of 40 abs links", links.absolute, "", "", -1);
    print_peer(links.absolute, links.relative, goal_links);
    long apart = std::labs(big.setup.peak_kib - small.setup.peak_kib);
    print_line("patch, " + size_name(big.mib) + " target", big.setup, "",
               "peak flat (" + size_name(small.mib) + ": " + mib_text(small.setup.peak_kib) + ")",
               apart <= goal_flat_kib);
    print_peer(big.setup, big.grep, goal_grep);
    print_peer(big.setup, big.dd, 0);
    print_line("patch, " + size_name(small.mib) + " target", small.setup, "", "", -1);
    print_line("FAT32 image, " + with_commas(image.entries) + " entries", image.setup, "", "", -1);
    print_peer(image.setup, image.mdir, goal_mdir);
    print_line("image, install 3 files", image.install, "", "", -1);
    print_peer(image.install, image.mcopy, goal_mcopy);
    print_peer(image.install, image.on_dirs, 0);
}

int bench(const std::string& setup, const std::string& tessaline, const std::string& parent, int runs, bool quick)
{
    // Removed whole however the benchmark ends.
    dos_machine machine("C", parent);
    const std::string drive_c = machine.root('C');
    const std::vector<long> sizes = quick ? std::vector<long>{100, 1000} : std::vector<long>{1000, 10000, 100000};
    const long small_mib = 1, big_mib = quick ? 8 : 1024;

    std::printf("making drive C: in %s: directories of", drive_c.c_str());
    for (long n : sizes) std::printf(" %s", with_commas(n).c_str());
    std::printf(" entries, targets of %s and %s ...\n", size_name(small_mib).c_str(), size_name(big_mib).c_str());
    std::fflush(stdout);
    std::vector<listing_work> listings;
    for (long n : sizes) {
        std::string name = "D" + std::to_string(n);
        listing_work w{n, drive_c + "/" + name, "C:\\" + name + "\\*.* : Select a File", n >= 10000};
        make_program_dir(machine, name, setup);
        make_listing(machine, name, n);
        listings.push_back(w);
    }
    std::vector<unsigned char> chunk = program_like_chunk();
    auto make_patch = [&](const std::string& name, long mib, bool peers) {
        patch_work w{mib, drive_c + "/" + name, drive_c + "/" + name + "/" + name + ".EXE",
                     "C:\\" + name + "\\*.* : Select a File", 0, 'B', peers};
        make_program_dir(machine, name, setup);
        w.marker_at = make_target(w.target, mib, chunk);
        return w;
    };
    link_work links{quick ? 30 : 300};
    for (bool absolute : {true, false}) {
        const std::string dir = absolute ? "ABSLINKS" : "RELLINKS";
        make_link_chains(machine, dir, links.entries, absolute);
        machine.install_program('C', dir + "/SETUP.EXE", setup);
    }
    patch_work small = make_patch("SMALL", small_mib, false);
    patch_work big = make_patch("BIG", big_mib, true);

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
    image_work image{image_entries, setup, tessaline};
    // The reference install: the same files onto a directory drive C:.
    dos_machine dirs("AC", parent);
    dirs.make_dir('C', "DEST");
    dirs.put('C', "DEST/AUTOEXEC.BAT", "rem\r\n");
    for (int i = 0; i < 3; ++i) dirs.put('A', product_names[i], product_bytes(i));
    // Given back before the runs: a child's peak counts the pages it had
    // from the driver at the fork.
    std::vector<unsigned char>().swap(chunk);
    // Written out before the clock starts, so that no write-back of them
    // runs beside the runs.
    sync();

    std::printf("taking turns: 1 round to fill the page cache, then %d ...\n", runs);
    std::fflush(stdout);
    long driver_kib = anonymous_kib();
    for (int round = 0; round <= runs; ++round) {
        bool counted = round > 0;
        for (listing_work& w : listings) listing_round(w, machine, counted);
        link_round(links, machine, counted);
        patch_round(big, machine, counted);
        patch_round(small, machine, counted);
        image_round(image, images, dirs, counted);
    }
    check_installed(images);
    std::printf("\n");
    print_table(listings, links, small, big, image, runs, driver_kib);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc == 6 && std::strcmp(argv[5], "quick") == 0;
    int runs = argc >= 5 ? std::atoi(argv[4]) : 0;
    if ((argc != 5 && !quick) || runs < 1) {
        std::fprintf(stderr, "usage: bench_programs SETUP TESSALINE PARENT_DIR RUNS [quick]\n");
        return 2;
    }
    try {
        return bench(std::filesystem::absolute(argv[1]).string(), std::filesystem::absolute(argv[2]).string(),
                     argv[3], runs, quick);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_programs: %s\n", e.what());
        return 1;
    }
}
