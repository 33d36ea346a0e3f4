// What unit tests share: the program's end and an exhausted key script
// arrive as exceptions, and the screen model is compared with pictures.
#pragma once

#include <gtest/gtest.h>

#include "screen_picture.h"

#include <string>
#include <utility>
#include <vector>

// Thrown where the program would have ended.
struct program_exit {
    int status;
};
// Thrown when the code under test reads a key the test did not script.
struct script_exhausted {};

class dos_machine;

// Maps drives of a machine into this process's disk services (fs_init):
// each letter of `drives` (every drive of the machine when empty) to the
// machine's drive of that letter, the current directory at the whole DOS
// path cwd ("C:\\UTIL"). A fatal failure with fs_init's reason when it
// refuses: check HasFatalFailure() where that matters.
void machine_map(const dos_machine& machine, const std::string& cwd, const std::string& drives = "");
// A host file written whole (its directories made first), a failure of
// the test when it cannot be; and a host file's bytes ("" when missing).
void host_put(const std::string& path, const std::string& bytes);
std::string host_bytes(const std::string& path);

// The console's screen, or a snapshot of it, compared with a picture.
::testing::AssertionResult screen_matches(const screen_picture& picture);
::testing::AssertionResult shot_matches(const std::string& screen, const screen_picture& picture);
