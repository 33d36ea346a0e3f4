// The terminal-output benchmark: what setup and tessaline send to the
// terminal for one screen update, beside the floor for that update.
//
//   bench_term [WORK_DIR]
//
// Each program runs as dos_start runs it, in a pseudo-terminal of 80x25
// with TERM=xterm-256color and a UTF-8 locale, on the drive C: of a DOS
// machine made in a fresh directory under WORK_DIR (default /tmp) and
// removed afterwards.
// This driver stands in for the C library's write and poll: write()
// calls to standard output are counted with their bytes, and a poll on
// standard input is the moment the program waits for its next key, where
// the update it made is closed. The updates: setup's first paint of a file
// window of 200 entries, a Down, a PgDn, and tessaline's first paint and a
// character typed into its directory-number field.
//
// The floor of an update: the cells whose character or attribute changed
// since the last update, each as its character (UTF-8); a cursor address
// before each one that does not follow the last written cell in reading
// order, the cheapest of the address (cup), a move right (cuf), CR and a
// line down, or the cells in between written again where they carry the
// attribute in use; a single SGR with just the colours (and blink) that
// change where the attribute changes, the colours as the PC's own among
// the terminal's 256; the cursor placed where the model
// has it, and shown or hidden where that changed. It sends nothing that
// the screen does not need and uses no shortcut a terminal might lack.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_backend.h"
#include "console/cp437.h"
#include "console/dos.h"
#include "dos_machine.h"
#include "installer/flow.h"
#include "setup/setup_flow.h"
#include "textwin/mode.h"

#include <term.h>  // after everything else: it defines macros with short names

// The programs' own data, as their main files define it.
TEXTWIN_DEFINE_PROGRAM_MARKER();
const marker_keys setup_marker_keys = {"Morvel C", "Morvel B"};

