// What the host directory kind keeps in the records the services share:
// how it reaches an entry again, how it tells a kept listing is current,
// and the host files under a stream. Only fs_host_*.cpp and fs_beneath.cpp
// read or write these; the services see them as opaque members.
#pragma once

#include "fs_host_fd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>

// A drive that is a host directory.
struct fs_host_drive {
    std::string root;  // canonical host directory, no trailing '/' unless "/"
    host_fd root_fd;   // O_PATH descriptor of root: every lookup starts here
};

// An entry found by resolution: what it is on the host, its links
// followed inside the drive.
struct fs_host_place {
    struct stat st {};
};

// The directory a listing was read from, as it was then.
struct fs_host_mark {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {}, ctime {};
};

// What a stream's close does with what was written.
enum class fs_commit {
    none,      // written where it lands: an update stream, a device
    hidden_new,  // a new file made under a hidden name, renamed to its name when whole
    link_new,  // an unnamed new file, given its name when whole
    replace,   // an unnamed copy renamed over the old file when whole
    in_place,  // the new content in memory, written over the old file when whole and room is reserved
};

// The host files under a stream.
struct fs_host_stream {
    host_fd fd;                       // what the stream reads and writes
    struct timespec opened_mtime {};  // the host time seen at the open
    fs_commit commit = fs_commit::none;
    host_fd dir_fd;                   // link_new, hidden_new, replace: the directory of the name
    std::string host_name;            // link_new, hidden_new, replace: the name in it
    std::string hidden_name;          // hidden_new: the name it has until it is whole
    int unfinished = -1;              // hidden_new: its slot among the unfinished files
    bool skip_same = false;           // an update stream of a regular file: same bytes are not written
    host_fd target_fd;                // in_place: the old file
    bool stamp_set = false;           // in_place: a stamp to give the old file at the close
    bool write_back_begun = false;    // in_place: the old file's bytes have started to go
    struct timespec stamp {};
};
