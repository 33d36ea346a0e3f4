// Buffered streams: the record of one, and what the stream files share.
// A stream keeps its position and buffer itself; its file is its drive's
// kind's (fs_drive.h), reached only at explicit positions.
#pragma once

#include "console/fs.h"
#include "fs_drive.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::size_t fs_stream_buffer_size = 512;
// A stream that reads blocks of the buffer's size or more reads ahead of
// them from its file in chunks of this size (fs_state::read_ahead): large
// enough that the calls to the file cost next to nothing, small enough
// that what is copied in is still in the processor's cache when it is
// copied out (from 128 KiB up, reading a 1 GiB file in 4,095-byte blocks
// took 2.7 times as long here as with 32 or 64 KiB). A read of the buffer
// ahead's size or more goes to the file straight into the caller's memory.
inline constexpr std::size_t fs_read_ahead_size = 64 * 1024;
inline constexpr int fs_max_streams = 20;
inline constexpr int fs_first_handle = 5;  // after the standard handles

enum class fs_io_state { idle, reading, writing };

struct fs_file {
    const fs_drive_kind* kind = nullptr;
    int slot = 0;
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool text = false;
    bool makes_whole = false;  // the close makes or replaces the file: a lost write fails it
    bool seekable = true;      // false: a device without positions, where a seek fails
    fs_io_state state = fs_io_state::idle;
    off_t file_pos = 0;      // where the file stands: the end of the read buffer, the start of pending writes
    std::size_t rpos = 0;    // next unread byte of the read buffer
    std::size_t rlen = 0;    // bytes in the read buffer, ending at file_pos
    unsigned char* rbuf = buf;                  // the read buffer: buf, or ahead
    std::size_t rcap = fs_stream_buffer_size;   // its size
    std::unique_ptr<unsigned char[]> ahead;     // made at the first large read
    std::size_t wlen = 0;    // pending bytes, to be written at file_pos
    bool at_eof = false;
    bool failed = false;
    bool lost_write = false;  // bytes that never reached the file, for good
    int error = fs_ok;        // why the stream failed
    fs_host_stream host;      // the host kind's own
    fs_image_stream image;    // the image kind's own
    unsigned char buf[fs_stream_buffer_size];  // pending writes; small reads
};

bool fs_flush_pending(fs_file* f);
bool fs_settle(fs_file* f);
off_t fs_logical_pos(const fs_file* f);
fs_file* fs_stream_of_handle(int handle);

// --- the program's changes to its disks (fs_changes.cpp) ---
// The only callers of a kind's writing functions: each marks the disk
// changed, so a kept listing is never handed out after a change.
void fs_changed_on_disk();
int fs_disk_open(fs_file& f, const fs_resolved& r, char kind, bool plus);
int fs_disk_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done);
int fs_disk_set_size(fs_file& f, off_t length);
int fs_disk_set_stamp(fs_file& f, uint16_t time, uint16_t date);
int fs_disk_close(fs_file& f, bool keep);
