// The tmux session of the test kit. Every tmux call runs the client
// directly (no shell) with an explicit environment and a time limit.

#include "tmux_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#ifndef TMUX_PROGRAM
// A build may define another path. It has to be a full one, since execve does not search PATH.
#define TMUX_PROGRAM "/usr/bin/tmux"
#endif

namespace {

// The limit for one tmux client call as a whole; a client that runs past it is killed.
constexpr auto tmux_call_limit = 10s;
constexpr auto poll_interval = 10ms;
// The pause between the two looks that wait_for takes at a matching screen.
constexpr auto settle_interval = 20ms;

// Compares what a viewer would see, with ch left out because text holds the same character. The
// sizes are checked first, so the loop can index both cell lists by one counter.
bool same_screen(const tmux_screen& a, const tmux_screen& b)
{
    if (a.cols != b.cols || a.rows != b.rows || a.cells.size() != b.cells.size() ||
        a.cursor_col != b.cursor_col || a.cursor_row != b.cursor_row ||
        a.cursor_visible != b.cursor_visible || a.alternate != b.alternate)
        return false;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        const tmux_cell& x = a.cells[i];
        const tmux_cell& y = b.cells[i];
        if (x.text != y.text || x.fg != y.fg || x.bg != y.bg || x.bold != y.bold || x.blink != y.blink ||
            x.reverse != y.reverse)
            return false;
    }
    return true;
}

// status is the client's exit code, or -1 when a signal ended it, as happens at the time limit.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Runs argv with env as its whole environment and collects its output.
run_result run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("tmux session: pipe failed");
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Both arrays only borrow the strings of argv and env, which outlive the fork and the exec.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("tmux session: fork failed");
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        // With /dev/null as its input the client cannot take keys from the terminal the tests run
        // in.
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit leaves the parent's exit handlers and copied stdio
        // buffers alone.
        _exit(127);
    }
    // The parent has to drop its own write ends, or its reads would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result r{-1, {}, {}};
    // One deadline covers the whole call, so a client that keeps printing a little at a time
    // cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + tmux_call_limit;
    // Both pipes are watched together: reading one to its end first could leave the client blocked
    // on the other once that was full.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            // The loop ends here, but waitpid below still reaps the client, and the kill makes the
            // status -1.
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable because a pipe closed with nothing left may report only
            // that; the read then returns 0 and retires the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll passes over negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // Only a loop left early still has descriptors open here.
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quote_for_message(const std::vector<std::string>& args)
{
    std::string s;
    // Joined with blanks and not quoted, so the result is for reading and not for a shell.
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

// The tmux client's own environment: the server started by the first
// call inherits it, and so does every pane.
std::vector<std::string> base_env()
{
    const char* home = std::getenv("HOME");
    return {"PATH=/usr/local/bin:/usr/bin:/bin", std::string("HOME=") + (home ? home : "/tmp"), "LANG=C.UTF-8"};
}

// Decodes the character at s[i] and returns its length in bytes; moving i on is left to the
// caller. C3 A9 has length 2: 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9.
int decode_utf8(const std::string& s, std::size_t& i, char32_t& ch)
{
    const auto b = static_cast<unsigned char>(s[i]);
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the loop
    // below inside the string.
    if (i + static_cast<std::size_t>(length) > s.size()) length = 1;
    ch = length == 1 ? b : (b & (0x7F >> length));
    for (int k = 1; k < length; ++k) ch = ch << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return length;
}

// One SGR sequence's parameters applied to the pen.
void apply_sgr(const std::string& params, tmux_cell& pen)
{
    std::vector<int> p;
    std::string cur;
    // The added ';' closes the last parameter, and an empty one counts as 0. So "1;31" gives 1 and
    // 31, and the empty parameters of a bare ESC [ m give a single 0, the reset.
    for (char c : params + ";") {
        if (c == ';' || c == ':') {
            p.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        // Reads the colour that follows a 38 or 48 and moves i to its last parameter, so the loop
        // goes on behind it. 38;5;208 sets 208, and 38;2;255;85;0 sets 0xFF5500 with the
        // direct-colour mark. When too few parameters follow, the colour stays and they are read
        // as codes of their own.
        auto extended = [&](int& colour) {
            if (i + 2 < p.size() && p[i + 1] == 5) {
                colour = p[i + 2];
                i += 2;
            } else if (i + 4 < p.size() && p[i + 1] == 2) {
                colour = tmux_rgb_colour | p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4];
                i += 4;
            }
        };
        if (v == 0) {
            pen.fg = pen.bg = tmux_default_colour;
            pen.bold = pen.blink = pen.reverse = false;
        } else if (v == 1) {
            pen.bold = true;
        } else if (v == 5 || v == 6) {
            pen.blink = true;
        } else if (v == 7) {
            pen.reverse = true;
        } else if (v == 22) {
            pen.bold = false;
        } else if (v == 25) {
            pen.blink = false;
        } else if (v == 27) {
            pen.reverse = false;
        } else if (v >= 30 && v <= 37) {
            pen.fg = v - 30;
        } else if (v == 38) {
            extended(pen.fg);
        } else if (v == 39) {
            pen.fg = tmux_default_colour;
        } else if (v >= 40 && v <= 47) {
            pen.bg = v - 40;
        } else if (v == 48) {
            extended(pen.bg);
        } else if (v == 49) {
            pen.bg = tmux_default_colour;
        } else if (v >= 90 && v <= 97) {
            // The bright colours follow the eight plain ones, so 91 becomes 9.
            pen.fg = v - 90 + 8;
        } else if (v >= 100 && v <= 107) {
            pen.bg = v - 100 + 8;
        }
    }
}

}  // namespace

