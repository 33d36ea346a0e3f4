// The host file under a stream: which file a stream reads and writes, and
// what its close does with what was written.
//
// - An entry that exists is opened below the drive's root and checked by
//   its descriptor: a regular file or a character device, writable when
//   the stream writes (the owner's write bit is the read-only attribute).
// - A new file is made unnamed (O_TMPFILE) in its directory and gets its
//   name at a clean close: a disk that fills up, a failed write or the end
//   of the program leaves no cut file, and nothing at all to clear away.
//   Where the file system has no unnamed files, it is made under a hidden
//   name (never an 8.3 name) and renamed to its name when whole; a failure
//   or any end of the program that can be caught removes that name
//   (fs_host_unfinished.cpp), and the next new file or rewrite of the same
//   name removes one that a SIGKILL left.
// - A hidden name of this kind is locked (flock) by its writer for as long
//   as it has it: a leftover is removed only when no live writer holds it,
//   so two programs rewriting one directory never take each other's.
// - A "w" stream over a file with one name writes an unnamed copy that
//   takes the old file's owner, group and mode and is renamed over it at
//   a clean close. Where that cannot keep the file as it is (other names,
//   reached through a link, an owner this program may not give, no free
//   inode), the new content is kept in memory and written over the old
//   file at the close, once room for all of it is reserved on the disk:
//   the old file stays whole until then, and keeps its names, links,
//   owner and mode, as a copy written in place does. It is synced before
//   the close reports success; a SIGKILL or a power loss while it is
//   written back can leave it part old, part new.
// - A replacement takes the old file's extended attributes and ACL too;
//   where one of them cannot be given, the file is rewritten in place.
//
// Relies on Linux: O_TMPFILE, linkat, memfd_create, fallocate.
#include "fs_host.h"
#include "fs_state.h"

#include "console/fs_testing.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void (*fs_test_sync_hook)(int fd) = nullptr;

