// The program's changes to its disks. A kept listing must never be handed
// out after one: a write, a new length or a new stamp changes what a
// listing shows without always changing the directory's own time. So the
// writing functions of a drive's kind are called from here alone, and
// each call counts a change that the listing cache compares.
#include "fs_state.h"

void fs_changed_on_disk() { ++fs_st.changes; }

int fs_disk_open(fs_file& f, const fs_resolved& r, char kind, bool plus)
{
    // A stream that may write can make a name at its open already.
    if (kind != 'r' || plus) fs_changed_on_disk();
    return f.kind->open(f, r, kind, plus);
}

int fs_disk_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done)
{
    fs_changed_on_disk();
    return f.kind->write_at(f, p, n, at, done);
}

int fs_disk_set_size(fs_file& f, off_t length)
{
    fs_changed_on_disk();
    return f.kind->set_size(f, length);
}

int fs_disk_set_stamp(fs_file& f, uint16_t time, uint16_t date)
{
    fs_changed_on_disk();
    return f.kind->set_stamp(f, time, date);
}

int fs_disk_close(fs_file& f, bool keep)
{
    // A name may come or change at the close of a writing stream.
    if (f.can_write) fs_changed_on_disk();
    return f.kind->close(f, keep);
}