// --- the screen ---

tmux_screen tmux_parse_capture(const std::string& text, int cols, int rows)
{
    // The text is walked once with a pen that escape sequences change and characters are stamped
    // with. Cells no character reaches keep their defaults, and what lies beyond cols or rows is
    // dropped.
    tmux_screen s;
    s.cols = cols;
    s.rows = rows;
    s.cells.assign(static_cast<std::size_t>(cols * rows), tmux_cell{});
    tmux_cell pen;  // tmux carries attributes from one line to the next
    int row = 0, col = 0;
    for (std::size_t i = 0; i < text.size() && row < rows;) {
        const char c = text[i];
        if (c == '\n') {
            ++row;
            col = 0;
            ++i;
            continue;
        }
        if (c == '\033') {
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '[') {
                std::size_t k = j + 1;
                while (k < text.size() && !(text[k] >= 0x40 && text[k] <= 0x7E)) ++k;
                // k stands on the final byte, and only 'm' changes the pen; other sequences are
                // skipped. In ESC [ 1 ; 3 1 m with i at 0, j is 1 and k is 6, so the parameters
                // are the four characters from 2 and reading goes on at 7.
                if (k < text.size() && text[k] == 'm') apply_sgr(text.substr(j + 1, k - j - 1), pen);
                // For a sequence the text cuts off this lands past the end, and the outer loop
                // stops.
                i = k + 1;
            } else if (j < text.size() && text[j] == ']') {  // OSC, to BEL or ST
                std::size_t k = j + 1;
                while (k < text.size() && text[k] != '\a' && !(text[k] == '\033' && k + 1 < text.size() && text[k + 1] == '\\'))
                    ++k;
                // BEL is one byte, while ST is two, ESC and a backslash.
                i = k < text.size() && text[k] == '\a' ? k + 1 : k + 2;
            } else {
                // Any other escape is skipped as ESC and one character.
                i = j + 1;
            }
            continue;
        }
        char32_t ch;
        const int n = decode_utf8(text, i, ch);
        // Characters beyond the right edge still count columns but are not stored, since their
        // index would fall into the next row.
        if (col < cols) {
            tmux_cell& cell = s.cells[static_cast<std::size_t>(row * cols + col)];
            // The pen is copied first because the assignment replaces the whole cell, its text
            // included.
            cell = pen;
            cell.text = text.substr(i, static_cast<std::size_t>(n));
            cell.ch = ch;
        }
        ++col;
        i += static_cast<std::size_t>(n);
    }
    return s;
}

