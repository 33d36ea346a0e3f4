// Disk services on host directories. Each drive letter names a host
// directory; a DOS path is resolved one component at a time against the
// host listing of the directory reached so far, so caller text never
// becomes part of a host path: only names read from the host do.
//
// Relies on POSIX: opendir/readdir, stat, open/read/write/lseek,
// ftruncate, futimens, realpath, localtime_r/mktime.
#include "console/fs.h"

#include "console/con.h"
#include "console/con_term.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// --- errors ---

int last_error = fs_ok;
bool report_to_console = false;

int error_of_errno(int e, int fallback)
{
    switch (e) {
    case ENOENT: return fs_err_file_not_found;
    case ENOTDIR: return fs_err_path_not_found;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: case EEXIST: return fs_err_access_denied;
    case EMFILE: case ENFILE: return fs_err_too_many_open;
    case ENOSPC: case EDQUOT: case EFBIG: return fs_err_disk_full;
    default: return fallback;
    }
}

// --- drives ---

struct drive_info {
    bool mapped = false;
    std::string root;               // canonical host directory, no trailing '/' unless "/"
    std::vector<std::string> cwd;   // host names of the current directory, from the root
};

std::array<drive_info, 26> drives;
int current_drive = 0;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_text(const std::string& s)
{
    std::string out = s;
    for (char& c : out) c = upper(c);
    return out;
}

