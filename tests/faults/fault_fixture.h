// What every fault test starts from: a machine of drives, a tmux session
// to run a program in, and the two checks each test makes of a run.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "dos_machine.h"
#include "tmux_session.h"

// A run as the fault tests make it: argv in cwd with exactly env, on a
// terminal that says it is tmux.
inline tmux_options fault_run(std::vector<std::string> argv, std::vector<std::string> env, std::string cwd,
                              int cols = 80, int rows = 25)
{
    tmux_options o;
    o.command = std::move(argv);
    o.working_dir = std::move(cwd);
    o.env = std::move(env);
    o.exact_env = true;
    o.term = "tmux-256color";
    o.cols = cols;
    o.rows = rows;
    return o;
}

// argv under the shell's file size limit of 4096 bytes (ulimit -f 8): a
// disk that takes no byte past 4096 in any file. The program itself must
// take a write there as a failed one, as on a full disk, not die of it.
inline std::vector<std::string> on_a_disk_full_at_4096(const std::vector<std::string>& argv)
{
    std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" \"$@\""};
    limited.insert(limited.end(), argv.begin(), argv.end());
    return limited;
}

class fault_fixture : public ::testing::Test {
protected:
    // Waits for text, failing with the screen when it does not come.
    void expect_screen(const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        expect_screen_of(s, text, timeout);
    }

    // The program ended with status and left the terminal as it was.
    void expect_end(int status) { expect_end_of(s, status); }

    // The same two for the session of a table's row.
    static void expect_screen_of(tmux_session& fs, const std::string& text, std::chrono::milliseconds timeout = 5000ms)
    {
        EXPECT_TRUE(fs.wait_for_text(text, timeout));
    }

    static void expect_end_of(tmux_session& fs, int status)
    {
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_EQ(fs.exit_status(), status) << fs.screen();
        EXPECT_EQ(fs.terminal_damage(), "");
    }

    dos_machine m;
    tmux_session s;
};
