// The disk image kind of drive: a FAT12, FAT16 or FAT32 file system in an
// image file, read and written by our engine (fat/). Its spellings are the
// stored 8.3 names themselves, its entries and stamps the stored ones, and
// its listings in stored order, as the disk operating system gives them.
// The engine checks everything it reads from the image; this file turns
// its answers into the services' codes.
#include "fs_image.h"
#include "fs_names.h"
#include "fs_state.h"

#include <climits>

// The services' code for an engine error. A structure that fails the
// engine's checks is a bad disk: "General failure", as a damaged diskette
// gives. A full fixed root directory, a name taken, a read-only file and
// a second writer are all "Access denied", as the disk operating system
// answers them.
int fs_image_code(int e, int io_code)
{
    switch (e) {
    case fat_ok: return fs_ok;
    case fat_err_not_found: return fs_err_file_not_found;
    case fat_err_not_dir: return fs_err_path_not_found;
    case fat_err_write_protect: return fs_err_write_protect;
    case fat_err_disk_full: return fs_err_disk_full;
    case fat_err_bad_image: return fs_err_general_failure;
    case fat_err_io: return io_code;
    case fat_err_no_memory: return fs_err_not_enough_memory;
    default: return fs_err_access_denied;
    }
}

namespace {

fat_volume& volume_of(const fs_drive& d) { return *d.image.volume; }

void entry_of(const fat_dirent& stored, fs_entry& e)
{
    e.is_dir = (stored.attrib & fs_attr_directory) != 0;
    e.attrib = stored.attrib;
    e.time = stored.time;
    e.date = stored.date;
    e.size = e.is_dir ? 0 : stored.size;
    e.place.image.entry = stored;
}

// The root directory as an entry: it has no stored one of its own.
void root_entry(fs_entry& e)
{
    e = fs_entry {};
    e.is_dir = true;
    e.attrib = fs_attr_directory;
}

bool dos_name(const std::string& spelling, std::string& dos)
{
    dos = spelling;
    return !spelling.empty();
}

// A new entry is stored in capitals, as the disk operating system writes
// every name it is given.
std::string new_spelling(const std::string& dos) { return fs_upper_text(dos); }

int find_entry(const fs_drive& d, const std::vector<std::string>& dirs, const std::string& key,
               std::string& spelling, fs_entry& out)
{
    uint32_t dir = 0;
    int code = fs_image_dir_cluster(d, dirs, dir);
    if (code != fs_ok) return code;
    fat_dirent stored {};
    code = fs_image_code(fat_find(volume_of(d), dir, key.c_str(), stored), fs_err_read_fault);
    if (code != fs_ok) return code;
    spelling = stored.name;
    entry_of(stored, out);
    return fs_ok;
}

int find_dir(const fs_drive& d, const std::vector<std::string>& dirs, fs_entry& out)
{
    if (dirs.empty()) {
        root_entry(out);
        return fs_ok;
    }
    std::vector<std::string> parent(dirs.begin(), dirs.end() - 1);
    std::string spelling;
    int code = find_entry(d, parent, dirs.back(), spelling, out);
    if (code == fs_err_file_not_found || (code == fs_ok && !out.is_dir)) return fs_err_path_not_found;
    return code;
}

bool take_listed(void* context, const fat_dirent& stored)
{
    fs_listing& l = *static_cast<fs_listing*>(context);
    fs_found_entry e {};
    e.attrib = stored.attrib;
    e.time = stored.time;
    e.date = stored.date;
    e.size = (stored.attrib & fs_attr_directory) ? 0 : stored.size;
    fs_set_entry_name(stored.name, e);
    l.entries.push_back(e);
    return true;
}

int read_listing(const fs_drive& d, const fs_resolved& dir, fs_listing& l)
{
    uint32_t cluster = dir.dirs.empty() ? 0 : dir.entry.place.image.entry.cluster;
    return fs_image_code(fat_list(volume_of(d), cluster, take_listed, &l), fs_err_read_fault);
}

// Nobody else writes the image while the program has it: the engine's
// lock keeps every other writer out, and the program's own changes are
// counted above the kinds.
bool listing_current(const fs_drive&, const fs_resolved&, const fs_listing&) { return true; }

}  // namespace

int fs_image_dir_cluster(const fs_drive& d, const std::vector<std::string>& dirs, uint32_t& cluster)
{
    cluster = 0;
    for (const std::string& name : dirs) {
        fat_dirent stored {};
        int code = fs_image_code(fat_find(volume_of(d), cluster, name.c_str(), stored), fs_err_read_fault);
        if (code == fs_err_file_not_found || (code == fs_ok && !(stored.attrib & fs_attr_directory)))
            return fs_err_path_not_found;
        if (code != fs_ok) return code;
        cluster = stored.cluster;
    }
    return fs_ok;
}

const fs_drive_kind fs_image_kind = {
    .find_entry = find_entry,
    .find_dir = find_dir,
    .dos_name = dos_name,
    .new_spelling = new_spelling,
    .read_listing = read_listing,
    .listing_current = listing_current,
    .open = fs_image_open,
    .read_at = fs_image_read_at,
    .write_at = fs_image_write_at,
    .size = fs_image_size,
    .set_size = fs_image_set_size,
    .get_stamp = fs_image_get_stamp,
    .set_stamp = fs_image_set_stamp,
    .close = fs_image_close_file,
};
