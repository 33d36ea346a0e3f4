// Drives and path resolution. Each drive letter names a host directory,
// held open from the start; a DOS path is resolved one component at a
// time against the host listing of the directory reached so far, so caller
// text never becomes part of a host path: only names read from the host
// do, and every lookup of them stays below the drive's root.
//
// Relies on POSIX: fdopendir/readdir, fstatat, realpath, getcwd.
#include "fs_internal.h"

#include "console/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// True when canonical path p is root or lies below it.
bool inside(const std::string& root, const std::string& p)
{
    if (root == "/") return !p.empty() && p[0] == '/';
    return p.size() >= root.size() && p.compare(0, root.size(), root) == 0 &&
           (p.size() == root.size() || p[root.size()] == '/');
}

std::string canonical(const char* path)
{
    char* real = realpath(path, nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

std::string child_rel(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + "/" + name;
}

bool parse_drive(const char*& p, int& drive)
{
    drive = fs_st.current_drive;
    if (p[0] != '\0' && p[1] == ':') {
        char letter = fs_upper(p[0]);
        if (letter < 'A' || letter > 'Z') return false;
        drive = letter - 'A';
        p += 2;
    }
    return fs_st.drives[static_cast<std::size_t>(drive)].mapped;
}

bool copy_out(const std::string& text, char* out, std::size_t size)
{
    if (!out || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The drive (deepest root) and components for a canonical host path;
// false when no drive holds it.
bool place_host_path(const std::string& real, int& drive, std::vector<std::string>& parts)
{
    int best = -1;
    for (int i = 0; i < 26; ++i) {
        const fs_drive& d = fs_st.drives[static_cast<std::size_t>(i)];
        if (!d.mapped || !inside(d.root, real)) continue;
        if (best < 0 || d.root.size() > fs_st.drives[static_cast<std::size_t>(best)].root.size()) best = i;
    }
    if (best < 0) return false;
    drive = best;
    parts.clear();
    const std::string& root = fs_st.drives[static_cast<std::size_t>(best)].root;
    std::size_t at = root == "/" ? 1 : root.size() + 1;
    while (at < real.size()) {
        std::size_t end = real.find('/', at);
        if (end == std::string::npos) end = real.size();
        parts.push_back(real.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

bool visible_kind(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISCHR(st.st_mode); }

std::string host_of(const fs_resolved& r)
{
    const std::string& root = fs_st.drives[static_cast<std::size_t>(r.drive)].root;
    std::string rel = fs_rel_of(r);
    if (rel.empty()) return root;
    return root == "/" ? "/" + rel : root + "/" + rel;
}

}  // namespace

std::string fs_rel_of(const std::vector<std::string>& dirs, std::size_t count)
{
    std::string rel;
    for (std::size_t i = 0; i < count; ++i) rel = child_rel(rel, dirs[i]);
    return rel;
}

std::string fs_rel_of(const fs_resolved& r)
{
    std::string rel = fs_rel_of(r.dirs, r.dirs.size());
    return r.name.empty() ? rel : child_rel(rel, r.name);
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
    return fs_beneath_stat(d, child_rel(rel, name), st) && visible_kind(st);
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
    // The listing reads a copy of the descriptor, so that the directory
    // stays open for the entries' own lookups until the end.
    host_fd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    DIR* h = listing.ok() ? fdopendir(listing.get()) : nullptr;
    if (!h) return false;
    listing.release();  // closedir closes it
    bool ok = true;
    while (const dirent* e = readdir(h))
        if (!each(context, e, dir)) {
            ok = false;
            break;
        }
    closedir(h);
    return ok;
}

host_fd fs_open_host_dir(const fs_drive& d, const std::string& rel, struct stat* dir_st)
{
    host_fd dir(fs_beneath_open(d, rel, O_RDONLY | O_DIRECTORY));
    if (dir.ok() && dir_st && fstat(dir.get(), dir_st) != 0) dir.reset();
    return dir;
}

bool fs_read_host_dir(const fs_drive& d, const std::string& rel, bool (*each)(void* context, const dirent* e, int dir_fd),
                      void* context, struct stat* dir_st)
{
    host_fd dir = fs_open_host_dir(d, rel, dir_st);
    return dir.ok() && fs_read_dir_fd(dir.get(), each, context);
}

std::vector<fs_host_entry> fs_scan_host_dir(const fs_drive& d, const std::string& rel, const std::string* want)
{
    if (want) {
        // A name's spelling in capitals is the byte-wise smallest of its
        // case variants (each capital of the code page sorts before its
        // small letter), so where it is there and seen it is the entry the
        // whole read below would choose: one stat instead of a read of a
        // directory that may be large.
        fs_host_entry entry;
        entry.name = fs_host_name_of_dos(*want);
        host_fd dir;
        if (fs_dos_name_of_host(entry.name, entry.key) && fs_upper_text(entry.key) == *want)
            dir = host_fd(fs_beneath_open(d, rel, O_PATH | O_DIRECTORY));
        if (dir.ok()) {
            fs_entry_look look = fs_look_at_entry(dir.get(), entry.name.c_str(), DT_UNKNOWN, entry.st);
            if (look == fs_look_seen || (look == fs_look_link && fs_visible_link(d, rel, entry.name.c_str(), entry.st))) {
                entry.key = *want;
                return {std::move(entry)};
            }
        }
    }
    struct scan {
        const fs_drive& d;
        const std::string& rel;
        const std::string* want;
        std::vector<fs_host_entry> all;
    } s {d, rel, want, {}};
    fs_read_host_dir(
        d, rel,
        [](void* context, const dirent* e, int dir_fd) {
            scan& state = *static_cast<scan*>(context);
            fs_host_entry entry;
            if (!fs_dos_name_of_host(e->d_name, entry.key)) return true;  // also "." and ".."
            entry.key = fs_upper_text(entry.key);
            if (state.want && entry.key != *state.want) return true;
            if (!fs_visible_entry(state.d, dir_fd, state.rel, e, entry.st)) return true;
            entry.name = e->d_name;
            state.all.push_back(std::move(entry));
            return true;
        },
        &s, nullptr);
    std::vector<fs_host_entry>& all = s.all;
    std::vector<fs_host_entry> found;
    // By upper-case name, and within one by host spelling: the first of
    // each run is the one kept.
    std::sort(all.begin(), all.end(), [](const fs_host_entry& a, const fs_host_entry& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    for (fs_host_entry& e : all)
        if (found.empty() || found.back().key != e.key) found.push_back(std::move(e));
    return found;
}

int fs_resolve(const char* path, fs_resolved& r)
{
    const char* p = path;
    if (*p == '\0') return fs_err_file_not_found;
    if (!parse_drive(p, r.drive)) return fs_err_invalid_drive;
    const fs_drive& d = fs_st.drives[static_cast<std::size_t>(r.drive)];
    r.dirs = *p == '\\' ? std::vector<std::string>{} : d.cwd;

    std::vector<std::string> parts;
    std::string piece;
    for (; *p; ++p) {
        if (*p == '\\') {
            parts.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    parts.push_back(piece);

    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!r.dirs.empty()) r.dirs.pop_back();
            continue;
        }
        if (!fs_valid_83(part)) return last ? fs_err_file_not_found : fs_err_path_not_found;
        std::string key = fs_upper_text(part);
        std::vector<fs_host_entry> match = fs_scan_host_dir(d, fs_rel_of(r.dirs, r.dirs.size()), &key);
        if (last) {
            if (match.empty()) {
                r.name = fs_host_name_of_dos(part);
                r.exists = false;
                return fs_ok;
            }
            r.name = match[0].name;
            r.st = match[0].st;
            r.exists = true;
            return fs_ok;
        }
        if (match.empty() || !S_ISDIR(match[0].st.st_mode)) return fs_err_path_not_found;
        r.dirs.push_back(match[0].name);
    }
    // The path names a directory reached by the loop.
    r.name.clear();
    r.exists = fs_beneath_stat(d, fs_rel_of(r.dirs, r.dirs.size()), r.st) && S_ISDIR(r.st.st_mode);
    return r.exists ? fs_ok : fs_err_path_not_found;
}

// The DOS full path of a directory: "C:\" and its names upper-cased.
// The names are host names read from the host, which are DOS names.
std::string fs_dos_dir_text(int drive, const std::vector<std::string>& dirs)
{
    std::string out(1, static_cast<char>('A' + drive));
    out += ":\\";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i) out += '\\';
        std::string dos;
        fs_dos_name_of_host(dirs[i], dos);
        out += fs_upper_text(dos);
    }
    return out;
}

bool fs_init(const char* const roots[26], const char* host_cwd, char* message, std::size_t size) try
{
    std::array<fs_drive, 26> fresh;
    int first = -1;
    for (int i = 0; i < 26; ++i) {
        if (!roots[i]) continue;
        fs_drive& d = fresh[static_cast<std::size_t>(i)];
        d.root = canonical(roots[i]);
        if (!d.root.empty()) d.root_fd.reset(open(d.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!d.root_fd.ok()) {
            if (message && size) std::snprintf(message, size, "drive %c: %s is not a directory", 'A' + i, roots[i]);
            return false;
        }
        d.mapped = true;
        if (first < 0) first = i;
    }
    if (first < 0) {
        if (message && size) std::snprintf(message, size, "no drive is mapped to a directory");
        return false;
    }
    fs_st.drives = std::move(fresh);
    fs_st.current_drive = first;
    for (fs_pending_search& s : fs_st.searches) s = fs_pending_search {};

    std::vector<std::string> parts;
    int drive = 0;
    std::string real = host_cwd ? canonical(host_cwd) : std::string();
    if (!real.empty() && place_host_path(real, drive, parts)) {
        fs_st.current_drive = drive;
        std::vector<std::string>& cwd = fs_st.drives[static_cast<std::size_t>(drive)].cwd;
        // A directory below a name DOS cannot spell leaves the current
        // directory at the deepest one it can.
        std::string dos;
        for (const std::string& part : parts) {
            if (!fs_dos_name_of_host(part, dos)) break;
            cwd.push_back(part);
        }
    }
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

bool fs_dos_path_of_host(const char* host_path, char* out, std::size_t size) try
{
    if (!host_path) return false;
    std::string real = canonical(host_path);
    int drive = 0;
    std::vector<std::string> parts;
    if (real.empty() || !place_host_path(real, drive, parts)) return false;
    std::string dos_part;
    for (const std::string& part : parts)
        if (!fs_dos_name_of_host(part, dos_part)) return false;
    std::string dos = fs_dos_dir_text(drive, parts);
    // Where two host names differ only in case the DOS path reaches one of
    // them; it must be this one.
    fs_resolved r;
    if (fs_resolve(dos.c_str(), r) != fs_ok || !r.exists) return false;
    struct stat host_st;
    if (stat(real.c_str(), &host_st) != 0 || host_st.st_dev != r.st.st_dev || host_st.st_ino != r.st.st_ino)
        return false;
    return copy_out(dos, out, size);
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return false;
}

bool fs_host_path(const char* dos_path, char* out, std::size_t size) try
{
    fs_resolved r;
    int code = dos_path ? fs_resolve(dos_path, r) : fs_err_file_not_found;
    if (code != fs_ok) {
        fs_st.last_error = code;
        return false;
    }
    return copy_out(host_of(r), out, size);
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return false;
}

int fs_current_drive() { return fs_st.current_drive; }

bool fs_current_dir(char* out, std::size_t size) try
{
    const fs_drive& d = fs_st.drives[static_cast<std::size_t>(fs_st.current_drive)];
    return copy_out(fs_dos_dir_text(fs_st.current_drive, d.cwd), out, size);
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return false;
}

int fs_select_drive(int drive)
{
    if (drive >= 0 && drive < 26 && fs_st.drives[static_cast<std::size_t>(drive)].mapped)
        fs_st.current_drive = drive;
    else
        fs_st.last_error = fs_err_invalid_drive;
    int count = 5;
    for (int i = 0; i < 26; ++i)
        if (fs_st.drives[static_cast<std::size_t>(i)].mapped) count = std::max(count, i + 1);
    return count;
}

bool fs_exists(const char* path) try
{
    fs_resolved r;
    int code = path ? fs_resolve(path, r) : fs_err_file_not_found;
    if (code != fs_ok) {
        fs_st.last_error = code;
        return false;
    }
    if (!r.exists) fs_st.last_error = fs_err_file_not_found;
    return r.exists;
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return false;
}

// The value as the programs read it: code page 437 text for the host's
// UTF-8 (a character the code page has no code for reads as '?', which no
// name holds). Kept until the next look-up of the same name.
const char* env_lookup(const char* name) try
{
    static std::map<std::string, std::string> values;
    if (!name) return nullptr;
    const char* value = std::getenv((std::string("DOS_") + name).c_str());
    if (!value || !*value) return nullptr;  // empty is unset
    std::string& text = values[name];
    cp437_from_utf8(value, text, '?');
    return text.c_str();
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return nullptr;
}

const char* fs_locate(const char* name) try
{
    static char found[260];
    if (!name || std::strpbrk(name, "*?")) {
        fs_st.last_error = fs_err_file_not_found;
        return nullptr;
    }
    std::vector<std::string> tries {name};
    if (const char* path = env_lookup("PATH")) {
        std::string entry;
        for (const char* p = path;; ++p) {
            if (*p == ';' || *p == '\0') {
                if (!entry.empty()) tries.push_back(entry + "\\" + name);
                entry.clear();
                if (*p == '\0') break;
            } else {
                entry += *p;
            }
        }
    }
    std::string given_name = name;
    std::size_t cut = given_name.find_last_of("\\:");
    if (cut != std::string::npos) given_name = given_name.substr(cut + 1);
    for (const std::string& attempt : tries) {
        fs_resolved r;
        if (fs_resolve(attempt.c_str(), r) != fs_ok || !r.exists) continue;
        std::string full = fs_dos_dir_text(r.drive, r.dirs);
        if (!r.name.empty()) {
            if (full.back() != '\\') full += '\\';
            full += given_name;
        }
        if (copy_out(full, found, sizeof found)) return found;
    }
    fs_st.last_error = fs_err_file_not_found;
    return nullptr;
} catch (...) {
    fs_st.last_error = fs_err_not_enough_memory;
    return nullptr;
}
