/*
 * Runs a program in a pane of its own tmux server and learns about it in two ways: by asking tmux
 * for the screen, title and flags, and by reading small record files that a generated shell script
 * writes around the run. launch writes that script, starts the server and returns once the process
 * id is on record. Input, resizing and screen reads then go through tmux, while signals go
 * straight to the recorded process. Exit status and terminal damage are meaningful only after
 * wait_exit has returned true.
 */
#include "fault_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

bool poll_until(int timeout_ms, auto&& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tested before the deadline, so the condition is tried at least once even with a timeout
        // of 0.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string run_capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run: " + command);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

std::string shell_quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

fault_session::fault_session()
{
    char pattern[] = "/tmp/fault-session-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The server's socket lives with the records, so it goes with them.
    server_ = dir_ + "/tmux.sock";
}

fault_session::~fault_session()
{
    // The server goes before the directory, since tmux finds it through the socket in there.
    if (started_) tmux("kill-server 2>/dev/null");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string fault_session::tmux(const std::string& args) const
{
    // The private socket and the empty configuration keep the user's own tmux sessions and
    // settings out of the test. args is shell text, so callers quote what needs it.
    return run_capture("tmux -S " + shell_quote(server_) + " -f /dev/null " + args);
}

void fault_session::launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& cwd, int cols, int rows, bool with_terminal)
{
    // env -i clears the inherited environment, so the program sees just what is listed here. exec
    // keeps the process id that the shell has already written down, which makes it the program's
    // own.
    std::string command = "exec env -i TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8";
    for (const std::string& e : env) command += " " + shell_quote(e);
    // A sanitizer build's options go along with the program.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) command += " " + shell_quote(std::string(name) + "=" + value);
    for (const std::string& a : argv) command += " " + shell_quote(a);
    // Only the program loses its terminal input; the wrapper's stty calls still read the pane's.
    if (!with_terminal) command += " </dev/null";
    // The program runs as a child of the wrapper so the wrapper sees how
    // it ended; its own process writes its id first.
    std::ofstream script(dir_ + "/run.sh");
    // The status is saved at once, before stty replaces $?, but gets its final name only after the
    // modes are recorded. Whoever sees status can therefore rely on after being complete. The
    // sleep keeps the pane open for inspection.
    script << "d=" << shell_quote(dir_) << "\n"
           << "stty -g > \"$d/before\"\n"
           << "sh -c " << shell_quote("echo $$ > " + shell_quote(dir_ + "/pid") + "; " + command) << "\n"
           << "echo $? > \"$d/status.tmp\"\n"
           << "stty -g > \"$d/after\"\n"
           << "mv \"$d/status.tmp\" \"$d/status\"\n"
           << "exec sleep 3600\n";
    script.close();
    // Quoted twice, as two shells read it: the one popen starts and the one tmux runs the command
    // with.
    tmux("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -c " +
         shell_quote(cwd) + " " + shell_quote("sh " + shell_quote(dir_ + "/run.sh")));
    // Set before the wait, so that the destructor ends the server even if the program never
    // starts.
    started_ = true;
    if (!poll_until(5000, [&] { return !read_record("pid").empty(); }))
        throw std::runtime_error("the program did not start in tmux");
}

void fault_session::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& cwd, int cols, int rows)
{
    launch(argv, env, cwd, cols, rows, true);
}

void fault_session::start_without_terminal(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env, const std::string& cwd)
{
    launch(argv, env, cwd, 80, 25, false);
}

std::string fault_session::read_record(const char* name) const
{
    // A file not there yet reads as empty, as does one the shell has created but not filled. The
    // polls take empty to mean not yet.
    std::ifstream in(dir_ + "/" + name);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string fault_session::screen() const
{
    std::string raw = tmux("capture-pane -p -t 0");
    // Trailing blanks of each row cut, trailing empty rows dropped.
    std::string out, line;
    for (char c : raw) {
        if (c == '\n') {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    return out;
}

std::string fault_session::pane_title() const
{
    std::string title = tmux("display-message -p -t 0 '#{pane_title}'");
    if (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

bool fault_session::wait_for(const std::string& text, int timeout_ms) const
{
    // Rows are joined by line feeds, so text that wraps onto the next row is not found.
    return poll_until(timeout_ms, [&] { return screen().find(text) != std::string::npos; });
}

// With -l tmux types the characters as they are: "Enter" arrives as five letters, not as the key.
void fault_session::send_text(const std::string& text) const { tmux("send-keys -t 0 -l " + shell_quote(text)); }

void fault_session::send_key(const std::string& name) const { tmux("send-keys -t 0 " + name); }

void fault_session::resize(int cols, int rows) const
{
    tmux("resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

void fault_session::signal(int sig) const
{
    pid_t pid = static_cast<pid_t>(std::atoi(read_record("pid").c_str()));
    // Without a record the id is 0, and kill would then signal the test's own process group.
    if (pid > 0) kill(pid, sig);
}

bool fault_session::wait_exit(int timeout_ms) const
{
    return poll_until(timeout_ms, [&] { return !read_record("status").empty(); });
}

int fault_session::exit_status() const
{
    std::string s = read_record("status");
    // -1 means that no status has been recorded yet.
    return s.empty() ? -1 : std::atoi(s.c_str());
}

std::string fault_session::terminal_damage() const
{
    std::string damage;
    if (read_record("before") != read_record("after")) damage += "terminal modes differ after the run; ";
    std::string flags = tmux("display-message -p -t 0 '#{alternate_on} #{cursor_flag}'");
    // Expects alternate screen off and cursor on. Just the start is compared, because tmux ends
    // its answer with a line feed; an empty answer counts as damage.
    if (flags.rfind("0 1", 0) != 0) damage += "alternate screen / cursor flags are " + flags;
    return damage;
}
