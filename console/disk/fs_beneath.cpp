// Host access below a drive's root: the one place that turns host names
// into descriptors. Each lookup starts at the root's descriptor, and the
// kernel refuses every step that would leave it, links included, so what
// a lookup returns is the file that was checked, never one outside.
//
// openat2(RESOLVE_BENEATH) does it in one call. Where the kernel has no
// openat2, the same rule is kept by a walk of one name at a time that
// never lets the kernel follow a link: each link is read and its target
// walked by this code, from the root or from the directory that holds it.
// For the one case the kernel refuses that stays inside (a link with an
// absolute target below the root) the walk hands every run of names up to
// the next ".." back to openat2(RESOLVE_BENEATH) from where it stands and
// reads only the links that end such runs, so that a chain of absolute
// links costs a few calls a link, not a few calls a name; a run the kernel
// refuses is walked a name at a time.
//
// A walk whose first link is such an absolute one may instead let the
// kernel follow the rest of the lookup in one call without confinement,
// only to look (O_PATH: nothing is opened, made or waited for), and keep
// what it reached only when that is proved to lie below the root: its
// host path names a place below the root, and a confined lookup of that
// path that follows no link at all finds the very same file. Only then is
// it opened as asked, and only for reading; a lookup that may make,
// truncate or write a file, or must not follow its last name, keeps the
// walk. Any doubt (the proof fails, /proc is missing, the lookup fails for
// whatever reason) goes on with the walk, so the answer is the walk's but
// for one: a chain that passes outside the root and comes back in is taken
// for where it ends, which lies inside.
//
// Relies on Linux: openat2 (5.6), O_PATH, readlinkat on an O_PATH link,
// and /proc/self/fd for the shortcut.
#include "fs_host.h"

#include "console/fs_testing.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <iterator>
#include <vector>

