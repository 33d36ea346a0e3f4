// Host directories: which of their entries the programs see, the reading
// of them, and the host kind's look-up of one name during resolution. Only
// names read from the host become part of a host lookup, and every lookup
// of them stays below the drive's root (fs_beneath.cpp).
//
// Relies on POSIX: fdopendir/readdir, fstatat; on Linux's getdents64 for
// a listing's slices.
#include "console/fs.h"
#include "fs_host.h"
#include "fs_listing.h"
#include "fs_names.h"

#include "console/fs_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

int fs_test_dir_errno = 0;  // a failure every directory read gives, for tests

bool visible_kind(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); }

// A name's spelling in capitals is the byte-wise smallest of its case
// variants (each capital of the code page sorts before its small letter),
// so where it is there and seen it is the entry a whole read would
// choose: one stat instead of a read of a directory that may be large.
bool find_capital_spelling(const fs_drive& d, const std::string& rel, const std::string& key, std::string& spelling,
                           struct stat& st)
{
    std::string name = fs_host_name_of_dos(key);
    std::string dos;
    if (!fs_dos_name_of_host(name, dos) || fs_upper_text(dos) != key) return false;
    host_fd dir(fs_beneath_open(d, rel, O_PATH | O_DIRECTORY));
    if (!dir.ok()) return false;
    fs_entry_look look = fs_look_at_entry(dir.get(), name.c_str(), DT_UNKNOWN, st);
    if (look != fs_look_seen && !(look == fs_look_link && fs_visible_link(d, rel, name.c_str(), st))) return false;
    spelling = std::move(name);
    return true;
}

// The whole read: of the visible entries whose upper-case DOS name is key,
// the byte-wise smallest host spelling, so the choice is the same every
// time.
struct scan {
    const fs_drive& d;
    const std::string& rel;
    const std::string& key;
    std::string dos;
    bool found = false;
    std::string spelling;
    struct stat st {};
};

bool scan_entry(void* context, const dirent* e, int dir_fd)
{
    scan& s = *static_cast<scan*>(context);
    if (!fs_dos_name_of_host(e->d_name, s.dos)) return true;  // also "." and ".."
    if (fs_upper_text(s.dos) != s.key) return true;
    if (s.found && s.spelling <= e->d_name) return true;
    struct stat st;
    if (!fs_visible_entry(s.d, dir_fd, s.rel, e, st)) return true;
    s.found = true;
    s.spelling = e->d_name;
    s.st = st;
    return true;
}

}  // namespace

std::string fs_child_rel(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + "/" + name;
}

std::string fs_rel_of(const std::vector<std::string>& dirs, std::size_t count)
{
    std::string rel;
    for (std::size_t i = 0; i < count; ++i) rel = fs_child_rel(rel, dirs[i]);
    return rel;
}

std::string fs_rel_of(const std::vector<std::string>& dirs) { return fs_rel_of(dirs, dirs.size()); }

std::string fs_rel_of(const fs_resolved& r)
{
    std::string rel = fs_rel_of(r.dirs);
    return r.name.empty() ? rel : fs_child_rel(rel, r.name);
}

fs_entry_look fs_look_at_entry(int dir_fd, const char* name, unsigned char d_type, struct stat& st)
{
    switch (d_type) {
    case DT_FIFO: case DT_SOCK: case DT_BLK: return fs_look_hidden;  // the name's type says enough
    case DT_LNK: return fs_look_link;
    default: break;
    }
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fs_look_hidden;
    if (S_ISLNK(st.st_mode)) return fs_look_link;
    return visible_kind(st) ? fs_look_seen : fs_look_hidden;
}

bool fs_visible_link(const fs_drive& d, const std::string& rel, const char* name, struct stat& st)
{
    return fs_beneath_stat(d, fs_child_rel(rel, name), st) && visible_kind(st);
}

bool fs_visible_entry(const fs_drive& d, int dir_fd, const std::string& rel, const dirent* e, struct stat& st)
{
    switch (fs_look_at_entry(dir_fd, e->d_name, e->d_type, st)) {
    case fs_look_seen: return true;
    case fs_look_link: return fs_visible_link(d, rel, e->d_name, st);
    default: return false;
    }
}