namespace {

// Locks a copy this program has just made: nobody else holds it, so the
// lock waits for nothing, but a signal (a Ctrl-Z) may still cut the call.
bool lock_own(int fd)
{
    int rc;
    do rc = flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Every signal that this program may catch waits until it goes out of scope.
class signals_held {
public:
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_;
};

// Opens an entry that exists and checks what was opened.
int open_existing(const fs_drive& d, const std::string& rel, int flags, bool writes, host_fd& out,
                  struct stat& st)
{
    // Without waiting: a pipe swapped in for the file must not hang the open.
    host_fd fd(fs_beneath_open(d, rel, flags | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return fs_error_of_errno(errno, fs_err_access_denied);
    if (fstat(fd.get(), &st) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fs_err_access_denied;
    if (writes && !(st.st_mode & S_IWUSR)) return fs_err_access_denied;
    int fl = fcntl(fd.get(), F_GETFL);
    if (fl < 0 || fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    out = std::move(fd);
    return fs_ok;
}

bool unnamed_files_unsupported(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

// The old file's extended attributes (the ACL among them) for its
// replacement, as cp -a gives them; false when one cannot be read or given.
bool take_attributes(int fd, int old_fd)
{
    ssize_t size = flistxattr(old_fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS;  // the file system has none
    if (size == 0) return true;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = flistxattr(old_fd, names.data(), names.size());
    if (size < 0) return false;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        ssize_t length = fgetxattr(old_fd, name, nullptr, 0);
        if (length < 0) return false;
        value.resize(static_cast<std::size_t>(length) + 1);
        length = fgetxattr(old_fd, name, value.data(), value.size());
        if (length < 0 || fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0) return false;
    }
    return true;
}

// The old file's owner, group, mode and attributes for its replacement;
// false when this program may not give them (the file is then rewritten
// in place).
bool take_identity(int fd, int old_fd, const struct stat& old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(fd, old.st_mode & 07777) != 0) return false;
    // After the mode: the ACL's entries, which hold the mode's bits too.
    return take_attributes(fd, old_fd);
}

// The name a replacement has between its link and its rename: never an
// 8.3 name, so the programs cannot see it.
void replacement_name(char (&out)[64], const std::string& host_name, const unsigned char noise[4])
{
    std::snprintf(out, sizeof out, ".~%.40s.%02x%02x%02x%02x", host_name.c_str(), noise[0], noise[1], noise[2],
                  noise[3]);
}

bool is_replacement_of(const char* entry, const std::string& host_name)
{
    char pattern[64];
    const unsigned char none[4] = {};
    replacement_name(pattern, host_name, none);
    const std::size_t length = std::strlen(pattern);
    if (std::strlen(entry) != length || std::strncmp(entry, pattern, length - 8) != 0) return false;
    for (std::size_t i = length - 8; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

// Removes the hidden name entry of dir_fd unless a live writer holds its
// lock: then it is that writer's, still being made.
void remove_if_left(int dir_fd, const char* entry)
{
    host_fd fd(openat(dir_fd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) fd.reset(openat(dir_fd, entry, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat mine;
    struct stat named;
    if (!fd.ok() || fstat(fd.get(), &mine) != 0 || !S_ISREG(mine.st_mode)) return;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Still the same file under that name: not one renamed away meanwhile.
    if (fstatat(dir_fd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
        unlinkat(dir_fd, entry, 0);
}

// Only a SIGKILL or the machine's end while a file has a hidden name
// leaves it behind; the next new file or rewrite of the name takes it away.
void remove_left_replacements(int dir, const std::string& host_name)
{
    fs_read_dir_fd(
        dir,
        [](void* context, const dirent* e, int dir_fd) {
            if (is_replacement_of(e->d_name, *static_cast<const std::string*>(context))) remove_if_left(dir_fd, e->d_name);
            return true;
        },
        const_cast<std::string*>(&host_name));
}

// A hidden name for a file of host_name in dir, free when it was chosen.
void pick_hidden_name(char (&out)[64], const std::string& host_name, int tries)
{
    unsigned char noise[4] = {};
    if (getrandom(noise, sizeof noise, GRND_NONBLOCK) != sizeof noise) {
        noise[0] = static_cast<unsigned char>(tries);
        noise[1] = static_cast<unsigned char>(getpid());
        noise[2] = static_cast<unsigned char>(getpid() >> 8);
    }
    replacement_name(out, host_name, noise);
}

// A "w" stream over an existing file.
int open_rewrite(fs_file& f, const fs_drive& d, const fs_resolved& r, bool plus)
{
    host_fd old;
    struct stat st;
    int code = open_existing(d, fs_rel_of(r), plus ? O_RDWR : O_WRONLY, true, old, st);
    if (code != fs_ok) return code;
    f.host.opened_mtime = st.st_mtim;
    if (S_ISCHR(st.st_mode)) {
        f.host.fd = std::move(old);
        return fs_ok;
    }
    host_fd dir(fs_beneath_open(d, fs_rel_of(r.dirs), O_RDONLY | O_DIRECTORY));
    struct stat named;
    // The name itself must be this file, not a link to it.
    bool own_name = dir.ok() && fstatat(dir.get(), r.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(named.st_mode) && named.st_dev == st.st_dev && named.st_ino == st.st_ino;
    if (own_name && st.st_nlink == 1) {
        remove_left_replacements(dir.get(), r.name);
        host_fd copy(openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        // Locked from the start: between its link and its rename another
        // program's clearing of leftovers must leave it alone.
        if (copy.ok() && lock_own(copy.get()) && take_identity(copy.get(), old.get(), st)) {
            f.host.fd = std::move(copy);
            f.host.commit = fs_commit::replace;
            f.host.dir_fd = std::move(dir);
            f.host.host_name = r.name;
            return fs_ok;
        }
    }
    host_fd content(memfd_create("rewrite", MFD_CLOEXEC));
    if (!content.ok()) return fs_error_of_errno(errno, fs_err_not_enough_memory);
    f.host.fd = std::move(content);
    f.host.target_fd = std::move(old);
    f.host.commit = fs_commit::in_place;
    return fs_ok;
}

// A stream that makes a new file.
int open_new(fs_file& f, const fs_drive& d, const fs_resolved& r)
{
    host_fd dir(fs_beneath_open(d, fs_rel_of(r.dirs), O_RDONLY | O_DIRECTORY));
    if (!dir.ok()) return fs_error_of_errno(errno, fs_err_path_not_found);
    // The name may be taken on the host by an entry the programs do not
    // see (a link that leaves the drive, a pipe): that one stays as it is.
    struct stat taken;
    if (fstatat(dir.get(), r.name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return fs_err_access_denied;
    host_fd fd(openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    f.host.commit = fs_commit::link_new;
    if (!fd.ok() && unnamed_files_unsupported(errno)) {
        remove_left_replacements(dir.get(), r.name);
        f.host.commit = fs_commit::hidden_new;
        for (int tries = 0; tries < 16 && !fd.ok(); ++tries) {
            char hidden[64];
            pick_hidden_name(hidden, r.name, tries);
            // Known to the handlers of the ending signals before it exists,
            // so that no moment leaves it behind.
            int slot = fs_unfinished_add(dir.get(), hidden);
            fd.reset(openat(dir.get(), hidden, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd.ok() && !lock_own(fd.get())) {
                unlinkat(dir.get(), hidden, 0);
                fd.reset();
                errno = ENOLCK;
            }
            if (!fd.ok()) {
                fs_unfinished_drop(slot);
                if (errno == EEXIST) continue;
                break;
            }
            f.host.hidden_name = hidden;
            f.host.unfinished = slot;
        }
    }
    if (!fd.ok()) return fs_error_of_errno(errno, fs_err_access_denied);
    struct stat st;
    if (fstat(fd.get(), &st) == 0) f.host.opened_mtime = st.st_mtim;
    f.host.fd = std::move(fd);
    f.host.dir_fd = std::move(dir);
    f.host.host_name = r.name;
    return fs_ok;
}

// The new file's bytes on the disk before it takes a name: a disk that
// fills up while writing back delayed blocks tells it here.
int sync_file(int fd)
{
    if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return fs_ok;
    return fs_error_of_errno(errno, fs_err_write_fault);
}

// Gives the unnamed file fd the name in dir.
int link_unnamed(int fd, int dir, const char* name)
{
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    // Without the capability AT_EMPTY_PATH asks for, the same through /proc.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
}

// Gives the hidden new file its name, unless the name was taken meanwhile.
int rename_hidden(const fs_host_stream& h)
{
    const int dir = h.dir_fd.get();
    if (renameat2(dir, h.hidden_name.c_str(), dir, h.host_name.c_str(), RENAME_NOREPLACE) == 0) return fs_ok;
    if (errno != EINVAL && errno != ENOSYS) return fs_error_of_errno(errno, fs_err_access_denied);
    // A file system without the flag: the name is looked at first.
    struct stat taken;
    if (fstatat(dir, h.host_name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) return fs_err_access_denied;
    if (renameat(dir, h.hidden_name.c_str(), dir, h.host_name.c_str()) == 0) return fs_ok;
    return fs_error_of_errno(errno, fs_err_access_denied);
}

int link_new(const fs_host_stream& h)
{
    if (link_unnamed(h.fd.get(), h.dir_fd.get(), h.host_name.c_str()) == 0) return fs_ok;
    return fs_error_of_errno(errno, fs_err_access_denied);
}

// Renames the finished copy over the old file. The copy needs a name for
// the rename, for a moment: no signal that this program catches can end
// it between the link and the rename, so the name is never left behind.
int replace_old(const fs_file& f)
{
    signals_held held;
    bool ok = false;
    int code = fs_err_access_denied;
    for (int tries = 0; tries < 16 && !ok; ++tries) {
        char temp[64];
        pick_hidden_name(temp, f.host.host_name, tries);
        if (link_unnamed(f.host.fd.get(), f.host.dir_fd.get(), temp) != 0) {
            code = fs_error_of_errno(errno, fs_err_access_denied);
            if (errno == EEXIST) continue;
            break;
        }
        if (renameat(f.host.dir_fd.get(), temp, f.host.dir_fd.get(), f.host.host_name.c_str()) == 0) {
            ok = true;
        } else {
            code = fs_error_of_errno(errno, fs_err_access_denied);
            unlinkat(f.host.dir_fd.get(), temp, 0);
            break;
        }
    }
    return ok ? fs_ok : code;
}

// Whether the disk has room for length bytes of the file, where it cannot
// reserve them.
bool room_for(int fd, off_t length)
{
    struct stat st;
    struct statvfs vfs;
    if (fstat(fd, &st) != 0 || fstatvfs(fd, &vfs) != 0) return true;  // nothing known: the writes tell
    const unsigned long long block = vfs.f_frsize ? vfs.f_frsize : 512;
    const unsigned long long want = (static_cast<unsigned long long>(length) + block - 1) / block * block;
    const unsigned long long have = static_cast<unsigned long long>(st.st_blocks) * 512;
    const unsigned long long free_blocks = geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    return want <= have || want - have <= free_blocks * block;
}

bool write_at(int fd, const unsigned char* p, std::size_t n, off_t at)
{
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

// Writes the content kept in memory over the old file, once the disk has
// room for all of it: nothing of the old file is given up before that.
int write_over(fs_file& f)
{
    const int target = f.host.target_fd.get();
    struct stat content;
    if (fstat(f.host.fd.get(), &content) != 0) return fs_error_of_errno(errno, fs_err_read_fault);
    const off_t length = content.st_size;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(length) > limit.rlim_cur)
        return fs_err_disk_full;
    f.host.write_back_begun = false;
    if (length > 0 && fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return fs_error_of_errno(errno, fs_err_write_fault);
        if (!room_for(target, length)) return fs_err_disk_full;
    }
    f.host.write_back_begun = true;
    unsigned char block[65536];
    for (off_t at = 0; at < length;) {
        ssize_t n = pread(f.host.fd.get(), block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fs_err_read_fault;
        if (!write_at(target, block, static_cast<std::size_t>(n), at))
            return fs_error_of_errno(errno, fs_err_write_fault);
        at += n;
    }
    if (ftruncate(target, length) != 0) return fs_error_of_errno(errno, fs_err_write_fault);
    if (f.host.stamp_set) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = f.host.stamp;
        if (futimens(target, times) != 0) return fs_error_of_errno(errno, fs_err_access_denied);
    }
    // On the disk before the close says the file is whole.
    if (fs_test_sync_hook) fs_test_sync_hook(target);
    return sync_file(target);
}

// The old file's stamp back after a write-back that failed before it
// wrote a byte: the reservation alone may have moved it.
void keep_old_stamp(const fs_file& f)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = f.host.opened_mtime;
    futimens(f.host.target_fd.get(), times);
}

// A hidden new file that did not get whole is taken back, if the name
// still is that file.
void remove_hidden(fs_host_stream& h)
{
    struct stat mine;
    struct stat named;
    if (fstat(h.fd.get(), &mine) == 0 &&
        fstatat(h.dir_fd.get(), h.hidden_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        unlinkat(h.dir_fd.get(), h.hidden_name.c_str(), 0);
}

// Closes fd; the host's reason when it reports a failure.
int close_checked(host_fd& fd)
{
    if (fd.ok() && ::close(fd.release()) != 0) return fs_error_of_errno(errno, fs_err_write_fault);
    return fs_ok;
}

// What a clean close does for each way of writing: the first failure is
// the reason, and later steps do not run.
int commit(fs_file& f)
{
    fs_host_stream& h = f.host;
    int code = fs_ok;
    switch (h.commit) {
    case fs_commit::none:
        break;
    case fs_commit::hidden_new:
        code = sync_file(h.fd.get());
        if (code == fs_ok) {
            signals_held held;
            code = rename_hidden(h);
            if (code == fs_ok) {
                fs_unfinished_drop(h.unfinished);
                h.unfinished = -1;
            }
        }
        break;
    case fs_commit::link_new:
        code = sync_file(h.fd.get());
        if (code == fs_ok) code = link_new(h);
        break;
    case fs_commit::replace:
        code = sync_file(h.fd.get());
        if (code == fs_ok) code = replace_old(f);
        break;
    case fs_commit::in_place: {
        // Once the old bytes start to go, no signal this program catches
        // ends it before the last new byte is there.
        signals_held held;
        code = write_over(f);
        if (code != fs_ok && !h.write_back_begun) keep_old_stamp(f);
        break;
    }
    }
    return code;
}

}  // namespace

int fs_host_open(fs_file& f, const fs_resolved& r, char kind, bool plus)
{
    const fs_drive& d = fs_drive_of(r.drive);
    int code = fs_ok;
    if (!r.exists) {
        code = open_new(f, d, r);
    } else if (kind == 'w') {
        code = open_rewrite(f, d, r, plus);
    } else {
        int flags = kind == 'r' ? (plus ? O_RDWR : O_RDONLY) : ((plus ? O_RDWR : O_WRONLY) | O_APPEND);
        struct stat st;
        code = open_existing(d, fs_rel_of(r), flags, kind != 'r' || plus, f.host.fd, st);
        if (code == fs_ok) f.host.opened_mtime = st.st_mtim;
        f.host.skip_same = code == fs_ok && kind == 'r' && plus && S_ISREG(st.st_mode);
    }
    f.makes_whole = f.host.commit != fs_commit::none;
    f.seekable = code != fs_ok || lseek(f.host.fd.get(), 0, SEEK_CUR) >= 0;
    return code;
}

int fs_host_close(fs_file& f, bool keep)
{
    fs_host_stream& h = f.host;
    int code = keep ? commit(f) : fs_ok;
    if (h.commit == fs_commit::hidden_new && h.unfinished >= 0) {
        remove_hidden(h);
        fs_unfinished_drop(h.unfinished);
        h.unfinished = -1;
    }
    int closed = close_checked(h.target_fd);
    if (code == fs_ok) code = closed;
    closed = close_checked(h.fd);
    if (code == fs_ok) code = closed;
    h.dir_fd.reset();
    return code;
}
