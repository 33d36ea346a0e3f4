// What the installer's unit tests share: a drive C: on a temporary DOS
// machine, a key script that keeps the screen as it stood at every key
// wait (the fatal paths close their window after the wait, so the screen
// of the moment is gone by the time the test looks), and the installer's
// module state put back between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "screen_picture.h"

// The screen (4000 bytes, two a cell) at one key wait.
struct screen_shot {
    std::string cells;
};

// The main window over the whole screen: the frame (F) with the title in
// its top edge and the footer in its bottom one, and the interior's lines
// (M), each padded to its width, blank below them.
screen_picture main_window_picture(const std::vector<std::string>& lines, int text, int frame);

// Keys to answer the program's key waits with, through the memory
// backend with its snapshots: the screen is kept at each wait. A wait past
// the end of the keys fails the test and throws script_exhausted.
void shot_keys_start(std::initializer_list<uint16_t> keys);
const std::vector<screen_shot>& shots();
std::size_t shot_keys_left();

class installer_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    dos_machine machine{"C"};
    const std::string drive = machine.root('C');  // host directory of drive C:

    // Host files of drive C:, by host path relative to its root.
    void put_file(const std::string& rel, const std::string& bytes);
    std::string file_bytes(const std::string& rel);
    bool file_exists(const std::string& rel);
    void make_dir(const std::string& rel);
    // Drive C: again, current directory the given host subdirectory.
    void enter_dir(const std::string& rel);
    // The DOS PATH the program sees; none unsets it.
    void set_path(const char* value);
};
