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
    void expect_screen(const std::string& text, int timeout_ms = 5000)
    {
        EXPECT_TRUE(s.wait_for(text, timeout_ms)) << "no \"" << text << "\" on the screen:\n" << s.screen();
    }

    // The program ended with status and left the terminal as it was.
    void expect_end(int status)
    {
        ASSERT_TRUE(s.wait_exit()) << "the program did not end:\n" << s.screen();
        EXPECT_EQ(s.exit_status(), status) << s.screen();
        EXPECT_EQ(s.terminal_damage(), "");
    }

    fault_machine m;
    fault_session s;
};
