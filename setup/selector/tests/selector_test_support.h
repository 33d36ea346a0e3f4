// Shared by the selector's tests: records in dir_entries made from names,
// and the screen read back as a viewport of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "screen_picture.h"
#include "selector/scan.h"

// One record per entry: a name ending in '\' is a plain directory (0x10),
// any other a file (0x20). The directory part is dir.
void make_entries(const std::vector<std::string>& names, const std::string& dir = "C:\\");

// The same cells as they show now, as a picture a later screen is checked
// against: a letter for each attribute, in the order first met.
screen_picture screen_as_picture(int left, int top, int right, int bottom);

// Drive C: (and D: when asked) of a temporary DOS machine mapped into
// the test, the current directory C:'s root; gone with the machine.
// Files of D: go through the machine itself.
struct temp_drive {
    dos_machine machine;
    std::string root;  // host directory of C:
    explicit temp_drive(bool with_d = false);

    // Host paths relative to C:'s root, '/' between components: the
    // machine's own helpers on drive C:.
    void dir(const std::string& relative) const;
    void file(const std::string& relative, const std::string& content = "x") const;
    // Removes every file of the drive, whatever the case of its name; the directories stay.
    void clear_files() const;
};

// The whole screen as it was each time a key was read (the memory
// backend's snapshots), row by row; past the end of the keys: a test
// failure.
struct snapshot {
    std::vector<std::string> text;   // rows 1..25
    std::vector<std::string> attrs;  // the same rows' attributes, a byte a cell
};
const std::vector<snapshot>& snapshot_seen();
std::size_t snapshot_keys_left();
// Makes the memory backend current with these keys and with snapshots,
// none kept yet.
void give_keys(std::vector<uint16_t> keys);