const tmux_cell& tmux_screen::at(int col, int row) const
{
    // Static, because the function returns a reference that must outlive the call.
    static const tmux_cell outside;
    if (col < 1 || col > cols || row < 1 || row > rows) return outside;
    return cells[static_cast<std::size_t>((row - 1) * cols + (col - 1))];
}

std::string tmux_screen::row_text(int row) const
{
    std::string s;
    for (int c = 1; c <= cols; ++c) s += at(c, row).text;
    return s;
}

std::string tmux_screen::row_trimmed(int row) const
{
    std::string s = row_text(row);
    // In a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string tmux_screen::text() const
{
    std::string out;
    // Blank rows at the bottom are then dropped down to one line end, so a wholly blank screen
    // gives a single newline. Blank rows above text stay.
    for (int r = 1; r <= rows; ++r) out += row_trimmed(r) + "\n";
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
}

bool tmux_screen::contains(const std::string& text) const
{
    // Text with a line end is sought in the joined rows, whose trailing blanks are gone. Text
    // without one is sought in full rows, so its trailing blanks can match, but it cannot run from
    // one row into the next.
    if (text.find('\n') != std::string::npos) return this->text().find(text) != std::string::npos;
    for (int r = 1; r <= rows; ++r)
        if (row_text(r).find(text) != std::string::npos) return true;
    return false;
}

namespace {

// The PC's sixteen colours as a terminal of direct colours has them, and
// as the entries of xterm's 256 nearest to them.
const int pc_rgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
const int pc_xterm[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};

// The PC colour of one of the PC's own colours, or -1.
int pc_own_colour(int colour)
{
    // Both forms are tried, direct and palette. The palette entries begin at 16, so a plain ANSI
    // colour never matches as one and is left to pc_attr's table.
    for (int pc = 0; pc < 16; ++pc)
        if (colour == (tmux_rgb_colour | pc_rgb[pc]) || colour == pc_xterm[pc]) return pc;
    return -1;
}

}  // namespace

int tmux_screen::pc_attr(int col, int row) const
{
    // ANSI numbers have red in bit 0 and blue in bit 2, and the PC has them the other way round:
    // ANSI red 1 is PC 4, and ANSI blue 4 is PC 1.
    static const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const tmux_cell& c = at(col, row);
    if (c.reverse) return -1;
    const int own_fg = pc_own_colour(c.fg), own_bg = pc_own_colour(c.bg);
    // Yellow 0xFFFF55 on blue 0x0000AA is 14 on 1, which gives 0x1E. The background must be below
    // 8 because bit 7 of the attribute is the blink.
    if (own_fg >= 0 && own_bg >= 0 && own_bg < 8 && !c.bold) return (c.blink ? 0x80 : 0) | own_bg << 4 | own_fg;
    if (c.fg < 0 || c.fg > 15 || c.bg < 0 || c.bg > 7) return -1;
    // Bold stands for the bright half: bold ANSI 3 on ANSI 4 is 6 + 8 on 1, again 0x1E. A colour
    // that is already bright is not raised twice.
    int fg = c.fg < 8 ? ansi_to_pc[c.fg] + (c.bold ? 8 : 0) : ansi_to_pc[c.fg - 8] + 8;
    return (c.blink ? 0x80 : 0) | ansi_to_pc[c.bg] << 4 | fg;
}

::testing::AssertionResult tmux_matches(const tmux_screen& screen, const screen_picture& p)
{
    std::vector<picture_row_seen> seen;
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        picture_row_seen r;
        const int row = p.row + static_cast<int>(i);
        // The picture is UTF-8 here, so its cells are counted in characters and not bytes. Cells
        // off the screen come from at()'s default cell, so a picture may hang over the edge.
        const std::size_t cells = picture_cells(p.rows[i].first, true);
        for (std::size_t c = 0; c < cells; ++c) {
            const int col = p.col + static_cast<int>(c);
            r.text += screen.at(col, row).text;
            r.attrs.push_back(screen.pc_attr(col, row));
        }
        seen.push_back(std::move(r));
    }
    return picture_compare(p, seen);
}

