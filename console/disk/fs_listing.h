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

// The entries of a listing, in a mapping of their own that grows in place
// (the kernel moves its pages, nothing is copied), so that a directory of
// a million entries costs its 24 bytes an entry and never twice that
// while the listing grows. append throws std::bad_alloc when it cannot.
class fs_entry_list {
public:
    fs_entry_list() = default;
    fs_entry_list(const fs_entry_list&) = delete;
    fs_entry_list& operator=(const fs_entry_list&) = delete;
    ~fs_entry_list();

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    fs_found_entry* begin() { return items; }
    fs_found_entry* end() { return items + count; }
    const fs_found_entry* begin() const { return items; }
    const fs_found_entry* end() const { return items + count; }
    fs_found_entry& operator[](std::size_t i) { return items[i]; }
    const fs_found_entry& operator[](std::size_t i) const { return items[i]; }
    fs_found_entry& back() { return items[count - 1]; }
    void push_back(const fs_found_entry& e) { append(&e, 1); }
    void append(const fs_found_entry* from, std::size_t n);
    // Keeps the first n (n at most size()).
    void cut_to(std::size_t n) { count = n; }

private:
    fs_found_entry* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

struct fs_listing {
    int drive = 0;
    std::vector<std::string> dirs;  // the directory's spellings from the root
    uint64_t changes = 0;           // fs_state::changes when read
    int searches = 0;               // how many searches it served
    fs_host_mark host;              // the host kind's mark of the directory as read
    fs_entry_list entries;
};

struct fs_pending_search {
    uint32_t serial = 0;  // 0: free
    uint32_t last_use = 0;
    std::shared_ptr<const fs_listing> listing;
    char want[11];    // the pattern's form (fs_search.cpp)
    bool every_name;  // want is wildcards only ("*.*")
    unsigned mask;    // the attributes asked for
    bool every_entry;  // every name, and the mask wants every attribute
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
