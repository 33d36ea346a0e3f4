// The host directory kind of drive: its table of the functions every kind
// gives (fs_drive.h). What each does is in the fs_host_*.cpp files.
#include "fs_host.h"
#include "fs_names.h"

const fs_drive_kind fs_host_kind = {
    .find_entry = fs_host_find_entry,
    .find_dir = fs_host_find_dir,
    .dos_name = fs_dos_name_of_host,
    .new_spelling = fs_host_name_of_dos,
    .read_listing = fs_host_read_listing,
    .listing_current = fs_host_listing_current,
    .open = fs_host_open,
    .read_at = fs_host_read_at,
    .write_at = fs_host_write_at,
    .size = fs_host_size,
    .set_size = fs_host_set_size,
    .get_stamp = fs_host_get_stamp,
    .set_stamp = fs_host_set_stamp,
    .close = fs_host_close,
};
