// Directory listings and the searches that hand them out. A listing is
// one read of a directory by its drive's kind; the search slots keep the
// entries of a listing that match a pattern.
#pragma once

#include "console/fs_testing.h"  // fs_stamp_words
#include "fs_drive.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct fs_listing {
    int drive = 0;
    std::vector<std::string> dirs;  // the directory's spellings from the root
    uint64_t changes = 0;           // fs_state::changes when read
    int searches = 0;               // how many searches it served
    fs_host_mark host;              // the host kind's mark of the directory as read
    std::vector<fs_found_entry> entries;
};

struct fs_pending_search {
    uint32_t serial = 0;  // 0: free
    uint32_t last_use = 0;
    std::shared_ptr<const fs_listing> listing;
    std::vector<uint32_t> picks;  // the listing's entries that match, in order
};

inline constexpr std::size_t fs_search_slots = 8;

// The listing of the directory dir names (fs_listing.cpp): the one kept
// when it served one search only, the program changed no disk since and
// the drive's kind finds the directory as it was; else a new read, kept.
// None, with the last error set, when the drive cannot be read.
std::shared_ptr<const fs_listing> fs_listing_of(const fs_resolved& dir);

// Puts name (a DOS name, or "." or "..") upper-cased into e.
void fs_set_entry_name(const std::string& name, fs_found_entry& e);

// The host time of DOS time and date words (fs_stamp.cpp), the way back
// of fs_stamp_words (console/fs_testing.h).
bool fs_time_of_words(uint16_t time, uint16_t date, struct timespec& out);
