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
    created,   // a new file made under its name at once, removed again if the stream fails
    link_new,  // an unnamed new file, given its name when whole
    replace,   // an unnamed copy renamed over the old file when whole
    in_place,  // the new content in memory, written over the old file when whole and room is reserved
};

// The host files under a stream.
struct fs_host_stream {
    host_fd fd;                       // what the stream reads and writes
    struct timespec opened_mtime {};  // the host time seen at the open
    fs_commit commit = fs_commit::none;
    host_fd dir_fd;                   // link_new, replace: the directory of the name
    std::string host_name;            // link_new, replace: the name in it
    host_fd target_fd;                // in_place: the old file
    bool stamp_set = false;           // in_place: a stamp to give the old file at the close
    struct timespec stamp {};
};
