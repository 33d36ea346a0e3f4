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

// tessaline's product: the distribution disk in A: (the current
// directory) and a hard disk C: with C:\DOS and C:\UTIL, the latter
// holding autoexec.bat.
inline const std::string exe_bytes = std::string("MZ\0\x1a\r\nPellimor", 14);
inline const std::string sus_bytes = "settings\r\n";
inline const std::string tool_bytes = "MZ quorix";
inline const std::string batch_bytes = "echo off\r\n";

inline void stock_installer(const dos_machine& fm)
{
    fm.put('A', "pellimor.exe", exe_bytes);
    fm.put('A', "pellimor.sus", sus_bytes);
    fm.put('A', "quorix.exe", tool_bytes);
    fm.make_dir('C', "UTIL");
    fm.make_dir('C', "DOS");
    fm.put('C', "UTIL/autoexec.bat", batch_bytes);
}

// setup (the host program setup_bin) as C:\UTIL\SETUP.EXE beside the
// target PROG.EXE: the file window opens on C:\UTIL with "\.." first and
// PROG.EXE second.
inline void stock_setup(const dos_machine& fm, const std::string& setup_bin, const std::string& target)
{
    fm.make_dir('C', "UTIL");
    fm.install_program('C', "UTIL/SETUP.EXE", setup_bin);
    fm.put('C', "UTIL/PROG.EXE", target);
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