namespace {

bool kernel_has_openat2 = true;
bool shortcut_allowed = true;
long shortcuts_taken = 0;

constexpr int max_links = 40;  // as the kernel's own limit

int openat2_beneath(int dir_fd, const std::string& rel, int flags, mode_t mode)
{
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* name = rel.empty() ? "." : rel.c_str();
    // EAGAIN: a rename elsewhere raced with a ".." of a link's target; the
    // kernel asks for the lookup again.
    for (int tries = 0; tries < 16; ++tries) {
        long fd = syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
    return -1;
}

// A name still ahead of the walk. One marked alone is looked up by itself
// (the kernel refused it as part of a longer run, or the run has to be
// walked again to find its parent).
struct name_ahead {
    std::string name;
    bool alone = false;
};

// Puts the names of rel in front of ahead; how many they are.
std::size_t put_ahead(std::deque<name_ahead>& ahead, const std::string& rel)
{
    std::deque<name_ahead> parts;
    std::string piece;
    for (char c : rel) {
        if (c == '/') {
            if (!piece.empty()) parts.push_back({piece});
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) parts.push_back({piece});
    ahead.insert(ahead.begin(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    return parts.size();
}

// The target of an absolute link as a path below the root; false when it
// lies outside.
bool below_root(const std::string& root, const std::string& target, std::string& rest)
{
    if (root == "/") {
        rest = target.substr(1);
        return true;
    }
    if (target.compare(0, root.size(), root) != 0) return false;
    if (target.size() == root.size()) {
        rest.clear();
        return true;
    }
    if (target[root.size()] != '/') return false;
    rest = target.substr(root.size() + 1);
    return true;
}

// A directory the walk stands in below the root: reached by one name, or
// by a run of names the kernel looked up at once (links inside it
// followed), whose parent only a walk of the same names again can tell.
struct held_dir {
    host_fd fd;
    std::string run;  // the names joined by '/'; empty for one name
};

// One step of a walk: where it stands and what is still ahead of it.
struct walk {
    const fs_drive& d;
    std::vector<held_dir> held;  // the directories walked into below the root
    std::deque<name_ahead> ahead;
    int links = 0;

    int here() const { return held.empty() ? d.host.root_fd.get() : held.back().fd.get(); }

    walk(const fs_drive& drive, const std::string& rel) : d(drive) { put_ahead(ahead, rel); }
};

// Puts a link's target ahead of the walk: from the root for an absolute
// one that lies below it. False (errno set) for a target that leaves the
// root, or too many links.
bool follow_target(walk& w, const char* target)
{
    if (++w.links > max_links) {
        errno = ELOOP;
        return false;
    }
    std::string next = target;
    if (next[0] == '/') {
        std::string rest;
        if (!below_root(w.d.host.root, next, rest)) {
            errno = EXDEV;
            return false;
        }
        w.held.clear();
        next = rest;
    }
    put_ahead(w.ahead, next);
    return true;
}

bool follow_link(walk& w, int entry)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(entry, "", target, sizeof target - 1);
    if (n <= 0) {
        if (n == 0) errno = ENOENT;
        return false;
    }
    target[n] = '\0';
    return follow_target(w, target);
}

// The names ahead up to the next ".." but the last of them, in one lookup
// by the kernel below where the walk stands. The last is left to a step
// of its own: it may be a link to read (an absolute one, which sent the
// lookup here), the name to open as asked, or the one a ".." takes back.
// False with errno set for a run that is not there; a run the kernel
// refuses goes name by name.
bool take_run(walk& w, bool& moved)
{
    moved = false;
    std::size_t count = 0;
    while (count < w.ahead.size() && !w.ahead[count].alone && w.ahead[count].name != "..") ++count;
    if (count < 2) return true;
    --count;
    std::string rel;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) rel += '/';
        rel += w.ahead[i].name;
    }
    host_fd dir(openat2_beneath(w.here(), rel, O_PATH | O_DIRECTORY, 0));
    if (!dir.ok()) {
        if (errno != EXDEV && errno != EAGAIN) return false;
        // An absolute link, or a ".." of a link's target above where the
        // walk stands: this walk looks at each of those names.
        for (std::size_t i = 0; i < count; ++i) w.ahead[i].alone = true;
        return true;
    }
    w.ahead.erase(w.ahead.begin(), w.ahead.begin() + static_cast<std::ptrdiff_t>(count));
    w.held.push_back({std::move(dir), std::move(rel)});
    moved = true;
    return true;
}

// The last name of the walk, which is no link: opened as asked.
int open_last(const walk& w, host_fd& entry, const std::string& part, int flags, mode_t mode)
{
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    if (flags & O_PATH) return entry.release();
    // Opened again by name, never following: a link put there since the
    // look fails instead of being followed.
    return openat(w.here(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The flags of a lookup the shortcut may answer: one that only looks or
// reads, follows its last name, and makes nothing.
bool shortcut_fits(int flags)
{
    if (flags & (O_CREAT | O_EXCL | O_TRUNC | O_TMPFILE | O_NOFOLLOW | O_APPEND)) return false;
    return (flags & O_PATH) || (flags & O_ACCMODE) == O_RDONLY;
}

// The file open as reached (O_PATH) again, by a confined lookup of its
// host path below the root that follows no link; not ok() unless it is
// the same file.
host_fd prove_below_root(const fs_drive& d, int reached)
{
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", reached);
    char where[PATH_MAX];
    ssize_t n = readlink(self, where, sizeof where);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof where)) return host_fd();
    where[n] = '\0';
    std::string rest;
    // The path is a hint, never trusted: a renamed root, a file removed
    // (" (deleted)") or moved since make the lookup below find another
    // file or none.
    if (where[0] != '/' || !below_root(d.host.root, where, rest)) return host_fd();
    struct open_how how {};
    how.flags = static_cast<uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    host_fd found(static_cast<int>(syscall(SYS_openat2, d.host.root_fd.get(), rest.empty() ? "." : rest.c_str(),
                                           &how, sizeof how)));
    struct stat a, b;
    if (!found.ok() || fstat(found.get(), &a) != 0 || fstat(reached, &b) != 0) return host_fd();
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return host_fd();
    return found;
}

// The lookup of part and the names ahead from where the walk stands, by
// the kernel alone (links through /proc aside); -1 when what it reached is
// not proved to lie below the root.
int take_shortcut(const walk& w, const std::string& part, int flags)
{
    std::string path = part;
    for (const name_ahead& a : w.ahead) path += "/" + a.name;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(O_PATH | O_CLOEXEC | (flags & O_DIRECTORY));
    how.resolve = RESOLVE_NO_MAGICLINKS;
    host_fd reached(static_cast<int>(syscall(SYS_openat2, w.here(), path.c_str(), &how, sizeof how)));
    if (!reached.ok()) return -1;
    host_fd proved = prove_below_root(w.d, reached.get());
    if (!proved.ok()) return -1;
    int fd;
    if (flags & O_PATH) {
        fd = proved.release();
    } else {
        // Opened as asked through the proved descriptor, never again by a
        // name that may lead elsewhere by now.
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", proved.get());
        fd = open(self, flags | O_CLOEXEC);
        if (fd < 0) return -1;
    }
    ++shortcuts_taken;
    return fd;
}

int walk_beneath(const fs_drive& d, const std::string& rel, int flags, mode_t mode)
{
    walk w(d, rel);
    while (!w.ahead.empty()) {
        if (kernel_has_openat2 && !w.ahead.front().alone && w.ahead.front().name != "..") {
            bool moved = false;
            if (!take_run(w, moved)) return -1;
            if (moved) continue;
        }
        std::string part = w.ahead.front().name;
        w.ahead.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (w.held.empty()) {
                errno = EXDEV;
                return -1;
            }
            std::string run = std::move(w.held.back().run);
            w.held.pop_back();
            if (!run.empty()) {
                // Where the kernel's run led is known, not the way: the
                // same names again, each alone, then this "..".
                w.ahead.push_front({"..", true});
                const std::size_t from = put_ahead(w.ahead, run);
                for (std::size_t i = 0; i < from; ++i) w.ahead[i].alone = true;
            }
            continue;
        }
        const bool last = w.ahead.empty();
        if (kernel_has_openat2 && !(last && (flags & O_NOFOLLOW))) {
            // Most names the walk looks at alone are links (what sent the
            // lookup here): read first, without opening them.
            char target[PATH_MAX];
            ssize_t n = readlinkat(w.here(), part.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                // The kernel counts every link it follows from here on, at
                // least as many as the walk would: the first link only, so
                // that none the walk counted before is left out.
                std::string rest;
                if (shortcut_allowed && w.links == 0 && target[0] == '/' && shortcut_fits(flags) &&
                    below_root(w.d.host.root, target, rest)) {
                    int fd = take_shortcut(w, part, flags);
                    if (fd >= 0) return fd;
                }
                if (!follow_target(w, target)) return -1;
                continue;
            }
        }
        host_fd entry(openat(w.here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.ok()) {
            if (last && errno == ENOENT && (flags & O_CREAT))
                return openat(w.here(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
            return -1;
        }
        struct stat st;
        if (fstat(entry.get(), &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) {
            if (last && (flags & O_NOFOLLOW)) {
                errno = ELOOP;
                return -1;
            }
            if (!follow_link(w, entry.get())) return -1;
            continue;
        }
        if (last) return open_last(w, entry, part, flags, mode);
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        w.held.push_back({std::move(entry), {}});
    }
    // The path ends at a directory: the root, or one walked into.
    return openat(w.here(), ".", flags | O_CLOEXEC, mode);
}

}  // namespace

int fs_beneath_open(const fs_drive& d, const std::string& rel, int flags, mode_t mode)
{
    if (!d.mapped || !d.host.root_fd.ok()) {
        errno = ENOENT;
        return -1;
    }
    if (kernel_has_openat2) {
        int fd = openat2_beneath(d.host.root_fd.get(), rel, flags, mode);
        if (fd >= 0) return fd;
        if (errno == ENOSYS) kernel_has_openat2 = false;
        // EXDEV: a step left the root, or a link's absolute target was
        // refused although it may lie below the root; the walk tells.
        else if (errno != EXDEV) return -1;
    }
    return walk_beneath(d, rel, flags, mode);
}

void fs_beneath_walk_only(bool on) { kernel_has_openat2 = !on; }

void fs_beneath_no_shortcut(bool on) { shortcut_allowed = !on; }

long fs_beneath_shortcuts() { return shortcuts_taken; }

bool fs_beneath_stat(const fs_drive& d, const std::string& rel, struct stat& st)
{
    host_fd fd(fs_beneath_open(d, rel, O_PATH));
    return fd.ok() && fstat(fd.get(), &st) == 0;
}
