// What the disk image kind keeps in the records the services share: the
// mounted volume of a drive, how it reaches an entry again, and the
// engine's file under a stream. Only fs_image_*.cpp read or write these.
#pragma once

#include "fat/fat.h"

#include <memory>

// Unmounts at the end of the drive: what is pending is written back and
// the image's lock released.
struct fs_image_unmount {
    void operator()(fat_volume* v) const { fat_unmount(v); }
};
struct fs_image_close {
    void operator()(fat_file* f) const { fat_close(f); }
};

// A drive that is a disk image.
struct fs_image_drive {
    std::unique_ptr<fat_volume, fs_image_unmount> volume;
};

// An entry found by resolution: its directory entry as stored (for a
// directory also its first cluster, 0 for the root).
struct fs_image_place {
    fat_dirent entry {};
};

// The engine's file under a stream, closed with the stream record (the
// drive's volume outlives every stream on it: drives are set up before
// streams open and the state record ends its streams first).
struct fs_image_stream {
    std::unique_ptr<fat_file, fs_image_close> file;
};
