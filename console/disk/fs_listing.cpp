// The listing cache. A directory read serves two searches: a listing is
// made of a pass for the directories and one for the files, and the second
// gets the entries the first read, when nothing has changed since. A third
// search reads it afresh. The cache checks for itself whether the kept
// read is still current: the program's own changes are counted where they
// are made (fs_changes.cpp), anyone else's the drive's kind tells.
#include "fs_listing.h"
#include "fs_names.h"
#include "fs_state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

fs_entry_list::~fs_entry_list()
{
    if (items) munmap(items, capacity * sizeof(fs_found_entry));
}

// Capacities are whole pages of whole entries (three pages hold 512), so
// a mapping's size is always its entries' size; pages never written are
// never given memory, which is why doubling costs nothing but addresses.
void fs_entry_list::append(const fs_found_entry* from, std::size_t n)
{
    if (n == 0) return;
    constexpr std::size_t step = 512;
    if (count + n > capacity) {
        std::size_t wanted = std::max(capacity * 2, step);
        while (wanted < count + n) wanted *= 2;
        wanted = (wanted + step - 1) / step * step;
        const std::size_t bytes = wanted * sizeof(fs_found_entry);
        void* p = items ? mremap(items, capacity * sizeof(fs_found_entry), bytes, MREMAP_MAYMOVE)
                        : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        items = static_cast<fs_found_entry*>(p);
        capacity = wanted;
    }
    std::memcpy(items + count, from, n * sizeof(fs_found_entry));
    count += n;
}

void fs_set_entry_name(const std::string& name, fs_found_entry& e)
{
    std::memset(e.name, 0, sizeof e.name);
    for (std::size_t i = 0; i < name.size() && i < sizeof e.name; ++i) e.name[i] = fs_upper(name[i]);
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