bool fs_read_dir_fd(int dir, bool (*each)(void* context, const dirent* e, int dir_fd), void* context)
{
    if (fs_test_dir_errno != 0) {
        errno = fs_test_dir_errno;
        return false;
    }
    // The listing reads a copy of the descriptor, so that the directory
    // stays open for the entries' own lookups until the end.
    host_fd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing.ok()) return false;
    // Closed on every way out, an exception of each included.
    std::unique_ptr<DIR, int (*)(DIR*)> h(fdopendir(listing.get()), closedir);
    if (!h) return false;
    listing.release();  // closedir closes it
    for (;;) {
        errno = 0;
        const dirent* e = readdir(h.get());
        if (!e) return errno == 0;  // the end, or a failure that errno names
        if (!each(context, e, dir)) {
            errno = 0;
            return false;
        }
    }
}

long fs_read_dir_chunk(int dir, void* buffer, std::size_t size)
{
    if (fs_test_dir_errno != 0) {
        errno = fs_test_dir_errno;
        return -1;
    }
    return syscall(SYS_getdents64, dir, buffer, size);
}

void fs_fail_dir_reads(int e) { fs_test_dir_errno = e; }

host_fd fs_open_host_dir(const fs_drive& d, const std::string& rel, struct stat* dir_st)
{
    host_fd dir(fs_beneath_open(d, rel, O_RDONLY | O_DIRECTORY));
    if (dir.ok() && dir_st && fstat(dir.get(), dir_st) != 0) dir.reset();
    return dir;
}

// Not the stamp: the local time takes a lock that the threads of a
// listing would queue on; the listing gives it once per second seen.
// A directory is 0x10 whatever its mode: on the disk operating system the
// read-only bit of a directory means nothing, and whether a file may be
// made in it is the host's answer when the program tries.
void fs_host_found_of(const struct stat& st, fs_found_entry& e)
{
    bool dir = S_ISDIR(st.st_mode);
    e.attrib = dir ? fs_attr_directory : fs_attr_archive;
    if (!dir && !(st.st_mode & S_IWUSR)) e.attrib |= fs_attr_read_only;
    e.size = !dir && S_ISREG(st.st_mode) ? (st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size)) : 0;
}

void fs_host_entry_of(const struct stat& st, fs_entry& e)
{
    fs_found_entry found {};
    fs_host_found_of(st, found);
    e.is_dir = S_ISDIR(st.st_mode);
    e.attrib = found.attrib;
    e.size = found.size;
    fs_stamp_words(st.st_mtim, e.time, e.date);
    e.place.host.st = st;
}

int fs_host_find_entry(const fs_drive& d, const std::vector<std::string>& dirs, const std::string& key,
                       std::string& spelling, fs_entry& out)
{
    const std::string rel = fs_rel_of(dirs);
    struct stat st;
    if (!find_capital_spelling(d, rel, key, spelling, st)) {
        scan s {d, rel, key, {}, false, {}, {}};
        host_fd dir = fs_open_host_dir(d, rel, nullptr);
        // Memory that ran out is said as such; any other directory that
        // cannot be read holds nothing the programs may see.
        if (!dir.ok() || !fs_read_dir_fd(dir.get(), scan_entry, &s))
            return errno == ENOMEM ? fs_err_not_enough_memory : fs_err_file_not_found;
        if (!s.found) return fs_err_file_not_found;
        spelling = std::move(s.spelling);
        st = s.st;
    }
    fs_host_entry_of(st, out);
    return fs_ok;
}

int fs_host_find_dir(const fs_drive& d, const std::vector<std::string>& dirs, fs_entry& out)
{
    struct stat st;
    if (!fs_beneath_stat(d, fs_rel_of(dirs), st) || !S_ISDIR(st.st_mode)) return fs_err_path_not_found;
    fs_host_entry_of(st, out);
    return fs_ok;
}
