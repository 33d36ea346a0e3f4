// The one state record of the disk services, and the one way a failure
// reaches the program: every failing path sets the last error through the
// fs_fail family, in the same statement that gives its result, so no path
// can return a failure and leave an older error behind.
#pragma once

#include "console/fs.h"
#include "fs_drive.h"
#include "fs_listing.h"
#include "fs_stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct fs_state {
    int last_error = fs_ok;
    fs_report_sink_fn report_sink = nullptr;  // none: standard error
    std::array<fs_drive, 26> drives;
    int current_drive = 0;
    std::array<fs_pending_search, fs_search_slots> searches;
    uint32_t search_serial = 0;
    uint32_t search_clock = 0;
    std::shared_ptr<fs_listing> kept;  // the last directory read, for the search after
    uint64_t changes = 0;              // the program's own changes to its disks so far (fs_changes.cpp)
    std::size_t read_ahead = fs_read_ahead_size;

    std::array<std::unique_ptr<fs_file>, fs_max_streams> streams;
};

extern fs_state fs_st;

inline fs_drive& fs_drive_of(int drive) { return fs_st.drives[static_cast<std::size_t>(drive)]; }

// --- failures (fs_error.cpp) ---

// The code for a host errno; fallback for one without its own.
int fs_error_of_errno(int e, int fallback);
// Each sets the last error to code and gives the failure result its
// caller returns: -1, the code itself, false, none.
int fs_fail(int code);
int fs_fail_code(int code);
bool fs_fail_false(int code);
std::nullptr_t fs_fail_null(int code);
// fs_fail for the code of errno.
int fs_fail_errno(int fallback);
// A stream's failure: the stream keeps it (fs_failed, its close) and it
// is the last error; false.
bool fs_fail_stream(fs_file& f, int code);
