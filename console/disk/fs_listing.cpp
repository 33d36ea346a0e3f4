// The listing cache. A directory read serves two searches: a listing is
// made of a pass for the directories and one for the files, and the second
// gets the entries the first read, when nothing has changed since. A third
// search reads it afresh. The cache checks for itself whether the kept
// read is still current: the program's own changes are counted where they
// are made (fs_changes.cpp), anyone else's the drive's kind tells.
#include "fs_listing.h"
#include "fs_names.h"
#include "fs_state.h"

#include <algorithm>
#include <cstring>

void fs_set_entry_name(const std::string& name, fs_found_entry& e)
{
    std::string shown = fs_upper_text(name);
    std::memcpy(e.name, shown.c_str(), std::min<std::size_t>(shown.size() + 1, sizeof e.name));
    e.name[12] = '\0';
}

std::shared_ptr<const fs_listing> fs_listing_of(const fs_resolved& dir)
{
    const fs_drive& d = fs_drive_of(dir.drive);
    std::shared_ptr<fs_listing>& kept = fs_st.kept;
    if (kept && kept->searches == 1 && kept->drive == dir.drive && kept->dirs == dir.dirs &&
        kept->changes == fs_st.changes && d.kind->listing_current(d, dir, *kept)) {
        std::shared_ptr<fs_listing> l = std::move(kept);
        l->searches = 2;
        return l;
    }
    auto l = std::make_shared<fs_listing>();
    l->drive = dir.drive;
    l->dirs = dir.dirs;
    l->changes = fs_st.changes;
    int code = d.kind->read_listing(d, dir, *l);
    if (code != fs_ok) return fs_fail_null(code);
    l->searches = 1;
    kept = l;
    return l;
}
