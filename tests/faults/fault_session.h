// A real program in a private tmux server, under a shell wrapper that
// records the terminal's modes before and after the run, the program's
// process id and its exit status. The pane outlives the program, so the
// screen it left and the terminal's state after it can be inspected.
// Every wait polls with a deadline; nothing sleeps a fixed time.
#pragma once

#include <string>
#include <vector>

class fault_session {
public:
    // Records go to a fresh directory under /tmp, removed with the session.
    fault_session();
    ~fault_session();
    fault_session(const fault_session&) = delete;
    fault_session& operator=(const fault_session&) = delete;

    // Runs argv in cwd with exactly env (NAME=value strings; TERM and a
    // UTF-8 locale are added), in a pane of cols x rows.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd, int cols = 80, int rows = 25);
    // Like start, with standard input from /dev/null: no terminal to read.
    void start_without_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                const std::string& cwd);

    // The pane's text, rows joined by line feeds, trailing blanks cut.
    std::string screen() const;
    // The pane's title, as the program last set it (tmux's #{pane_title}).
    std::string pane_title() const;
    // Waits until the screen holds text; false at the deadline.
    bool wait_for(const std::string& text, int timeout_ms = 5000) const;

    void send_text(const std::string& text) const;  // literal characters
    void send_key(const std::string& name) const;   // tmux key names: Enter, Escape, C-c, Down, F1
    void resize(int cols, int rows) const;
    // Sends a signal to the program itself (not to its shell).
    void signal(int sig) const;

    // Waits for the program to end; false at the deadline.
    bool wait_exit(int timeout_ms = 5000) const;
    // The wrapper's $?: the status, or 128 + the signal that ended it.
    int exit_status() const;
    // Empty when the terminal is as it was before the run (same modes, the
    // normal screen, the cursor shown); else what differs.
    std::string terminal_damage() const;

private:
    std::string tmux(const std::string& args) const;  // runs tmux on this server, gives its output
    std::string read_record(const char* name) const;
    void launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& cwd, int cols, int rows, bool with_terminal);

    std::string dir_;     // records: before, after, pid, status
    std::string server_;  // the tmux server's socket, among the records
    bool started_ = false;
};

// Quotes text for the POSIX shell.
std::string shell_quote(const std::string& text);
