// Drives, set up once at start: each drive letter names a host directory,
// held open from then on, and the current drive and directory come from
// the host's current directory. A drive is of the host kind; the services
// reach it through its kind alone (fs_drive.h).
//
// Relies on POSIX: open(O_PATH), getcwd, stat.
#include "fs_host.h"
#include "fs_names.h"
#include "fs_paths.h"
#include "fs_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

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

}  // namespace

bool fs_init(const char* const roots[26], const char* host_cwd, char* message, std::size_t size) try
{
    std::array<fs_drive, 26> fresh;
    int first = -1;
    for (int i = 0; i < 26; ++i) {
        if (!roots[i]) continue;
        fs_drive& d = fresh[static_cast<std::size_t>(i)];
        d.host.root = fs_canonical(roots[i]);
        if (!d.host.root.empty()) d.host.root_fd.reset(open(d.host.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!d.host.root_fd.ok()) {
            if (message && size) std::snprintf(message, size, "drive %c: %s is not a directory", 'A' + i, roots[i]);
            return false;
        }
        d.mapped = true;
        d.kind = &fs_host_kind;
        if (first < 0) first = i;
    }
    if (first < 0) {
        if (message && size) std::snprintf(message, size, "no drive is mapped to a directory");
        return false;
    }
    fs_st.drives = std::move(fresh);
    fs_st.current_drive = first;
    for (fs_pending_search& s : fs_st.searches) s = fs_pending_search {};

    fs_changed_on_disk();  // other drives: no listing kept of the old ones holds
    place_current(host_cwd);
    if (message && size) message[0] = '\0';
    return true;
} catch (...) {
    if (message && size) std::snprintf(message, size, "not enough memory");
    return false;
}

bool fs_init_from_env(char* message, std::size_t size)
{
    const char* roots[26] = {};
    bool any = false;
    for (int i = 0; i < 26; ++i) {
        char name[] = "DOS_DRIVE_A";
        name[10] = static_cast<char>('A' + i);
        // An empty variable is one that is not set, as shells treat it.
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        struct stat st;
        if (stat(value, &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (message && size)
                std::snprintf(message, size, "%s names no directory: %s", name, value);
            return false;
        }
        roots[i] = value;
        any = true;
    }
    char cwd[PATH_MAX];
    const char* here = getcwd(cwd, sizeof cwd);
    if (!any) {
        if (!here) {
            if (message && size) std::snprintf(message, size, "the current directory cannot be read");
            return false;
        }
        roots[2] = here;
    }
    return fs_init(roots, here, message, size);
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

