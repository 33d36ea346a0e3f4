// Handle services: a stream's position, its length and its date and time
// stamp, reached by the handle number the programs keep.
#include "fs_state.h"

#include <climits>

fs_file* fs_stream_of_handle(int handle)
{
    int slot = handle - fs_first_handle;
    if (slot < 0 || slot >= fs_max_streams || !fs_st.streams[static_cast<std::size_t>(slot)])
        return fs_fail_null(fs_err_invalid_handle);
    return fs_st.streams[static_cast<std::size_t>(slot)].get();
}

int32_t fs_handle_pos(int handle)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    off_t pos = fs_logical_pos(f);
    if (pos > INT32_MAX) return fs_fail(fs_err_seek);
    return static_cast<int32_t>(pos);
}

int fs_truncate(int handle, int32_t length)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    if (length < 0 || !f->can_write) return fs_fail(fs_err_access_denied);
    if (!fs_settle(f)) return -1;
    int code = fs_disk_set_size(*f, length);
    return code == fs_ok ? 0 : fs_fail(code);
}

int fs_get_stamp(int handle, uint16_t& time, uint16_t& date)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    int code = f->kind->get_stamp(*f, time, date);
    return code == fs_ok ? 0 : fs_fail(code);
}

int fs_set_stamp(int handle, uint16_t time, uint16_t date)
{
    fs_file* f = fs_stream_of_handle(handle);
    if (!f) return -1;
    // Written now, the pending bytes cannot move the stamp at the close.
    if (!fs_flush_pending(f)) return -1;
    int code = fs_disk_set_stamp(*f, time, date);
    return code == fs_ok ? 0 : fs_fail(code);
}