// The bytes a DOS name may hold. Lower-case letters are accepted (host
// names are shown upper-cased); bytes above 0x7E are not, since host names
// with them are UTF-8 and would show as something else.
bool name_char(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

// Base of 1 to 8 characters, optionally a dot and 1 to 3 more.
bool valid_83(const std::string& name)
{
    std::size_t dot = name.find('.');
    std::size_t base = dot == std::string::npos ? name.size() : dot;
    if (base < 1 || base > 8) return false;
    if (dot != std::string::npos) {
        std::size_t ext = name.size() - dot - 1;
        if (ext < 1 || ext > 3) return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dot && !name_char(name[i])) return false;
    return true;
}

std::string join_host(const std::string& root, const std::vector<std::string>& parts, std::size_t count)
{
    std::string out = root;
    for (std::size_t i = 0; i < count; ++i) {
        if (out.empty() || out.back() != '/') out += '/';
        out += parts[i];
    }
    return out;
}

std::string join_host(const std::string& root, const std::vector<std::string>& parts)
{
    return join_host(root, parts, parts.size());
}

std::string child_host(const std::string& dir, const std::string& name)
{
    return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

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

// Whether a host entry is shown to the programs: directories, regular
// files and character devices. A directory reached through a link must
// stay inside the drive; a link to a file or device is the host user's
// own mapping and is followed.
bool visible_entry(const std::string& root, const std::string& host, bool is_link, struct stat& st,
                   int dir_fd = AT_FDCWD, const char* name = nullptr)
{
    // Relative to the open directory when there is one: the kernel then
    // walks one name instead of the whole host path.
    if (fstatat(dir_fd, name ? name : host.c_str(), &st, 0) != 0) return false;
    if (S_ISDIR(st.st_mode)) return !is_link || inside(root, canonical(host.c_str()));
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

struct host_entry {
    std::string name;  // host spelling
    std::string key;   // upper case
    struct stat st;
};

bool entry_is_link(const std::string& host, const dirent* d)
{
#ifdef DT_LNK
    if (d->d_type != DT_UNKNOWN) return d->d_type == DT_LNK;
#endif
    struct stat lst;
    return lstat(host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
}

// The visible entries of a host directory whose upper-case name equals
// want (or all of them when want is null), one per upper-case name: the
// byte-wise smallest host spelling, so the choice is the same every time.
std::vector<host_entry> scan_host_dir(const std::string& root, const std::string& dir, const std::string* want)
{
    std::vector<host_entry> found;
    DIR* h = opendir(dir.c_str());
    if (!h) return found;
    const int dir_fd = dirfd(h);
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* d = readdir(h)) {
        std::string name = d->d_name;
        if (name == "." || name == ".." || !valid_83(name)) continue;
        if (want && upper_text(name) != *want) continue;
        names.emplace_back(name, entry_is_link(child_host(dir, name), d));
    }
    std::sort(names.begin(), names.end());
    std::set<std::string> taken;
    for (const auto& [name, is_link] : names) {
        host_entry e;
        e.name = name;
        e.key = upper_text(name);
        if (taken.count(e.key) || !visible_entry(root, child_host(dir, name), is_link, e.st, dir_fd, name.c_str()))
            continue;
        taken.insert(e.key);
        found.push_back(std::move(e));
    }
    closedir(h);
    return found;
}

struct resolved {
    int drive = 0;
    std::vector<std::string> dirs;  // host names from the root
    std::string name;               // empty: the path names the directory itself
    bool exists = false;
    struct stat st {};
};

std::string host_of(const resolved& r)
{
    std::string dir = join_host(drives[static_cast<std::size_t>(r.drive)].root, r.dirs);
    return r.name.empty() ? dir : child_host(dir, r.name);
}

bool parse_drive(const char*& p, int& drive)
{
    drive = current_drive;
    if (p[0] != '\0' && p[1] == ':') {
        char letter = upper(p[0]);
        if (letter < 'A' || letter > 'Z') return false;
        drive = letter - 'A';
        p += 2;
    }
    return drives[static_cast<std::size_t>(drive)].mapped;
}

// Resolves a DOS path. A missing last component is no error: r.exists
// stays false and r.name holds the caller's spelling for a new file.
int resolve(const char* path, resolved& r)
{
    const char* p = path;
    if (*p == '\0') return fs_err_file_not_found;
    if (!parse_drive(p, r.drive)) return fs_err_invalid_drive;
    const drive_info& d = drives[static_cast<std::size_t>(r.drive)];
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
        if (!valid_83(part)) return last ? fs_err_file_not_found : fs_err_path_not_found;
        std::string key = upper_text(part);
        std::vector<host_entry> match = scan_host_dir(d.root, join_host(d.root, r.dirs), &key);
        if (last) {
            if (match.empty()) {
                r.name = part;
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
    r.exists = stat(join_host(d.root, r.dirs).c_str(), &r.st) == 0;
    return r.exists ? fs_ok : fs_err_path_not_found;
}

// The DOS full path of a directory: "C:\" and its names upper-cased.
std::string dos_dir_text(int drive, const std::vector<std::string>& dirs)
{
    std::string out(1, static_cast<char>('A' + drive));
    out += ":\\";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i) out += '\\';
        out += upper_text(dirs[i]);
    }
    return out;
}

bool copy_out(const std::string& text, char* out, std::size_t size)
{
    if (!out || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The drive (deepest root) and valid 8.3 components for a canonical host
// path; false when no drive holds it.
bool place_host_path(const std::string& real, int& drive, std::vector<std::string>& parts)
{
    int best = -1;
    for (int i = 0; i < 26; ++i) {
        const drive_info& d = drives[static_cast<std::size_t>(i)];
        if (!d.mapped || !inside(d.root, real)) continue;
        if (best < 0 || d.root.size() > drives[static_cast<std::size_t>(best)].root.size()) best = i;
    }
    if (best < 0) return false;
    drive = best;
    parts.clear();
    const std::string& root = drives[static_cast<std::size_t>(best)].root;
    std::size_t at = root == "/" ? 1 : root.size() + 1;
    while (at < real.size()) {
        std::size_t end = real.find('/', at);
        if (end == std::string::npos) end = real.size();
        parts.push_back(real.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// --- stamps ---

void stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word)
{
    std::time_t secs = t.tv_sec;
    std::tm tm {};
    localtime_r(&secs, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        time_word = 0;
        date_word = (1 << 5) | 1;
        return;
    }
    if (year > 2107) {
        time_word = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        date_word = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        return;
    }
    time_word = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date_word = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// --- directory search ---

struct found_entry {
    uint8_t attrib;
    uint16_t time, date;
    uint32_t size;
    char name[13];
};

struct pending_search {
    uint32_t serial = 0;  // 0: free
    uint32_t last_use = 0;
    std::vector<found_entry> entries;
};

// Abandoned searches are normal (a caller may stop at the first match),
// so the oldest is reused when all are taken; its records go stale.
constexpr std::size_t search_slots = 8;
std::array<pending_search, search_slots> searches;
uint32_t search_serial = 0;
uint32_t search_clock = 0;
constexpr uint8_t search_magic[4] = {'f', 's', 'S', 'R'};

found_entry make_entry(const std::string& name, const struct stat& st)
{
    found_entry e {};
    bool dir = S_ISDIR(st.st_mode);
    e.attrib = dir ? fs_attr_directory : fs_attr_archive;
    if (!(st.st_mode & S_IWUSR)) e.attrib |= fs_attr_read_only;
    stamp_words(st.st_mtim, e.time, e.date);
    if (!dir && S_ISREG(st.st_mode))
        e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    std::string shown = upper_text(name);
    std::memcpy(e.name, shown.c_str(), std::min<std::size_t>(shown.size() + 1, sizeof e.name));
    e.name[12] = '\0';
    return e;
}

// The eleven-byte blank-padded form of a name, as wildcards compare it.
void name_form(const std::string& name, char out[11])
{
    std::memset(out, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(out, name.data(), name.size());
        return;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < name.size() && name[i] != '.'; ++i)
        if (j < 8) out[j++] = upper(name[i]);
    if (i < name.size()) ++i;
    for (j = 8; i < name.size(); ++i)
        if (j < 11) out[j++] = upper(name[i]);
}

// The same for a pattern: '*' fills the rest of its field with '?'.
void pattern_form(const std::string& pattern, char out[11])
{
    if (pattern == "." || pattern == "..") {
        name_form(pattern, out);
        return;
    }
    std::memset(out, ' ', 11);
    std::size_t i = 0;
    std::size_t j = 0;
    for (; i < pattern.size() && pattern[i] != '.'; ++i) {
        if (j >= 8) continue;
        if (pattern[i] == '*') {
            while (j < 8) out[j++] = '?';
        } else {
            out[j++] = upper(pattern[i]);
        }
    }
    if (i < pattern.size()) ++i;
    for (j = 8; i < pattern.size(); ++i) {
        if (j >= 11) continue;
        if (pattern[i] == '*') {
            while (j < 11) out[j++] = '?';
        } else {
            out[j++] = upper(pattern[i]);
        }
    }
}

bool form_matches(const char pattern[11], const char name[11])
{
    for (int k = 0; k < 11; ++k)
        if (pattern[k] != '?' && pattern[k] != name[k]) return false;
    return true;
}

bool wanted_by_mask(uint8_t attrib, unsigned mask)
{
    if (mask == fs_attr_volume) return false;  // no volume labels here
    if ((attrib & fs_attr_directory) && !(mask & fs_attr_directory)) return false;
    return true;
}

void put_search_id(find_record& record, std::size_t slot, uint32_t serial, uint32_t next)
{
    std::memset(record.search, 0, sizeof record.search);
    std::memcpy(record.search, search_magic, 4);
    record.search[4] = static_cast<uint8_t>(slot);
    std::memcpy(record.search + 5, &serial, 4);
    std::memcpy(record.search + 9, &next, 4);
}

int fill_from_search(find_record& record, std::size_t slot, uint32_t next)
{
    pending_search& s = searches[slot];
    if (next >= s.entries.size()) {
        s = pending_search {};
        last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    const found_entry& e = s.entries[next];
    record.attrib = e.attrib;
    record.time = e.time;
    record.date = e.date;
    record.size = e.size;
    std::memcpy(record.name, e.name, sizeof record.name);
    s.last_use = ++search_clock;
    put_search_id(record, slot, s.serial, next + 1);
    return 0;
}

// --- streams ---

constexpr std::size_t stream_buffer_size = 512;
constexpr int max_streams = 20;
constexpr int first_handle = 5;  // after the standard handles

enum class io_state { idle, reading, writing };

}  // namespace

struct fs_file {
    int fd = -1;
    int slot = 0;
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    bool text = false;
    io_state state = io_state::idle;
    off_t fd_pos = 0;        // where the host descriptor stands
    std::size_t rpos = 0;    // next unread byte of the read buffer
    std::size_t rlen = 0;    // bytes in the read buffer, ending at fd_pos
    std::size_t wlen = 0;    // pending bytes, to be written at fd_pos
    bool at_eof = false;
    bool failed = false;
    bool lost_write = false;  // bytes that never reached the file, for good
    struct timespec opened_mtime {};  // the host time seen at the open
    std::string replaces;   // host file that a "w" stream replaces at its close
    std::string temp_host;  // where the replacement is written until then
    unsigned char buf[stream_buffer_size];
};

namespace {

std::array<std::unique_ptr<fs_file>, max_streams> streams;

void fail_stream(fs_file* f, int code)
{
    f->failed = true;
    last_error = code;
}

// Writes all of n bytes unless the host refuses; returns the count done.
std::size_t write_all(int fd, const unsigned char* p, std::size_t n, int& err)
{
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w == 0 ? ENOSPC : errno;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return done;
}

std::size_t read_some(int fd, unsigned char* p, std::size_t n, int& err)
{
    for (;;) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = errno;
            return 0;
        }
        return static_cast<std::size_t>(r);
    }
}

off_t logical_pos(const fs_file* f)
{
    switch (f->state) {
    case io_state::reading: return f->fd_pos - static_cast<off_t>(f->rlen - f->rpos);
    case io_state::writing: return f->fd_pos + static_cast<off_t>(f->wlen);
    case io_state::idle: break;
    }
    return f->fd_pos;
}

// A short or failed write drops what was pending: retrying it on every
// later call would only repeat the failure.
bool flush_pending(fs_file* f)
{
    if (f->state != io_state::writing || f->wlen == 0) return true;
    int err = 0;
    std::size_t done = write_all(f->fd, f->buf, f->wlen, err);
    f->fd_pos += static_cast<off_t>(done);
    bool ok = done == f->wlen;
    f->wlen = 0;
    if (!ok) {
        fail_stream(f, error_of_errno(err, fs_err_write_fault));
        f->lost_write = true;
    }
    return ok;
}

// Puts the descriptor at the stream's position with nothing buffered.
bool settle(fs_file* f)
{
    if (!flush_pending(f)) return false;
    off_t pos = logical_pos(f);
    if (f->state == io_state::reading && f->rpos != f->rlen) {
        if (lseek(f->fd, pos, SEEK_SET) < 0) {
            fail_stream(f, fs_err_access_denied);
            return false;
        }
    }
    f->fd_pos = pos;
    f->rpos = f->rlen = 0;
    f->state = io_state::idle;
    return true;
}

bool enter_read(fs_file* f)
{
    if (!f->can_read) {
        fail_stream(f, fs_err_access_denied);
        return false;
    }
    if (f->state == io_state::writing && !settle(f)) return false;
    f->state = io_state::reading;
    return true;
}

bool enter_write(fs_file* f)
{
    if (!f->can_write) {
        fail_stream(f, fs_err_access_denied);
        return false;
    }
    if (f->state == io_state::writing) return true;
    if (!settle(f)) return false;
    if (f->append) {
        off_t end = lseek(f->fd, 0, SEEK_END);
        if (end >= 0) f->fd_pos = end;
    }
    f->state = io_state::writing;
    return true;
}

bool refill(fs_file* f)
{
    int err = 0;
    std::size_t n = read_some(f->fd, f->buf, stream_buffer_size, err);
    f->rpos = 0;
    f->rlen = n;
    f->fd_pos += static_cast<off_t>(n);
    if (err) fail_stream(f, error_of_errno(err, fs_err_read_fault));
    return n > 0;
}

// The next byte of the file as it is, or -1 at the end.
int raw_getc(fs_file* f)
{
    if (f->rpos == f->rlen && !refill(f)) {
        f->at_eof = true;
        return -1;
    }
    return f->buf[f->rpos++];
}

int text_getc(fs_file* f)
{
    int c = raw_getc(f);
    if (c == 0x1A) {
        --f->rpos;  // stays in place: the end of the text
        f->at_eof = true;
        return -1;
    }
    if (c == '\r') {
        if (f->rpos == f->rlen && !refill(f)) return '\r';
        if (f->buf[f->rpos] == '\n') {
            ++f->rpos;
            return '\n';
        }
    }
    return c;
}

bool put_byte(fs_file* f, unsigned char c)
{
    if (f->wlen == stream_buffer_size && !flush_pending(f)) return false;
    f->buf[f->wlen++] = c;
    return true;
}

std::size_t write_bytes(fs_file* f, const unsigned char* p, std::size_t n)
{
    if (!enter_write(f)) return 0;
    if (f->text) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\n' && !put_byte(f, '\r')) return i;
            if (!put_byte(f, p[i])) return i;
        }
        return n;
    }
    if (f->wlen + n <= stream_buffer_size) {
        std::memcpy(f->buf + f->wlen, p, n);
        f->wlen += n;
        return n;
    }
    if (!flush_pending(f)) return 0;
    if (n <= stream_buffer_size) {
        std::memcpy(f->buf, p, n);
        f->wlen = n;
        return n;
    }
    int err = 0;
    std::size_t done = write_all(f->fd, p, n, err);
    f->fd_pos += static_cast<off_t>(done);
    if (done < n) {
        fail_stream(f, error_of_errno(err, fs_err_write_fault));
        f->lost_write = true;
    }
    return done;
}

std::size_t read_bytes(fs_file* f, unsigned char* p, std::size_t n)
{
    if (!enter_read(f)) return 0;
    std::size_t done = 0;
    if (f->text) {
        while (done < n) {
            int c = text_getc(f);
            if (c < 0) break;
            p[done++] = static_cast<unsigned char>(c);
        }
        return done;
    }
    std::size_t have = std::min(n, f->rlen - f->rpos);
    std::memcpy(p, f->buf + f->rpos, have);
    f->rpos += have;
    done = have;
    while (done < n) {
        std::size_t want = n - done;
        if (want >= stream_buffer_size) {
            f->rpos = f->rlen = 0;  // used up; it no longer ends at fd_pos
            int err = 0;
            std::size_t got = read_some(f->fd, p + done, want, err);
            f->fd_pos += static_cast<off_t>(got);
            if (err) fail_stream(f, error_of_errno(err, fs_err_read_fault));
            if (got == 0) {
                f->at_eof = !err;
                break;
            }
            done += got;
            continue;
        }
        if (!refill(f)) {
            f->at_eof = true;
            break;
        }
        std::size_t take = std::min(want, f->rlen);
        std::memcpy(p + done, f->buf, take);
        f->rpos = take;
        done += take;
    }
    return done;
}

// A "w" stream on an existing file writes a new file beside it, under a
// host name that is never a valid 8.3 name, and renames it over the old
// one at the close: a disk that fills up, or a write that fails, leaves
// the old file whole instead of a cut copy. Only a plain file with one
// name is replaced this way; a link, a device or a file with other names
// is written in place, so the link and the other names keep meaning the
// same file. -1 when the replacement cannot be made here (the caller
// then opens the file in place).
int open_replacement(const std::string& host, const struct stat& st, std::string& temp_host)
{
    struct stat own;
    if (::lstat(host.c_str(), &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink != 1) return -1;
    std::string::size_type slash = host.rfind('/');
    std::string pattern = host.substr(0, slash + 1) + ".~" + host.substr(slash + 1) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
        ::close(fd);
        ::unlink(name.data());
        return -1;
    }
    temp_host.assign(name.data());
    return fd;
}

fs_file* stream_of_handle(int handle)
{
    int slot = handle - first_handle;
    if (slot < 0 || slot >= max_streams || !streams[static_cast<std::size_t>(slot)]) {
        last_error = fs_err_invalid_handle;
        return nullptr;
    }
    return streams[static_cast<std::size_t>(slot)].get();
}

struct mode_flags {
    bool ok = false;
    char kind = 'r';
    bool plus = false;
    bool text = true;
};

// "r", "w" or "a", then at most one each of '+' and 'b' or 't'.
mode_flags parse_mode(const char* mode)
{
    mode_flags m;
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return m;
    m.kind = mode[0];
    bool seen_plus = false;
    bool seen_type = false;
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+' && !seen_plus) {
            seen_plus = m.plus = true;
        } else if ((*p == 'b' || *p == 't') && !seen_type) {
            seen_type = true;
            m.text = *p == 't';
        } else {
            return m;
        }
    }
    m.ok = true;
    return m;
}

}  // namespace

// --- errors ---

int fs_last_error() { return last_error; }
void fs_set_last_error(int code) { last_error = code; }

const char* fs_error_text(int code)
{
    switch (code) {
    case fs_ok: return "No error";
    case fs_err_file_not_found: return "File not found";
    case fs_err_path_not_found: return "Path not found";
    case fs_err_too_many_open: return "Too many open files";
    case fs_err_access_denied: return "Access denied";
    case fs_err_invalid_handle: return "Invalid handle";
    case fs_err_invalid_access: return "Invalid access code";
    case fs_err_invalid_drive: return "Invalid drive";
    case fs_err_no_more_files: return "No more files";
    case fs_err_write_fault: return "Write fault";
    case fs_err_read_fault: return "Read fault";
    case fs_err_disk_full: return "Disk full";
    default: return "Unknown error";
    }
}

void fs_error_report(const char* text)
{
    std::string line = text ? text : "";
    line += ": ";
    line += fs_error_text(last_error);
    line += "\n";
    if (report_to_console || con_term_owns_stderr()) {
        con_write_stderr_text(line.c_str());
    } else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void fs_error_report_to_console(bool on) { report_to_console = on; }

// --- drives ---

bool fs_init(const char* const roots[26], const char* host_cwd, char* message, std::size_t size)
{
    std::array<drive_info, 26> fresh;
    int first = -1;
    for (int i = 0; i < 26; ++i) {
        if (!roots[i]) continue;
        std::string real = canonical(roots[i]);
        struct stat st;
        if (real.empty() || stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (message && size) std::snprintf(message, size, "drive %c: %s is not a directory", 'A' + i, roots[i]);
            return false;
        }
        fresh[static_cast<std::size_t>(i)].mapped = true;
        fresh[static_cast<std::size_t>(i)].root = real;
        if (first < 0) first = i;
    }
    if (first < 0) {
        if (message && size) std::snprintf(message, size, "no drive is mapped to a directory");
        return false;
    }
    drives = fresh;
    current_drive = first;
    for (pending_search& s : searches) s = pending_search {};

    std::vector<std::string> parts;
    int drive = 0;
    std::string real = host_cwd ? canonical(host_cwd) : std::string();
    if (!real.empty() && place_host_path(real, drive, parts)) {
        current_drive = drive;
        std::vector<std::string>& cwd = drives[static_cast<std::size_t>(drive)].cwd;
        // A directory below a name DOS cannot spell leaves the current
        // directory at the deepest one it can.
        for (const std::string& part : parts) {
            if (!valid_83(part)) break;
            cwd.push_back(part);
        }
    }
    if (message && size) message[0] = '\0';
    return true;
}

bool fs_init_from_env(char* message, std::size_t size)
{
    const char* roots[26] = {};
    bool any = false;
    for (int i = 0; i < 26; ++i) {
        char name[] = "DOS_DRIVE_A";
        name[10] = static_cast<char>('A' + i);
        const char* value = std::getenv(name);
        if (!value) continue;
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

bool fs_dos_path_of_host(const char* host_path, char* out, std::size_t size)
{
    if (!host_path) return false;
    std::string real = canonical(host_path);
    int drive = 0;
    std::vector<std::string> parts;
    if (real.empty() || !place_host_path(real, drive, parts)) return false;
    for (const std::string& part : parts)
        if (!valid_83(part)) return false;
    std::string dos = dos_dir_text(drive, parts);
    // Where two host names differ only in case the DOS path reaches one of
    // them; it must be this one.
    resolved r;
    if (resolve(dos.c_str(), r) != fs_ok || !r.exists || canonical(host_of(r).c_str()) != real) return false;
    return copy_out(dos, out, size);
}

bool fs_host_path(const char* dos_path, char* out, std::size_t size)
{
    resolved r;
    int code = dos_path ? resolve(dos_path, r) : fs_err_file_not_found;
    if (code != fs_ok) {
        last_error = code;
        return false;
    }
    return copy_out(host_of(r), out, size);
}

int fs_current_drive() { return current_drive; }

bool fs_current_dir(char* out, std::size_t size)
{
    return copy_out(dos_dir_text(current_drive, drives[static_cast<std::size_t>(current_drive)].cwd), out, size);
}

int fs_select_drive(int drive)
{
    if (drive >= 0 && drive < 26 && drives[static_cast<std::size_t>(drive)].mapped) current_drive = drive;
    else last_error = fs_err_invalid_drive;
    int count = 5;
    for (int i = 0; i < 26; ++i)
        if (drives[static_cast<std::size_t>(i)].mapped) count = std::max(count, i + 1);
    return count;
}

bool fs_exists(const char* path)
{
    resolved r;
    int code = path ? resolve(path, r) : fs_err_file_not_found;
    if (code != fs_ok) {
        last_error = code;
        return false;
    }
    if (!r.exists) last_error = fs_err_file_not_found;
    return r.exists;
}

const char* env_lookup(const char* name)
{
    if (!name) return nullptr;
    std::string key = "DOS_";
    key += name;
    return std::getenv(key.c_str());
}

const char* fs_locate(const char* name)
{
    static char found[260];
    if (!name || std::strpbrk(name, "*?")) {
        last_error = fs_err_file_not_found;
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
        resolved r;
        if (resolve(attempt.c_str(), r) != fs_ok || !r.exists) continue;
        std::string full = dos_dir_text(r.drive, r.dirs);
        if (!r.name.empty()) {
            if (full.back() != '\\') full += '\\';
            full += given_name;
        }
        if (copy_out(full, found, sizeof found)) return found;
    }
    last_error = fs_err_file_not_found;
    return nullptr;
}

// --- directory search ---

int fs_find_first(const char* pattern, find_record& record, unsigned mask)
{
    std::memset(record.search, 0, sizeof record.search);
    if (!pattern) {
        last_error = fs_err_file_not_found;
        return last_error;
    }
    std::string text = pattern;
    std::size_t cut = text.find_last_of('\\');
    std::string dir_part;
    std::string name_part;
    if (cut != std::string::npos) {
        dir_part = text.substr(0, cut + 1);
        name_part = text.substr(cut + 1);
    } else if (text.size() >= 2 && text[1] == ':') {
        dir_part = text.substr(0, 2);
        name_part = text.substr(2);
    } else {
        dir_part = ".";
        name_part = text;
    }
    resolved r;
    int code = resolve(dir_part.c_str(), r);
    if (code == fs_ok && (!r.exists || !S_ISDIR(r.st.st_mode))) code = fs_err_path_not_found;
    if (code != fs_ok) {
        last_error = code;
        return code;
    }
    const drive_info& d = drives[static_cast<std::size_t>(r.drive)];
    std::string host_dir = host_of(r);

    char want[11];
    pattern_form(name_part, want);
    std::vector<found_entry> list;
    auto consider = [&](const std::string& name, const struct stat& st) {
        char form[11];
        name_form(name, form);
        if (!form_matches(want, form)) return;
        found_entry e = make_entry(name, st);
        if (wanted_by_mask(e.attrib, mask)) list.push_back(e);
    };
    if (!r.dirs.empty()) {
        consider(".", r.st);
        struct stat parent;
        if (stat(join_host(d.root, r.dirs, r.dirs.size() - 1).c_str(), &parent) == 0) consider("..", parent);
    }
    std::vector<host_entry> entries = scan_host_dir(d.root, host_dir, nullptr);
    std::sort(entries.begin(), entries.end(), [](const host_entry& a, const host_entry& b) { return a.key < b.key; });
    for (const host_entry& e : entries) consider(e.name, e.st);

    std::size_t slot = 0;
    for (std::size_t i = 0; i < search_slots; ++i) {
        if (searches[i].serial == 0) {
            slot = i;
            break;
        }
        if (searches[i].last_use < searches[slot].last_use) slot = i;
    }
    if (++search_serial == 0) ++search_serial;  // 0 marks a free slot
    searches[slot].serial = search_serial;
    searches[slot].entries = std::move(list);
    return fill_from_search(record, slot, 0);
}

int fs_find_next(find_record& record)
{
    uint32_t serial = 0;
    uint32_t next = 0;
    std::size_t slot = record.search[4];
    std::memcpy(&serial, record.search + 5, 4);
    std::memcpy(&next, record.search + 9, 4);
    if (std::memcmp(record.search, search_magic, 4) != 0 || slot >= search_slots || serial == 0 ||
        searches[slot].serial != serial) {
        last_error = fs_err_no_more_files;
        return fs_err_no_more_files;
    }
    return fill_from_search(record, slot, next);
}

// --- streams ---

fs_file* fs_open(const char* path, const char* mode)
{
    mode_flags m = parse_mode(mode);
    if (!m.ok) {
        last_error = fs_err_invalid_access;
        return nullptr;
    }
    int slot = -1;
    for (int i = 0; i < max_streams && slot < 0; ++i)
        if (!streams[static_cast<std::size_t>(i)]) slot = i;
    if (slot < 0) {
        last_error = fs_err_too_many_open;
        return nullptr;
    }
    resolved r;
    int code = path ? resolve(path, r) : fs_err_file_not_found;
    if (code == fs_ok && r.name.empty()) code = fs_err_access_denied;  // a directory
    if (code == fs_ok && !r.exists && m.kind == 'r') code = fs_err_file_not_found;
    bool writes = m.kind != 'r' || m.plus;
    if (code == fs_ok && r.exists) {
        if (S_ISDIR(r.st.st_mode)) code = fs_err_access_denied;
        // The owner's write bit is the read-only attribute; root could
        // open the file anyway, so the bit is checked, not the open.
        else if (writes && !(r.st.st_mode & S_IWUSR)) code = fs_err_access_denied;
    }
    if (code != fs_ok) {
        last_error = code;
        return nullptr;
    }
    int flags = O_CLOEXEC;
    if (m.kind == 'r') flags |= m.plus ? O_RDWR : O_RDONLY;
    if (m.kind == 'w') flags |= (m.plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    if (m.kind == 'a') flags |= (m.plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    // A new name may still be taken on the host by an entry the programs
    // do not see (a dangling link, a pipe): that one is never opened.
    if (!r.exists) flags |= O_EXCL;
    std::string host = host_of(r);
    std::string temp_host;
    int fd = -1;
    if (m.kind == 'w' && r.exists) fd = open_replacement(host, r.st, temp_host);
    if (fd < 0) fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) {
        last_error = error_of_errno(errno, fs_err_access_denied);
        return nullptr;
    }
    auto f = std::make_unique<fs_file>();
    if (!temp_host.empty()) {
        f->replaces = host;
        f->temp_host = temp_host;
    }
    f->fd = fd;
    f->slot = slot;
    f->can_read = m.kind == 'r' || m.plus;
    f->can_write = writes;
    f->append = m.kind == 'a';
    f->text = m.text;
    if (r.exists) {
        f->opened_mtime = r.st.st_mtim;
    } else {
        struct stat st;
        if (fstat(fd, &st) == 0) f->opened_mtime = st.st_mtim;
    }
    streams[static_cast<std::size_t>(slot)] = std::move(f);
    return streams[static_cast<std::size_t>(slot)].get();
}

int fs_close(fs_file* f)
{
    if (!f) return -1;
    bool ok = flush_pending(f);
    if (::close(f->fd) != 0) ok = false;
    if (!f->temp_host.empty()) {
        // The old file goes only when the whole new one is on the disk.
        if (ok && !f->lost_write) {
            if (::rename(f->temp_host.c_str(), f->replaces.c_str()) != 0) {
                last_error = error_of_errno(errno, fs_err_access_denied);
                ok = false;
            }
        } else {
            ok = false;
        }
        if (!ok) ::unlink(f->temp_host.c_str());
    }
    streams[static_cast<std::size_t>(f->slot)].reset();
    return ok ? 0 : -1;
}

std::size_t fs_read(void* buffer, std::size_t size, std::size_t count, fs_file* f)
{
    if (!f || !buffer || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    return read_bytes(f, static_cast<unsigned char*>(buffer), size * count) / size;
}

std::size_t fs_write(const void* buffer, std::size_t size, std::size_t count, fs_file* f)
{
    if (!f || !buffer || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    return write_bytes(f, static_cast<const unsigned char*>(buffer), size * count) / size;
}

int fs_getc(fs_file* f)
{
    if (!f) return -1;
    if (f->state == io_state::reading && !f->text && f->rpos < f->rlen) return f->buf[f->rpos++];
    unsigned char c = 0;
    return read_bytes(f, &c, 1) == 1 ? c : -1;
}

int fs_putc(int ch, fs_file* f)
{
    if (!f) return -1;
    unsigned char c = static_cast<unsigned char>(ch);
    return write_bytes(f, &c, 1) == 1 ? c : -1;
}

int fs_puts(const char* text, fs_file* f)
{
    if (!f || !text) return -1;
    std::size_t n = std::strlen(text);
    return write_bytes(f, reinterpret_cast<const unsigned char*>(text), n) == n ? 0 : -1;
}

int fs_seek(fs_file* f, long offset, int whence)
{
    if (!f) return -1;
    if (!flush_pending(f)) return -1;
    off_t base = 0;
    if (whence == fs_seek_cur) {
        base = logical_pos(f);
    } else if (whence == fs_seek_end) {
        struct stat st;
        if (fstat(f->fd, &st) != 0) return -1;
        base = st.st_size;
    } else if (whence != fs_seek_set) {
        return -1;
    }
    off_t target = base + static_cast<off_t>(offset);
    if (target < 0) return -1;
    f->at_eof = false;
    if (f->state == io_state::reading) {
        off_t start = f->fd_pos - static_cast<off_t>(f->rlen);
        if (target >= start && target <= f->fd_pos) {
            f->rpos = static_cast<std::size_t>(target - start);
            return 0;
        }
    }
    if (lseek(f->fd, target, SEEK_SET) < 0) return -1;
    f->fd_pos = target;
    f->rpos = f->rlen = f->wlen = 0;
    f->state = io_state::idle;
    return 0;
}

long fs_tell(fs_file* f)
{
    if (!f) return -1;
    return static_cast<long>(logical_pos(f));
}

void fs_rewind(fs_file* f)
{
    if (!f) return;
    fs_seek(f, 0, fs_seek_set);
    f->failed = false;
}

int fs_flush(fs_file* f)
{
    if (!f) return -1;
    return flush_pending(f) ? 0 : -1;
}

bool fs_eof(fs_file* f) { return f && f->at_eof; }
bool fs_failed(fs_file* f) { return f && f->failed; }
int fs_handle(fs_file* f) { return f ? f->slot + first_handle : -1; }
int fs_host_fd(const fs_file* f) { return f ? f->fd : -1; }

// --- handle services ---

int32_t fs_handle_pos(int handle)
{
    fs_file* f = stream_of_handle(handle);
    if (!f) return -1;
    off_t pos = logical_pos(f);
    return pos > INT32_MAX ? -1 : static_cast<int32_t>(pos);
}

int fs_truncate(int handle, int32_t length)
{
    fs_file* f = stream_of_handle(handle);
    if (!f) return -1;
    struct stat st;
    if (length < 0 || !f->can_write || fstat(f->fd, &st) != 0 || !(st.st_mode & S_IWUSR)) {
        last_error = fs_err_access_denied;
        return -1;
    }
    if (!settle(f)) return -1;
    if (ftruncate(f->fd, length) != 0) {
        last_error = error_of_errno(errno, fs_err_access_denied);
        return -1;
    }
    return 0;
}

int fs_get_stamp(int handle, uint16_t& time, uint16_t& date)
{
    fs_file* f = stream_of_handle(handle);
    if (!f) return -1;
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        last_error = fs_err_access_denied;
        return -1;
    }
    stamp_words(st.st_mtim, time, date);
    return 0;
}

int fs_set_stamp(int handle, uint16_t time, uint16_t date)
{
    fs_file* f = stream_of_handle(handle);
    if (!f) return -1;
    // Written now, the pending bytes cannot move the stamp at the close.
    if (!flush_pending(f)) return -1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    uint16_t opened_time = 0;
    uint16_t opened_date = 0;
    stamp_words(f->opened_mtime, opened_time, opened_date);
    if (time == opened_time && date == opened_date) {
        times[1] = f->opened_mtime;
    } else {
        std::tm tm {};
        tm.tm_sec = (time & 0x1F) * 2;
        tm.tm_min = (time >> 5) & 0x3F;
        tm.tm_hour = time >> 11;
        tm.tm_mday = date & 0x1F;
        tm.tm_mon = ((date >> 5) & 0x0F) - 1;
        tm.tm_year = (date >> 9) + 80;
        tm.tm_isdst = -1;
        std::time_t secs = std::mktime(&tm);
        if (secs == static_cast<std::time_t>(-1)) {
            last_error = fs_err_access_denied;
            return -1;
        }
        times[1].tv_sec = secs;
        times[1].tv_nsec = 0;
    }
    if (futimens(f->fd, times) != 0) {
        last_error = error_of_errno(errno, fs_err_access_denied);
        return -1;
    }
    return 0;
}

void fs_flush_all()
{
    for (auto& f : streams)
        if (f) flush_pending(f.get());
}

void fs_close_all()
{
    for (auto& f : streams)
        if (f) fs_close(f.get());
}
