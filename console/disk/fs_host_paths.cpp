// Host paths and DOS paths of host drives: the drive that holds a host
// path, the DOS path of a host file and the host path of a DOS one. Only
// drives of the host kind have host paths.
//
// Relies on POSIX: realpath, stat.
#include "fs_host.h"
#include "fs_names.h"
#include "fs_paths.h"
#include "fs_state.h"

#include <cstdlib>

namespace {

// True when canonical path p is root or lies below it.
bool inside(const std::string& root, const std::string& p)
{
    if (root == "/") return !p.empty() && p[0] == '/';
    return p.size() >= root.size() && p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

std::string host_of(const fs_resolved& r)
{
    const std::string& root = fs_drive_of(r.drive).host.root;
    std::string rel = fs_rel_of(r);
    if (rel.empty()) return root;
    return root == "/" ? "/" + rel : root + "/" + rel;
}

}  // namespace

std::string fs_canonical(const char* path)
{
    char* real = realpath(path, nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool fs_place_host_path(const std::string& real, int& drive, std::vector<std::string>& parts)
{
    int best = -1;
    for (int i = 0; i < 26; ++i) {
        const fs_drive& d = fs_drive_of(i);
        if (!d.mapped || d.kind != &fs_host_kind || !inside(d.host.root, real)) continue;
        if (best < 0 || d.host.root.size() > fs_drive_of(best).host.root.size()) best = i;
    }
    if (best < 0) return false;
    drive = best;
    parts.clear();
    const std::string& root = fs_drive_of(best).host.root;
    std::size_t at = root == "/" ? 1 : root.size() + 1;
    while (at < real.size()) {
        std::size_t end = real.find('/', at);
        if (end == std::string::npos) end = real.size();
        parts.push_back(real.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

bool fs_dos_path_of_host(const char* host_path, char* out, std::size_t size) try
{
    if (!host_path) return false;
    std::string real = fs_canonical(host_path);
    int drive = 0;
    std::vector<std::string> parts;
    if (real.empty() || !fs_place_host_path(real, drive, parts)) return false;
    std::string dos_part;
    for (const std::string& part : parts)
        if (!fs_dos_name_of_host(part, dos_part)) return false;
    std::string dos = fs_dos_dir_text(drive, parts);
    // Where two host names differ only in case the DOS path reaches one of
    // them; it must be this one.
    fs_resolved r;
    if (fs_resolve(dos.c_str(), r) != fs_ok || !r.exists) return false;
    const struct stat& found = r.entry.place.host.st;
    struct stat host_st;
    if (stat(real.c_str(), &host_st) != 0 || host_st.st_dev != found.st_dev || host_st.st_ino != found.st_ino)
        return false;
    return fs_copy_out(dos, out, size);
} catch (...) {
    return fs_fail_false(fs_err_not_enough_memory);
}

bool fs_host_path(const char* dos_path, char* out, std::size_t size) try
{
    fs_resolved r;
    if (fs_resolve(dos_path, r) != fs_ok) return false;
    if (fs_drive_of(r.drive).kind != &fs_host_kind) return fs_fail_false(fs_err_invalid_drive);
    return fs_copy_out(host_of(r), out, size);
} catch (...) {
    return fs_fail_false(fs_err_not_enough_memory);
}
