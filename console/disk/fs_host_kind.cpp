// The host directory kind of drive: its table of the functions every kind
// gives (fs_drive.h). What each does is in the fs_host_*.cpp files.
#include "fs_host.h"
#include "fs_names.h"

const fs_drive_kind fs_host_kind = {
    fs_host_find_entry,
    fs_host_find_dir,
    fs_dos_name_of_host,
    fs_host_name_of_dos,
    fs_host_read_listing,
    fs_host_listing_current,
    fs_host_open,
    fs_host_read_at,
    fs_host_write_at,
    fs_host_size,
    fs_host_set_size,
    fs_host_get_stamp,
    fs_host_set_stamp,
    fs_host_close,
};
