// What every fault test starts from: a machine of drives, a session to
// run a program in, and the two checks each test makes of a run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fault_machine.h"
#include "fault_session.h"

class fault_fixture : public ::testing::Test {
protected:
    // Waits for text, failing with the screen when it does not come.
    void expect_screen(const std::string& text, int timeout_ms = 5000) { expect_screen_of(s, text, timeout_ms); }

    // The program ended with status and left the terminal as it was.
    void expect_end(int status) { expect_end_of(s, status); }

    // The same two for the session of a table's row.
    static void expect_screen_of(const fault_session& fs, const std::string& text, int timeout_ms = 5000)
    {
        EXPECT_TRUE(fs.wait_for(text, timeout_ms)) << "no \"" << text << "\" on the screen:\n" << fs.screen();
    }

    static void expect_end_of(const fault_session& fs, int status)
    {
        ASSERT_TRUE(fs.wait_exit()) << "the program did not end:\n" << fs.screen();
        EXPECT_EQ(fs.exit_status(), status) << fs.screen();
        EXPECT_EQ(fs.terminal_damage(), "");
    }

    fault_machine m;
    fault_session s;
};
