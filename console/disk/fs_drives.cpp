// Drives, set up once at start: each drive letter names a host directory,
// held open from then on, or a FAT disk image, mounted (and locked) from
// then on. The current drive and directory are named, or come from the
// host's current directory. The services reach a drive through its kind
// alone (fs_drive.h).
//
// Relies on POSIX: open(O_PATH), getcwd, stat.
#include "console/cp437.h"
#include "fs_host.h"
#include "fs_image.h"
#include "fs_names.h"
#include "fs_paths.h"
#include "fs_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((format(printf, 3, 4))) void say(char* message, std::size_t size, const char* format, ...)
{
    if (!message || !size) return;
    va_list values;
    va_start(values, format);
    std::vsnprintf(message, size, format, values);
    va_end(values);
}

// The current drive and directory from a host directory inside a drive.
void place_current(const char* host_cwd)
{
    std::vector<std::string> parts;
    int drive = 0;
    std::string real = host_cwd ? fs_canonical(host_cwd) : std::string();
    if (real.empty() || !fs_place_host_path(real, drive, parts)) return;
    fs_st.current_drive = drive;
    std::vector<std::string>& cwd = fs_drive_of(drive).cwd;
    // A directory below a name DOS cannot spell leaves the current
    // directory at the deepest one it can.
    std::string dos;
    for (const std::string& part : parts) {
        if (!fs_dos_name_of_host(part, dos)) break;
        cwd.push_back(part);
    }
}

// The current drive and directory from a DOS path naming a directory.
bool place_named_current(const char* current, char* message, std::size_t size)
{
    fs_resolved r;
    bool drive_given = current[0] != '\0' && current[1] == ':';
    if (!drive_given || fs_resolve(current, r) != fs_ok || !r.exists || !r.entry.is_dir) {
        say(message, size, "DOS_CWD names no directory: %s%s", current,
            drive_given ? "" : " (give a drive letter and a path, such as C:\\DIST)");
        return false;
    }
    fs_st.current_drive = r.drive;
    std::vector<std::string>& cwd = fs_drive_of(r.drive).cwd;
    cwd = r.dirs;
    if (!r.name.empty()) cwd.push_back(r.name);
    return true;
}

bool set_up_host_drive(fs_drive& d, char letter, const char* root, char* message, std::size_t size)
{
    d.host.root = fs_canonical(root);
    if (!d.host.root.empty()) d.host.root_fd.reset(open(d.host.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!d.host.root_fd.ok()) {
        say(message, size, "drive %c: %s is not a directory", letter, root);
        return false;
    }
    d.mapped = true;
    d.kind = &fs_host_kind;
    return true;
}

bool is_directory(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Streams on the drives being replaced go first: an image's files must be
// closed before its volume is.
void drop_streams()
{
    for (auto& f : fs_st.streams) f.reset();
}

}  // namespace

bool fs_init(const char* const roots[26], const char* host_cwd, char* message, std::size_t size,
             const fs_init_options* options) try
{
    const fs_init_options none;
    const fs_init_options& o = options ? *options : none;
    drop_streams();
    fs_st.drives = {};  // an image mounted before is let go before it may be mounted again
    std::array<fs_drive, 26> fresh;
    int first = -1;
    for (int i = 0; i < 26; ++i) {
        if (!roots[i]) continue;
        fs_drive& d = fresh[static_cast<std::size_t>(i)];
        char letter = static_cast<char>('A' + i);
        bool ok = is_directory(roots[i]) ? set_up_host_drive(d, letter, roots[i], message, size)
                                         : fs_image_mount(d, letter, roots[i], o.partition[i], message, size);
        if (!ok) return false;
        if (first < 0) first = i;
    }
    if (first < 0) {
        say(message, size, "no drive is mapped to a directory or a disk image");
        return false;
    }
    fs_st.drives = std::move(fresh);
    fs_st.current_drive = first;
    for (fs_pending_search& s : fs_st.searches) s = fs_pending_search {};

    fs_changed_on_disk();  // other drives: no listing kept of the old ones holds
    if (o.current) {
        if (!place_named_current(o.current, message, size)) return false;
    } else {
        place_current(host_cwd);
    }
    fs_set_last_error(fs_ok);
    if (message && size) message[0] = '\0';
    return true;
} catch (...) {
    say(message, size, "not enough memory");
    return false;
}

namespace {

// DOS_DRIVE_x: a directory or a file (an image, checked by the mount).
bool read_drive_variables(const char* roots[26], fs_init_options& o, char* message, std::size_t size)
{
    for (int i = 0; i < 26; ++i) {
        char name[] = "DOS_DRIVE_A";
        name[10] = static_cast<char>('A' + i);
        // An empty variable is one that is not set, as shells treat it.
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        struct stat st;
        if (stat(value, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
            say(message, size, "%s names no directory and no disk image file: %s", name, value);
            return false;
        }
        roots[i] = value;
        char part_name[] = "DOS_PARTITION_A";
        part_name[14] = static_cast<char>('A' + i);
        const char* part = std::getenv(part_name);
        if (!part || !*part) continue;
        if (std::strlen(part) != 1 || part[0] < '1' || part[0] > '4' || !S_ISREG(st.st_mode)) {
            say(message, size, "%s must be 1, 2, 3 or 4 and its drive a disk image: %s", part_name, part);
            return false;
        }
        o.partition[i] = part[0] - '0';
    }
    return true;
}

}  // namespace

bool fs_init_from_env(char* message, std::size_t size)
{
    const char* roots[26] = {};
    fs_init_options o;
    if (!read_drive_variables(roots, o, message, size)) return false;
    bool any = std::any_of(roots, roots + 26, [](const char* r) { return r != nullptr; });
    char cwd[PATH_MAX];
    const char* here = getcwd(cwd, sizeof cwd);
    if (!any) {
        if (!here) {
            say(message, size, "the current directory cannot be read");
            return false;
        }
        roots[2] = here;
    }
    // Read as UTF-8, as DOS_PATH is: a directory may be named as spelled.
    std::string current;
    const char* named = std::getenv("DOS_CWD");
    if (named && *named) {
        cp437_from_utf8(named, current, '?');
        o.current = current.c_str();
    }
    return fs_init(roots, here, message, size, &o);
}

int fs_current_drive() { return fs_st.current_drive; }

bool fs_current_dir(char* out, std::size_t size) try
{
    return fs_copy_out(fs_dos_dir_text(fs_st.current_drive, fs_drive_of(fs_st.current_drive).cwd), out, size);
} catch (...) {
    return fs_fail_false(fs_err_not_enough_memory);
}

int fs_select_drive(int drive)
{
    if (drive >= 0 && drive < 26 && fs_drive_of(drive).mapped)
        fs_st.current_drive = drive;
    else
        fs_fail(fs_err_invalid_drive);
    int count = 5;
    for (int i = 0; i < 26; ++i)
        if (fs_drive_of(i).mapped) count = std::max(count, i + 1);
    return count;
}

