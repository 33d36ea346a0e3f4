// The one inside interface between the disk services and a kind of drive.
// A drive is a host directory (fs_host_*.cpp) or a FAT disk image read and
// written by our own engine (fs_image_*.cpp, on fat/); each kind gives its
// own table of these functions, and nothing above this header changes: resolution,
// the listing cache, the search slots, the streams' buffering and text
// modes, the handle services and every error the programs see are the
// services' own, the same for every kind.
//
// What a kind provides, and why no more:
// - find_entry, find_dir: resolution walks a path one name at a time and
//   asks the kind for one upper-case 8.3 name in one directory (and, for
//   a path that ends at a directory, for that directory itself). The kind
//   answers with a kind-neutral entry (attributes, DOS time and date,
//   size, is-directory) and its own way back to it (fs_place).
// - dos_name, new_spelling: directories are kept as the kind's own
//   spellings (the host's UTF-8 names, an image's own bytes); these turn
//   them into DOS names and back, for a new name and for shown paths.
// - read_listing, listing_current: a search reads a whole directory once,
//   as kind-neutral records; the kept listing asks the kind whether the
//   directory is still as it was (changes the program made itself are
//   counted above the kinds, fs_changes.cpp).
// - open, read_at, write_at, size, set_size, get_stamp, set_stamp, close:
//   what a stream needs of its file. Streams keep the position and the
//   buffer themselves and call these at an explicit position, so a kind
//   has no position of its own to keep in step.
// Every function that can fail gives an fs_error_code (fs_ok: done) and
// sets no last error: the services decide what the program is told.
// The writing functions are called only through fs_changes.cpp.
#pragma once

#include "fs_host_parts.h"
#include "fs_image_parts.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct fs_drive;
struct fs_file;
struct fs_listing;

// A kind's own way back to an entry: the host kind's stat, the image
// kind's directory entry.
struct fs_place {
    fs_host_place host;
    fs_image_place image;
};

// One entry as the services see it, whatever the kind.
struct fs_entry {
    bool is_dir = false;
    uint8_t attrib = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
    fs_place place;
};

// A DOS path resolved on its drive. dirs and name are the drive's own
// spellings read from the drive, never the caller's text, except name for
// an entry that does not exist yet.
struct fs_resolved {
    int drive = 0;
    std::vector<std::string> dirs;  // the directories from the root
    std::string name;               // empty: the path names the directory itself
    bool exists = false;
    fs_entry entry;                 // what exists: the entry name, or the directory
};

// One entry of a listing as a search hands it out: 24 bytes, a million of
// them held at once for a large directory.
struct fs_found_entry {
    char name[12];  // the DOS name upper-cased, or "." or "..", zero-padded (none for 12 bytes)
    uint32_t size;
    uint16_t time, date;
    uint8_t attrib;
    uint8_t unused;
    uint16_t case_order;  // the host kind's order of case variants of one name, while it sorts
};
static_assert(sizeof(fs_found_entry) == 24);

struct fs_drive_kind {
    // The entry of directory dirs whose upper-case DOS name is key:
    // fs_ok, fs_err_file_not_found when there is none the programs may
    // see, or the error of a drive that cannot be read. spelling: its own.
    int (*find_entry)(const fs_drive& d, const std::vector<std::string>& dirs, const std::string& key,
                      std::string& spelling, fs_entry& out);
    // The directory dirs itself: fs_ok, fs_err_path_not_found when it is
    // not one any more, or the error of a drive that cannot be read.
    int (*find_dir)(const fs_drive& d, const std::vector<std::string>& dirs, fs_entry& out);
    // The DOS name of one of the kind's spellings; false when it is none.
    bool (*dos_name)(const std::string& spelling, std::string& dos);
    // The spelling a new entry takes for the DOS name the program gives.
    std::string (*new_spelling)(const std::string& dos);

    // Fills l.entries from the directory dir names: "." and ".." first
    // where the directory has them, then one per DOS name (a host
    // directory: by name; an image: as stored). fs_ok, or the error of a
    // drive that cannot be read (a host directory that cannot be read
    // lists empty past the dots instead, as it always has).
    int (*read_listing)(const fs_drive& d, const fs_resolved& dir, fs_listing& l);
    // Whether the directory dir names is as it was when l was read.
    bool (*listing_current)(const fs_drive& d, const fs_resolved& dir, const fs_listing& l);

    // Opens the file r names for a stream of kind 'r', 'w' or 'a' (plus:
    // reading and writing): an entry that exists or a new name in an
    // existing directory. Sets f.makes_whole (the close makes or replaces
    // the file) and f.seekable (the file has positions).
    int (*open)(fs_file& f, const fs_resolved& r, char kind, bool plus);
    // Up to n bytes at position at; got 0 at the end.
    int (*read_at)(fs_file& f, unsigned char* p, std::size_t n, off_t at, std::size_t& got);
    // All n bytes at position at (the end, for an append stream) unless
    // the kind refuses; done: how many were written.
    int (*write_at)(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done);
    int (*size)(fs_file& f, off_t& size);
    int (*set_size)(fs_file& f, off_t length);
    int (*get_stamp)(fs_file& f, uint16_t& time, uint16_t& date);
    int (*set_stamp)(fs_file& f, uint16_t time, uint16_t date);
    // Finishes the stream's file. keep: everything written reached it so
    // far; when false, what the stream made is taken back and the result
    // is not looked at. fs_ok when the file is whole.
    int (*close)(fs_file& f, bool keep);
};

struct fs_drive {
    bool mapped = false;
    const fs_drive_kind* kind = nullptr;
    fs_host_drive host;             // the host kind's own
    fs_image_drive image;           // the image kind's own
    std::vector<std::string> cwd;   // the current directory's spellings, from the root
};

// The host directory kind (fs_host_kind.cpp) and the disk image kind
// (fs_image_kind.cpp).
extern const fs_drive_kind fs_host_kind;
extern const fs_drive_kind fs_image_kind;