std::string tmux_screen::dump() const
{
    std::ostringstream out;
    out << "screen " << cols << "x" << rows << ", cursor " << cursor_col << "," << cursor_row
        << (cursor_visible ? " shown" : " hidden") << (alternate ? ", alternate screen" : "") << "\n";
    for (int r = 1; r <= rows; ++r) {
        char num[16];
        std::snprintf(num, sizeof num, "%2d|", r);
        out << num << row_trimmed(r) << "\n";
    }
    return out.str();
}

// --- the session ---

namespace {

// The wrapper around the program: $1 is the records' directory, $2 says
// whether the program keeps the terminal as its input, the rest is the
// program's command. The program's own process writes its id before it
// becomes the program, so the id is the program's; the status comes last,
// so that the modes after the run are there once it is.
const char* const wrapper_script =
    "d=$1; t=$2; shift 2\n"
    "stty -g > \"$d/before\"\n"
    "if [ \"$t\" = 1 ]; then\n"
    "  sh -c 'echo $$ > \"$0/pid\"; exec \"$@\"' \"$d\" \"$@\"\n"
    "else\n"
    "  sh -c 'echo $$ > \"$0/pid\"; exec \"$@\"' \"$d\" \"$@\" < /dev/null\n"
    "fi\n"
    "st=$?\n"
    "stty -g > \"$d/after\"\n"
    "echo $st > \"$d/status.part\"; mv \"$d/status.part\" \"$d/status\"\n"
    "exec sleep 100000\n";

// The program's whole environment, as arguments of env -i.
std::vector<std::string> program_env(const tmux_options& o)
{
    // exact_env leaves out PATH and HOME; otherwise the program starts from the client's own three
    // variables.
    std::vector<std::string> env = o.exact_env ? std::vector<std::string>{"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}
                                               : base_env();
    env.push_back("TERM=" + o.term);
    // Sanitizer settings of the test run are passed on when set, since env -i would drop them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    // Later assignments win, so the test's own come last.
    env.insert(env.end(), o.env.begin(), o.env.end());
    return env;
}

}  // namespace

// Runs one client call against this session's own server and returns its output. Any status but 0
// throws with the command and its error text, so callers need not check.
std::string tmux_session::tmux(const std::vector<std::string>& args) const
{
    // -S names the private socket, -f /dev/null keeps the user's configuration out, and -u makes
    // the client use UTF-8.
    std::vector<std::string> argv = {TMUX_PROGRAM, "-u", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run(argv, base_env());
    if (r.status != 0)
        throw std::runtime_error("tmux session: `" + quote_for_message(argv) + "` failed: " + r.err);
    return r.out;
}

tmux_session::tmux_session()
{
    char dir_template[] = "/tmp/tessaline-tmux-XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error("tmux session: mkdtemp failed");
    dir_ = dir_template;
    // The server's socket lives in the session's own directory, so a
    // server that leaves it behind leaves nothing in tmux's shared one.
    socket_ = dir_ + "/socket";
}

// The delegated constructor has finished when start runs, so the destructor still cleans up if
// start throws.
tmux_session::tmux_session(tmux_options options) : tmux_session() { start(std::move(options)); }

tmux_session::~tmux_session()
{
    // kill-server fails when no server is left, and the exception must not leave a destructor. The
    // directory goes last, because the client needs the socket in it.
    if (started_) {
        try {
            tmux({"kill-server"});
        } catch (...) {
            // The server may have gone with its last pane.
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void tmux_session::start(tmux_options options)
{
    if (started_) throw std::runtime_error("tmux session: started twice");
    options_ = std::move(options);
    if (options_.command.empty()) throw std::runtime_error("tmux session: no command");
    // Without a directory of its own the program starts in the test's current one, or in / when
    // that cannot be read.
    std::string cwd = options_.working_dir;
    if (cwd.empty()) {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf) ? buf : "/";
    }

    // All commands go in one client call, parted by ";" arguments, with the options before
    // new-session so that its pane is made under them. After -c and the script, sh takes
    // "tmux-wrapper" as $0, the directory as $1 and the terminal flag as $2; env -i and what
    // follows it are the command.
    std::vector<std::string> args = {
        "start-server", ";",
        "set-option", "-g", "default-terminal", options_.term, ";",
        "set-option", "-g", "status", "off", ";",
        "set-option", "-g", "history-limit", "0", ";",
        "new-session", "-d", "-s", "main", "-x", std::to_string(options_.cols), "-y", std::to_string(options_.rows),
        "-c", cwd,
        "--", "/bin/sh", "-c", wrapper_script, "tmux-wrapper", dir_, options_.with_terminal ? "1" : "0",
        "env", "-i",
    };
    // env reads assignments up to the first argument that is not one, so they must stand before
    // the command.
    const std::vector<std::string> env = program_env(options_);
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), options_.command.begin(), options_.command.end());
    tmux(args);
    // Set before the wait below, so that a program that never reports its id still gets its server
    // killed by the destructor.
    started_ = true;

    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    // The id reads as 0 until the wrapper has written its record.
    while (pid() <= 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("tmux session: the program did not start within " +
                                     std::to_string(options_.timeout.count()) + " ms");
        std::this_thread::sleep_for(poll_interval);
    }
}

// Reads one of the wrapper's files. A missing one gives "", which callers take as not there yet,
// and the trailing line end is cut.
std::string tmux_session::record(const char* name) const
{
    std::ifstream in(dir_ + "/" + name);
    std::ostringstream all;
    all << in.rdbuf();
    std::string s = all.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

int tmux_session::pid() const { return std::atoi(record("pid").c_str()); }

void tmux_session::signal(int sig)
{
    // An id of 0 must not reach kill, which would signal the test's own process group.
    const pid_t p = static_cast<pid_t>(pid());
    if (p > 0) kill(p, sig);
}

// -l sends the text as it stands, so "Enter" arrives as five letters, and -- lets it begin with a
// dash.
void tmux_session::send_text(const std::string& text) { tmux({"send-keys", "-t", "main", "-l", "--", text}); }

void tmux_session::send_keys(const std::vector<std::string>& names)
{
    // Without -l tmux looks names up as keys, so "Enter" presses that key.
    std::vector<std::string> args = {"send-keys", "-t", "main"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

void tmux_session::send_bytes(const std::string& bytes)
{
    std::vector<std::string> args = {"send-keys", "-t", "main", "-H"};
    // As unsigned, a byte such as 0xE9 prints as "e9"; sign-extended it would not fit the buffer.
    for (unsigned char b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        args.push_back(hex);
    }
    tmux(args);
}

void tmux_session::resize(int cols, int rows)
{
    tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

void tmux_session::log_output()
{
    // -O pipes what the pane prints, from this call on; earlier output is not in the log. tmux
    // hands the command to a shell, hence the quotes.
    tmux({"pipe-pane", "-O", "-t", "main", "cat >> '" + dir_ + "/output'"});
}

std::string tmux_session::output_log() const
{
    // Before log_output has been called there is no file, and the result is empty.
    std::ifstream in(dir_ + "/output", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

tmux_screen tmux_session::capture()
{
    // State and contents are asked for in one call, to keep them as close in time as can be. The
    // first line holds the six numbers and the rest is the screen, where -e keeps the escape
    // sequences and -N the trailing blanks.
    const std::string out =
        tmux({"display-message", "-p", "-t", "main",
              "#{pane_width} #{pane_height} #{cursor_x} #{cursor_y} #{cursor_flag} #{alternate_on}", ";",
              "capture-pane", "-p", "-e", "-N", "-t", "main"});
    const std::size_t eol = out.find('\n');
    int w = 0, h = 0, x = 0, y = 0, visible = 0, alternate = 0;
    if (eol == std::string::npos ||
        std::sscanf(out.substr(0, eol).c_str(), "%d %d %d %d %d %d", &w, &h, &x, &y, &visible, &alternate) != 6)
        throw std::runtime_error("tmux session: cannot read the pane's state from: " + out.substr(0, eol));
    last_ = tmux_parse_capture(out.substr(eol + 1), w, h);
    // tmux counts the cursor from 0, while at() and the pictures count from 1.
    last_.cursor_col = x + 1;
    last_.cursor_row = y + 1;
    last_.cursor_visible = visible != 0;
    last_.alternate = alternate != 0;
    return last_;
}

std::string tmux_session::screen() { return capture().text(); }

std::string tmux_session::pane_title()
{
    std::string title = tmux({"display-message", "-p", "-t", "main", "#{pane_title}"});
    // Only the line end display-message adds is removed; blanks in the title stay.
    if (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

std::string tmux_session::pane_format(const std::string& format)
{
    std::string value = tmux({"display-message", "-p", "-t", "main", format});
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

testing::AssertionResult tmux_session::wait_for(const std::string& what,
                                                const std::function<bool(const tmux_screen&)>& done,
                                                std::chrono::milliseconds timeout)
{
    // Zero, and not a wait of no length, stands for the session's own timeout.
    if (timeout == 0ms) timeout = options_.timeout;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(capture())) {
            // ncurses may send one update in several writes, so a screen
            // that already matches can still be half drawn: it counts once
            // a second look a moment later finds it unchanged.
            const tmux_screen seen = last_;
            std::this_thread::sleep_for(settle_interval);
            // The second capture overwrites last_. If it differs, the loop starts over and asks
            // done again about a fresh screen.
            if (same_screen(seen, capture())) {
                last_ = seen;
                return testing::AssertionSuccess();
            }
            // The limit is tested here too, because continue skips the test below and a screen
            // that matches but keeps changing would loop for ever.
            if (std::chrono::steady_clock::now() >= deadline)
                return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << what
                                                   << "; it came, but the screen never stopped changing; the "
                                                      "screen is\n"
                                                   << last_.dump();
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(poll_interval);
    }
    return testing::AssertionFailure() << "waited " << timeout.count() << " ms for " << what << "; the screen is\n"
                                       << last_.dump();
}

testing::AssertionResult tmux_session::wait_for_text(const std::string& text, std::chrono::milliseconds timeout)
{
    return wait_for("\"" + text + "\"", [&](const tmux_screen& s) { return s.contains(text); }, timeout);
}

testing::AssertionResult tmux_session::wait_exit(std::chrono::milliseconds timeout)
{
    if (timeout == 0ms) timeout = options_.timeout;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The wrapper moves the finished record into place, so a status is never read half
        // written. It then sleeps on, which keeps the pane there for the capture.
        if (exit_status() >= 0) {
            capture();
            return testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(poll_interval);
    }
    capture();
    return testing::AssertionFailure() << "the program did not end within " << timeout.count()
                                       << " ms; the screen is\n"
                                       << last_.dump();
}

testing::AssertionResult tmux_session::wait_exit(int& status, std::chrono::milliseconds timeout)
{
    testing::AssertionResult ended = wait_exit(timeout);
    // After a timeout this is -1, as no record has been written.
    status = exit_status();
    return ended;
}

int tmux_session::exit_status() const
{
    const std::string s = record("status");
    // -1 means the run has not ended; a real status is 0 or more.
    return s.empty() ? -1 : std::atoi(s.c_str());
}

std::string tmux_session::terminal_damage()
{
    std::string damage;
    // Call this after wait_exit: until the wrapper has written its second record, the modes count
    // as different. An empty result means nothing was found.
    if (record("before") != record("after")) damage += "terminal modes differ after the run; ";
    const std::string flags = tmux({"display-message", "-p", "-t", "main", "#{alternate_on} #{cursor_flag}"});
    // "0 1" is the main screen with the cursor shown.
    if (flags.rfind("0 1", 0) != 0) damage += "alternate screen / cursor flags are " + flags;
    return damage;
}

std::string command_output(const std::string& command, int& status)
{
    std::string text;
    status = -1;
    // popen runs the command through a shell and collects only its standard output. status stays
    // -1 when it cannot be started or a signal ends it.
    FILE* out = popen(command.c_str(), "r");
    if (!out) return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    int raw = pclose(out);
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
    return text;
}

tmux_options tmux_run(std::vector<std::string> argv, std::vector<std::string> env, std::string cwd, int cols, int rows)
{
    tmux_options o;
    o.command = std::move(argv);
    o.working_dir = std::move(cwd);
    o.env = std::move(env);
    // The program sees only the locale, TERM, any sanitizer settings and env, so the result does
    // not hang on the caller's environment.
    o.exact_env = true;
    o.term = "tmux-256color";
    o.cols = cols;
    o.rows = rows;
    return o;
}