namespace {

constexpr int max_updates = 16;
constexpr long long deadline_ms = 20000;  // for any one update

// Written by the program (the child), read by the driver, in memory both
// share.
struct shared_figures {
    int updates;  // closed so far
    long writes[max_updates];
    long bytes[max_updates];
    long floor[max_updates];
    long pending_writes, pending_bytes;  // of the update still open
};
shared_figures* figures = nullptr;
bool in_program = false;  // this process is the program being measured

// --- the floor ---

struct cell {
    uint8_t ch, attr;
    bool known;  // false: what the terminal shows is not a cell of the model
};
cell last_screen[con_rows][con_cols];
int last_attr = -1;  // the attribute the last update left behind
int last_cursor_row = -1, last_cursor_col = -1;
int last_hidden = -1;

bool blank(uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

long cap_length(const char* name, int a = -1, int b = -1)
{
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return 0;
    if (a >= 0) s = tiparm(s, a, b);
    return s ? static_cast<long>(std::strlen(s)) : 0;
}

// The PC's colours as the entries of xterm's 256 nearest to them, which
// a terminal of 256 colours (the one here) is sent.
const int xterm_entry[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

long digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// An SGR with the parameters for what changes from one attribute to the
// next: foreground ("38;5;n"), background ("48;5;n"), blink ("5" or "25").
long sgr_length(int from, int to)
{
    if (from < 0) from = ~to & 0xFF;  // nothing known: all of it
    long parameters = 0, length = 0;
    auto add = [&](long n) {
        length += n;
        ++parameters;
    };
    if ((from & 0x0F) != (to & 0x0F)) add(5 + digits(xterm_entry[to & 0x0F]));
    if ((from & 0x70) != (to & 0x70)) add(5 + digits(xterm_entry[to >> 4 & 7]));
    if ((from & 0x80) != (to & 0x80)) add(to & 0x80 ? 1 : 2);
    return parameters ? 3 + length + (parameters - 1) : 0;
}

// The cheapest way from one cell to another: the address, a move to the
// right, CR and a line down, or the cells in between written again when
// they carry the attribute in use.
long move_length(int row, int col, int to_row, int to_col)
{
    long best = cap_length("cup", to_row, to_col);
    if (row >= 0 && to_row == row + 1 && to_col == 0) best = std::min(best, cap_length("cr") + cap_length("cud1"));
    if (row >= 0 && to_row == row && to_col > col) {
        best = std::min(best, cap_length("cuf", to_col - col));
        long again = 0;
        bool fits = true;
        for (int c = col; c < to_col && fits; ++c) {
            const cell& between = last_screen[row][c];
            char u[4];
            fits = between.known && between.attr == last_attr;
            again += blank(between.ch) ? 1 : cp437_to_utf8(between.ch, u);
        }
        if (fits) best = std::min(best, again);
    }
    return best;
}

long floor_of_update()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    long floor = 0;
    int row = last_cursor_row, col = last_cursor_col;  // where the next character goes
    for (int r = 0; r < con_rows; ++r)
        for (int c = 0; c < con_cols; ++c) {
            cell now = {bytes[(r * con_cols + c) * 2], bytes[(r * con_cols + c) * 2 + 1], true};
            cell& was = last_screen[r][c];
            const bool same = was.known && was.attr == now.attr &&
                              (was.ch == now.ch || (blank(was.ch) && blank(now.ch)));
            was = now;
            if (same) continue;
            if (r != row || c != col) floor += move_length(row, col, r, c);
            if (now.attr != last_attr) floor += sgr_length(last_attr, now.attr);
            last_attr = now.attr;
            char u[4];
            floor += blank(now.ch) ? 1 : cp437_to_utf8(now.ch, u);
            row = c + 1 < con_cols ? r : r + 1;
            col = c + 1 < con_cols ? c + 1 : 0;
        }
    int cursor_col, cursor_row;
    con_cursor_screen_pos(cursor_col, cursor_row);
    if (cursor_row - 1 != row || cursor_col - 1 != col) floor += cap_length("cup", cursor_row - 1, cursor_col - 1);
    last_cursor_row = cursor_row - 1;
    last_cursor_col = cursor_col - 1;
    const int hidden = con_cursor_hidden() ? 1 : 0;
    if (hidden != last_hidden) floor += cap_length(hidden ? "civis" : "cnorm");
    last_hidden = hidden;
    return floor;
}

// The program is about to wait for a key: its update is complete.
void close_update()
{
    shared_figures& f = *figures;
    if (f.updates >= max_updates) return;
    f.writes[f.updates] = f.pending_writes;
    f.bytes[f.updates] = f.pending_bytes;
    f.floor[f.updates] = floor_of_update();
    f.pending_writes = f.pending_bytes = 0;
    __atomic_add_fetch(&f.updates, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

// --- the C library's calls, as the program makes them ---

extern "C" ssize_t write(int fd, const void* buf, size_t n)
{
    const long done = syscall(SYS_write, fd, buf, n);
    if (in_program && fd == STDOUT_FILENO && done > 0) {
        ++figures->pending_writes;
        figures->pending_bytes += done;
    }
    return static_cast<ssize_t>(done);
}

// The C library declares the array as written only; the program filled it in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    // A poll that does not wait (the reader's look at what is already
    // there) is no end of an update.
    if (in_program && timeout != 0 && count > 0 && fds[0].fd == STDIN_FILENO && (fds[0].events & POLLIN))
        close_update();
    struct timespec ts = {timeout / 1000, (timeout % 1000) * 1000000L};
    return ppoll(fds, count, timeout < 0 ? nullptr : &ts, nullptr);
}
#pragma GCC diagnostic pop

namespace {

// Thrown to main, so that the machine's directories go on the way out.
[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

long long now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct program_run {
    const char* name;
    dos_entry_fn entry;
    std::vector<std::string> args;
    std::string dir;  // host working directory
    std::vector<std::string> env;
    struct step {
        const char* what;
        std::string keys;  // sent before the update; empty for the first paint
    };
    std::vector<step> steps;
};

// Runs the program in a pseudo-terminal through its steps and prints a
// line for each update.
void measure(const program_run& run)
{
    int master = -1;
    struct winsize ws = {static_cast<unsigned short>(con_rows), static_cast<unsigned short>(con_cols), 0, 0};
    std::memset(figures, 0, sizeof *figures);
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) die(std::string("forkpty: ") + std::strerror(errno));
    if (pid == 0) {
        if (chdir(run.dir.c_str()) != 0) _exit(127);
        clearenv();
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("PATH", "/usr/bin:/bin", 1);
        for (const std::string& e : run.env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv = {const_cast<char*>(run.name)};
        for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        in_program = true;
        _exit(dos_start(static_cast<int>(argv.size() - 1), argv.data(), run.entry));
    }

    // The output is read and dropped all along, so the program never
    // waits on a full terminal.
    auto drain_until = [&](int updates) {
        const long long until = now_ms() + deadline_ms;
        while (__atomic_load_n(&figures->updates, __ATOMIC_SEQ_CST) < updates) {
            if (now_ms() > until) {
                kill(pid, SIGKILL);
                die(std::string(run.name) + ": no update within the deadline");
            }
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                if (read(master, buf, sizeof buf) <= 0) die(std::string(run.name) + " ended early");
            }
        }
    };
    int expected = 0;
    for (const program_run::step& s : run.steps) {
        if (!s.keys.empty() && write(master, s.keys.data(), s.keys.size()) != static_cast<ssize_t>(s.keys.size()))
            die("cannot send keys");
        drain_until(++expected);
        const int i = expected - 1;
        const long floor = figures->floor[i];
        std::printf("  %-34s %6ld %8ld %8ld %8.2fx\n", (std::string(run.name) + ": " + s.what).c_str(),
                    figures->writes[i], figures->bytes[i], floor,
                    floor > 0 ? static_cast<double>(figures->bytes[i]) / static_cast<double>(floor) : 0.0);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
}

void bench(const std::string& work)
{
    // A local, not a static: a program that ends through exit() in the
    // child must not take the drives with it.
    dos_machine machine("C", work);
    void* shared = mmap(nullptr, sizeof(shared_figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) die("mmap failed");
    figures = static_cast<shared_figures*>(shared);

    // setup: a directory of 200 program files, so that PgDn has a page to go to.
    machine.make_dir('C', "many");
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/P%04d.EXE", i);
        machine.put('C', name, "");
    }
    // tessaline: its distribution, a batch file where it looks first, two
    // directories to choose from.
    machine.make_dir('C', "dist");
    machine.make_dir('C', "dos");
    machine.make_dir('C', "util");
    machine.put('C', "dist/pellimor.exe", std::string(5000, 'p'));
    machine.put('C', "dist/pellimor.sus", "settings\r\n\x1a");
    machine.put('C', "dist/quorix.exe", std::string(300, 'q'));
    machine.put('C', "dist/autoexec.bat", "");

    const std::string drive_c = machine.root('C');
    std::printf("terminal output of one screen update (TERM=xterm-256color, 80x25, UTF-8), beside the floor:\n");
    std::printf("  %-34s %6s %8s %8s %9s\n", "update", "writes", "bytes", "floor", "bytes/floor");
    measure({"setup", setup_main, {"-c"}, drive_c + "/many", machine.env(""),
             {{"first paint", ""}, {"Down", "\x1b[B"}, {"PgDn", "\x1b[6~"}}});
    measure({"tessaline", tessaline_main, {"-c"}, drive_c + "/dist", machine.env("C:\\DOS;C:\\UTIL"),
             {{"first paint", ""}, {"a typed character", "1"}}});
    std::printf("  goal: at most 2 writes for a key, bytes at most 1.3x the floor\n");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        std::string work = "/tmp";
        if (argc > 1) {
            work = argv[1];
            std::filesystem::create_directories(work);
        }
        bench(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_term: %s\n", e.what());
        return 1;
    }
    return 0;
}
