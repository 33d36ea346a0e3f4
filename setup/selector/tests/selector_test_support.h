// Shared by the selector's tests and setup's: records in dir_entries made
// from names, and the screen's cells as a picture to compare a later screen
// with. Drives come from the test kit's DOS machine (mapped by
// machine_map), keys and snapshots from the memory backend's script.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "screen_picture.h"
#include "selector/scan.h"

// One record per entry: a name ending in '\' is a plain directory (0x10),
// any other a file (0x20). The directory part is dir.
void make_entries(const std::vector<std::string>& names, const std::string& dir = "C:\\");

// The same cells as they show now, as a picture a later screen is checked
// against: a letter for each attribute, in the order first met.
screen_picture screen_as_picture(int left, int top, int right, int bottom);
