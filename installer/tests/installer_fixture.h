// What the installer's unit tests share: a drive C: on a temporary DOS
// machine, the memory backend's key script with its snapshots on (the
// fatal paths close their window after the wait, so the screen of the
// moment is gone by the time the test looks: con_memory_script(keys,
// true), con_memory_snapshots()), and the installer's module state put
// back between tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/con_memory.h"
#include "dos_machine.h"
#include "screen_picture.h"

// The main window over the whole screen: the frame (F) with the title in
// its top edge and the footer in its bottom one, and the interior's lines
// (M), each padded to its width, blank below them.
screen_picture main_window_picture(const std::vector<std::string>& lines, int text, int frame);

class installer_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    dos_machine machine{"C"};

    // Drive C: again, current directory the given host subdirectory.
    void enter_dir(const std::string& rel);
    // The DOS PATH the program sees; none unsets it.
    void set_path(const char* value);
};
