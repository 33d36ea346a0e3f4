// Fuzzes the DOS path resolution of the disk services with paths, PATH
// strings, search patterns and host paths of any length and content, on a
// tree of drives set up once on a DOS machine: C: and D: side by side, E:
// nested inside C:, a sibling "c2" whose name shares the prefix of C:'s
// root, and the machine's directory outside every drive. The drives hold
// links: to files and directories inside (relative and absolute targets,
// one through ".." that stays in), to a file and a directory outside
// every drive (through "../.." and by absolute path), to a file of
// another drive, to a file of the enclosing drive from the nested one,
// chains ending inside and outside, dangling ones, a loop, one to
// /dev/null, and a device node of its own.
// The invariants:
// - no DOS path ever gives a host path outside the root of its drive, none
//   holds "." or ".." components, and nothing in the tree changes: no
//   entry appears, goes or is written to, inside the drives or outside;
// - an entry is seen (exists, is listed, opens, is located) exactly when
//   its host entry, followed a component at a time from the drive's root
//   with its links read, never leaves that root and is a directory, a
//   file or a device: links leaving the drive, dangling or looping are
//   invisible, and a name they take is never opened for writing;
// - what fs_open opened is checked by descriptor: its inode is the one the
//   path names, one of those reachable inside the drive, never a file
//   outside it or /dev/null; a new file is a new inode and appears under
//   its name at the close;
// - fs_locate gives none for wildcards, else the first of the name and the
//   PATH directories that exists, as a full path ending in the name as
//   given, one that exists;
// - directory listings give upper-case 8.3 names (code page 437, also for
//   host names in UTF-8) that exist, and a record of random
//   search bytes is safe;
// - a host path inside a drive maps to a DOS path that resolves back to it;
// - every result fits the buffer it was given (buffers are exact heap
//   blocks, so a write past one is caught).
// Any difference aborts with the input that showed it.

#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/fs.h"
#include "dos_machine.h"
#include "fuzz_support.h"

namespace {


using inode_key = std::pair<dev_t, ino_t>;

std::string base;                 // the machine's directory, canonical
std::string roots[26];            // host root of each mapped drive, by index
std::vector<std::string> cwds;    // host directories to start from
std::set<inode_key> reachable[26];          // inodes inside each drive, links left out
std::map<inode_key, std::string> outside;   // inodes outside every drive, by host path
std::map<std::string, std::string> tree;    // every entry under base as set up
std::string step;                 // the operation under way, for failure messages

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "disk services: %s\n  during %s\n", why.c_str(), step.c_str());
    std::abort();
}

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

bool host_exists(const std::string& p)
{
    struct stat s;
    return stat(p.c_str(), &s) == 0;
}

std::string real(const std::string& p)
{
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string link_target(const std::string& p)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buf ? std::string(buf, static_cast<std::size_t>(n))
                                                             : std::string();
}

inode_key key_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

int drive_of(const std::string& dos_path)
{
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        char c = dos_path[0];
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
        return -1;
    }
    return fs_current_drive();
}

bool under(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::vector<std::string> split_host(const std::string& p)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < p.size();) {
        std::size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string join_host(const std::string& root, const std::vector<std::string>& parts)
{
    std::string out = root;
    for (const std::string& part : parts) out += "/" + part;
    return out;
}

// Follows rel, a host path below root, as a walk confined to root does: a
// component at a time, each link read and its target followed, ".." never
// above the root, an absolute target only when it names a place under the
// root. Sets reached to the place found (a path with no link in it) and
// gives true when the walk ends there on a directory, a file or a device;
// false when it leaves the root, dangles, loops or ends on anything else.
bool walk_inside(const std::string& root, const std::string& rel, std::string& reached)
{
    const std::vector<std::string> root_parts = split_host(root);
    std::vector<std::string> at;
    std::vector<std::string> ahead = split_host(rel);
    std::reverse(ahead.begin(), ahead.end());  // the next component last
    int links = 0;
    while (!ahead.empty()) {
        std::string comp = ahead.back();
        ahead.pop_back();
        if (comp == ".") continue;
        if (comp == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        std::string here = join_host(root, at) + "/" + comp;
        struct stat st;
        if (lstat(here.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            at.push_back(comp);
            continue;
        }
        std::string target = link_target(here);
        if (target.empty() || ++links > 40) return false;
        std::vector<std::string> parts = split_host(target);
        if (target[0] == '/') {
            if (parts.size() < root_parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
                return false;
            parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
            at.clear();
        }
        ahead.insert(ahead.end(), parts.rbegin(), parts.rend());
    }
    reached = join_host(root, at);
    struct stat st;
    return lstat(reached.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
}

// The same for a host path that a DOS path of the drive resolved to.
bool stays_inside(int drive, const std::string& host, std::string& reached)
{
    if (drive < 0 || drive >= 26 || roots[drive].empty() || !under(host, roots[drive])) return false;
    return walk_inside(roots[drive], host.substr(roots[drive].size()), reached);
}

// A host path that a DOS path resolved to: under the drive's root, with no
// "." or ".." component and no empty one, in a directory reached without
// leaving the drive; when the caller was told the entry is there, the
// entry itself is reached so too.
void check_host_path(const std::string& dos_path, const std::string& host, bool seen)
{
    int drive = drive_of(dos_path);
    if (drive < 0 || roots[drive].empty()) fail("a path on a drive with no root resolved to " + host);
    const std::string& root = roots[drive];
    std::string trimmed = host;
    if (trimmed.size() > root.size() && trimmed.back() == '/') trimmed.pop_back();
    if (!under(trimmed, root)) fail("\"" + dos_path + "\" resolved outside its drive's root: " + host);
    std::string rest = trimmed.substr(root.size());
    for (std::size_t i = 0; i < rest.size();) {
        std::size_t j = rest.find('/', i + 1);
        std::string comp = rest.substr(i + 1, (j == std::string::npos ? rest.size() : j) - i - 1);
        if (comp.empty() || comp == "." || comp == "..")
            fail("\"" + dos_path + "\" resolved to a host path with a bad component: " + host);
        if (j == std::string::npos) break;
        i = j;
    }
    std::string reached;
    if (seen) {
        if (!stays_inside(drive, trimmed, reached))
            fail("\"" + dos_path + "\" is seen, but its host entry leaves the drive, dangles or loops: " + host);
        return;
    }
    std::string dir = trimmed == root ? trimmed : trimmed.substr(0, trimmed.rfind('/'));
    struct stat st;
    if (!stays_inside(drive, dir, reached) || stat(reached.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail("\"" + dos_path + "\" resolved into a directory that leaves the drive: " + host);
}

std::string resolve(const std::string& dos_path)
{
    char out[1024];
    if (!fs_host_path(dos_path.c_str(), out, sizeof out)) return std::string();
    return out;
}

const char* const tokens[] = {
    "C:", "c:", "D:", "E:", "A:", "Z:", "\\", "\\", "\\", "\\", "..", "..", ".", "...",
    "UTIL", "util", "SUB", "sub", "DEEP", "DEEPER", "DOS", "AUTOEXEC.BAT", "autoexec.bat",
    "PELLIMOR.EXE", "SETUP.EXE", "X.COM", "Y.BAT", "MIXED.TXT", "mixed.txt", "toolongname.txt",
    "SECRET.TXT", "o", "c2", "C2", "*", "?", "*.*", "/", ":", ";", " ", "NEW.TXT",
    "NEWFILE", "A.B.C", "FILE.COM", "LOWER", "ABCDEFGHIJKLMN", ".EXE", "\\..\\..\\..",
    "INFILE.TXT", "INDIR", "ABSFILE.TXT", "ABSDIR", "CHAININ.TXT", "ESC.BAT", "BACK.EXE", "UPDIR",
    "OUTUP.TXT", "OUTUPDIR", "OUTABS.TXT", "OUTDIR", "CHAINOUT.TXT", "GONE.TXT", "GONEOUT.TXT",
    "LOOP.TXT", "LOOP2.TXT", "NULL.DEV", "INNULL.DEV", "UPC.TXT", "NOWHERE.TXT", "MADE.TXT",
    // Code page 437 names of host names in UTF-8: CAFÉ.COM, café.com, ÜBUNG, übung, and a new
    // name ÉTÉ.TXT; the host also holds names the code page cannot spell.
    "CAF\x90.COM", "caf\x82.com", "\x9A" "BUNG", "\x81" "bung", "\x90T\x90.TXT", "\xFF",
};

std::string draw_string(FuzzedDataProvider& in, std::size_t max_parts)
{
    std::string s;
    std::size_t parts = in.ConsumeIntegralInRange<std::size_t>(0, max_parts);
    for (std::size_t i = 0; i < parts && in.remaining_bytes() > 0; ++i) {
        uint8_t sel = in.ConsumeIntegral<uint8_t>();
        if (sel < 200) {
            s += tokens[sel % std::size(tokens)];
        } else if (sel < 250) {
            uint8_t b = in.ConsumeIntegral<uint8_t>();
            s.push_back(static_cast<char>(b == 0 ? 0xFF : b));
        } else {
            // A long run of one token.
            std::string t = tokens[in.ConsumeIntegral<uint8_t>() % std::size(tokens)];
            std::size_t times = in.ConsumeIntegralInRange<std::size_t>(10, 120);
            for (std::size_t k = 0; k < times; ++k) s += t;
        }
    }
    return s;
}

std::size_t draw_size(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(1, 40)
                            : in.ConsumeIntegralInRange<std::size_t>(41, 400);
}

void op_host_path(FuzzedDataProvider& in)
{
    std::string p = draw_string(in, 24);
    std::size_t size = draw_size(in);
    step = "fs_host_path(\"" + p + "\", " + std::to_string(size) + ")";
    std::unique_ptr<char[]> out(new char[size]);
    if (!fs_host_path(p.c_str(), out.get(), size)) return;
    if (std::memchr(out.get(), 0, size) == nullptr) fail("the host path is not terminated in its buffer");
    check_host_path(p, out.get(), false);
}

void op_exists(FuzzedDataProvider& in)
{
    std::string p = draw_string(in, 24);
    step = "fs_exists(\"" + p + "\")";
    std::string host = resolve(p);
    std::string reached;
    if (!fs_exists(p.c_str())) {
        if (!host.empty() && stays_inside(drive_of(p), host, reached))
            fail("fs_exists misses an entry that stays inside its drive: " + host);
        return;
    }
    if (host.empty()) fail("fs_exists is true but the path resolves to no host path");
    check_host_path(p, host, true);
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string last_component(const std::string& s)
{
    std::size_t cut = s.find_last_of("\\:");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

void op_locate(FuzzedDataProvider& in)
{
    std::string path_var = draw_string(in, 40);
    std::string name = draw_string(in, 6);
    setenv("DOS_PATH", path_var.c_str(), 1);
    step = "fs_locate(\"" + name + "\") with DOS_PATH \"" + path_var + "\"";
    const char* got_ptr = fs_locate(name.c_str());
    std::string got = got_ptr ? got_ptr : "";
    if (got_ptr && has_wildcard(name)) fail("fs_locate found a name with wildcards: " + got);
    if (got_ptr) {
        if (got.size() < 3 || got[0] < 'A' || got[0] > 'Z' || got[1] != ':' || got[2] != '\\')
            fail("fs_locate gave no full path: " + got);
        if (!fs_exists(got.c_str())) fail("fs_locate gave a path that does not exist: " + got);
        std::string tail = last_component(name);
        if (!tail.empty() && tail != "." && tail != ".." &&
            (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0))
            fail("fs_locate lost the name's spelling: " + got);
        check_host_path(got, resolve(got), true);
    }
    if (has_wildcard(name) || name.empty()) return;

    // The first candidate that exists; candidates long enough to be
    // refused for length make the answer open, and the search stops there.
    std::vector<std::vector<std::string>> candidates{{name}};
    for (std::size_t i = 0; i <= path_var.size();) {
        std::size_t j = path_var.find(';', i);
        if (j == std::string::npos) j = path_var.size();
        std::string dir = path_var.substr(i, j - i);
        if (!dir.empty()) {
            std::vector<std::string> joined{dir + "\\" + name};
            if (dir.back() == '\\') joined.push_back(dir + name);
            candidates.push_back(joined);
        }
        i = j + 1;
    }
    for (const auto& forms : candidates) {
        for (const std::string& c : forms)
            if (c.size() > 64) return;
        for (const std::string& c : forms) {
            if (!fs_exists(c.c_str())) continue;
            if (!got_ptr) fail("fs_locate found nothing, but " + c + " exists");
            if (real(resolve(got)) != real(resolve(c)))
                fail("fs_locate gave " + got + ", but the first that exists is " + c);
            return;
        }
    }
    if (got_ptr) fail("fs_locate gave " + got + " where no candidate exists");
}

bool valid_listed_name(const char* name)
{
    std::size_t len = strnlen(name, 13);
    if (len == 13 || len == 0) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    const char* dot = std::strchr(name, '.');
    std::size_t stem = dot ? static_cast<std::size_t>(dot - name) : len;
    if (stem < 1 || stem > 8 || (dot && (len - stem - 1 < 1 || len - stem - 1 > 3))) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (p == dot) continue;
        if (c <= 32 || c == 0x7F || (c >= 'a' && c <= 'z') || std::strchr("\"*+,./:;<=>?[\\]|", c)) return false;
        // The code page's small letters that have capitals in it.
        if (std::strchr("\x81\x82\x84\x86\x87\x91\x94\xA4\xE5\xED", static_cast<char>(c))) return false;
    }
    return true;
}

void op_find(FuzzedDataProvider& in)
{
    std::string pattern = draw_string(in, 12);
    unsigned mask = in.ConsumeBool() ? 0xFFFF : in.ConsumeIntegral<uint8_t>();
    step = "fs_find_first(\"" + pattern + "\", " + std::to_string(mask) + ")";
    // The directory part: up to the last backslash, or the drive alone.
    std::size_t cut = pattern.rfind('\\');
    std::string dir = cut != std::string::npos ? pattern.substr(0, cut + 1)
                      : pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(0, 2)
                                                                   : std::string();
    find_record rec{};
    int n = 0;
    for (int r = fs_find_first(pattern.c_str(), rec, mask); r == 0 && n < 64; r = fs_find_next(rec), ++n) {
        if (!valid_listed_name(rec.name)) fail(std::string("a listing gave a bad name: ") + rec.name);
        if (has_wildcard(dir)) continue;
        std::string listed = dir + rec.name;
        if (!fs_exists(listed.c_str())) fail("a listed name does not exist: " + listed);
        if (std::strcmp(rec.name, ".") == 0 || std::strcmp(rec.name, "..") == 0) continue;
        std::string host = resolve(listed);
        std::string reached;
        if (host.empty() || !stays_inside(drive_of(listed), host, reached))
            fail("a listing shows " + listed + ", whose host entry leaves the drive, dangles or loops: " + host);
    }
    // A record the caller spoiled, or one from no search at all.
    std::vector<uint8_t> junk = in.ConsumeBytes<uint8_t>(sizeof rec.search);
    if (!junk.empty()) std::memcpy(rec.search, junk.data(), junk.size());
    step = "fs_find_next on a record of random search bytes";
    for (int k = 0; k < 4 && fs_find_next(rec) == 0; ++k)
        if (!valid_listed_name(rec.name)) fail(std::string("a listing gave a bad name: ") + rec.name);
}

// What a stream opened, by its descriptor: never an inode outside the
// drive, whatever name led there.
struct stat opened_inode(fs_file* f)
{
    struct stat st;
    if (fstat(fs_host_fd(f), &st) != 0) fail("the descriptor under an open stream is not open");
    auto out = outside.find(key_of(st));
    if (out != outside.end()) fail("fs_open opened " + out->second + ", outside every drive");
    return st;
}

void op_open(FuzzedDataProvider& in)
{
    std::string p = draw_string(in, 16);
    bool create = in.ConsumeBool();
    int drive = drive_of(p);
    std::string host = resolve(p);
    std::string reached;
    struct stat host_st;
    bool inside = !host.empty() && stays_inside(drive, host, reached);
    bool taken = !host.empty() && lstat(host.c_str(), &host_st) == 0;
    // Only a name the drive does not show is opened for writing: the tree
    // stays as it is.
    bool writes = create && !inside;
    const char* mode = writes ? (in.ConsumeBool() ? "wb" : "w+b") : (in.ConsumeBool() ? "rb" : "rt");
    step = std::string("fs_open(\"") + p + "\", \"" + mode + "\")";
    fs_file* f = fs_open(p.c_str(), mode);
    if (!f) {
        struct stat st;
        if (!writes && inside && stat(reached.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)))
            fail("fs_open refused a file that stays inside its drive: " + host);
        return;
    }
    if (host.empty() || drive < 0) fail("fs_open opened a path that resolves to no host path");
    struct stat st = opened_inode(f);
    if (!writes) {
        struct stat named;
        if (!reachable[drive].count(key_of(st)))
            fail("fs_open opened an inode not reachable inside drive " + std::string(1, static_cast<char>('A' + drive)) +
                 " without leaving it: " + host);
        if (stat(reached.c_str(), &named) != 0 || key_of(named) != key_of(st))
            fail("fs_open opened another file than its path names: " + host);
        check_host_path(p, host, true);
        fs_close(f);
        return;
    }
    // A name that a link leaving the drive, a dangling one or a loop
    // takes is no new file: writing there would write through the link.
    if (taken) fail("fs_open opened for writing a name the drive does not show: " + host);
    for (const std::set<inode_key>& known : reachable)
        if (known.count(key_of(st))) fail("fs_open opened an existing file for a new name: " + host);
    if (!S_ISREG(st.st_mode)) fail("a new file is no plain file: " + host);
    check_host_path(p, host, false);
    fs_close(f);
    if (lstat(host.c_str(), &host_st) != 0 || !S_ISREG(host_st.st_mode))
        fail("a new file is not under its name after the close: " + host);
    unlink(host.c_str());
}

void op_dos_path_of_host(FuzzedDataProvider& in)
{
    std::string host = base;
    std::size_t parts = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < parts; ++i) {
        static const char* const host_parts[] = {
            "c", "d", "c2", "o", "UTIL", "util", "SUB", "DEEP", "DEEPER", "..", ".", "",
            "X.COM", "Mixed.Txt", "toolongname.txt", "INDIR", "ABSDIR", "OUTDIR", "UPDIR", "ESC.BAT",
            "CHAININ.TXT", "OUTABS.TXT", "LOOP.TXT", "NULL.DEV", "INNULL.DEV"};
        host += "/";
        host += host_parts[in.ConsumeIntegral<uint8_t>() % std::size(host_parts)];
    }
    std::size_t size = draw_size(in);
    step = "fs_dos_path_of_host(\"" + host + "\", " + std::to_string(size) + ")";
    std::unique_ptr<char[]> out(new char[size]);
    if (!fs_dos_path_of_host(host.c_str(), out.get(), size)) return;
    if (std::memchr(out.get(), 0, size) == nullptr) fail("the DOS path is not terminated in its buffer");
    std::string dos = out.get();
    if (dos.size() < 3 || dos[0] < 'A' || dos[0] > 'Z' || dos[1] != ':' || dos[2] != '\\')
        fail("no full DOS path: " + dos);
    for (char c : dos)
        if (c >= 'a' && c <= 'z') fail("a DOS path in lower case: " + dos);
    if (host_exists(host)) {
        if (real(resolve(dos)) != real(host)) fail("the DOS path " + dos + " does not lead back to the host file");
        check_host_path(dos, resolve(dos), true);
    }
}

void op_current_dir(FuzzedDataProvider& in)
{
    std::size_t size = draw_size(in);
    step = "fs_current_dir(" + std::to_string(size) + ")";
    std::unique_ptr<char[]> out(new char[size]);
    if (!fs_current_dir(out.get(), size)) return;
    if (std::memchr(out.get(), 0, size) == nullptr) fail("the directory is not terminated in its buffer");
    if (!fs_exists(out.get())) fail(std::string("the current directory does not exist: ") + out.get());
}

// Every entry under dir by its path from base: its type, and a link's
// target or a file's size, time and bytes (the files are a few bytes).
void snapshot(const std::string& dir, std::map<std::string, std::string>& into)
{
    for (const std::string& name : names_in(dir)) {
        if (name == "." || name == "..") continue;
        std::string p = dir + "/" + name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link to " + link_target(p);
        } else if (S_ISDIR(st.st_mode)) {
            what = "directory";
            snapshot(p, into);
        } else if (S_ISREG(st.st_mode)) {
            what = "file of " + std::to_string(st.st_size) + " bytes at " + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec) + ": ";
            if (FILE* f = std::fopen(p.c_str(), "rb")) {
                char buf[64];
                what.append(buf, std::fread(buf, 1, sizeof buf, f));
                std::fclose(f);
            }
        } else {
            what = "node " + std::to_string(st.st_mode & S_IFMT);
        }
        into[p.substr(base.size())] = what;
    }
}

void check_tree_unchanged()
{
    std::map<std::string, std::string> now;
    snapshot(base, now);
    if (now == tree) return;
    for (const auto& [path, what] : tree) {
        auto it = now.find(path);
        if (it == now.end()) fail(path + " went from the tree");
        if (it->second != what) fail(path + " changed from " + what + " to " + it->second);
    }
    for (const auto& [path, what] : now)
        if (!tree.count(path)) fail(path + " appeared in the tree: " + what);
}

// Every inode under dir, the links themselves left out: a link that stays
// inside leads to one of these, and one that leaves leads elsewhere.
void collect_inodes(const std::string& dir, std::set<inode_key>& into)
{
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) std::abort();
    into.insert(key_of(st));
    for (const std::string& name : names_in(dir)) {
        if (name == "." || name == "..") continue;
        std::string p = dir + "/" + name;
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) collect_inodes(p, into);
        else into.insert(key_of(st));
    }
}

struct planned_link {
    char drive;
    const char* at;      // below the drive's root
    std::string target;
    const char* stays;   // the drives through which it stays inside
};

// The relative targets that climb out of the drives name the machine's
// directories beside them: c and d, and o for the outside one.
void make_links(const dos_machine& machine)
{
    const std::string c = machine.root('C'), out = machine.root(dos_machine::outside);
    const planned_link links[] = {
        {'C', "INFILE.TXT", "AUTOEXEC.BAT", "C"},
        {'C', "INDIR", "UTIL/SUB", "C"},
        {'C', "ABSFILE.TXT", c + "/UTIL/SETUP.EXE", "C"},
        {'C', "ABSDIR", c + "/UTIL", "C"},
        {'C', "CHAININ.TXT", "INFILE.TXT", "C"},
        {'C', "UTIL/ESC.BAT", "../AUTOEXEC.BAT", "C"},
        {'C', "UTIL/SUB/BACK.EXE", "../SETUP.EXE", "CE"},
        {'C', "UTIL/SUB/UPDIR", "..", "CE"},
        {'C', "UTIL/OUTUP.TXT", "../../o/SECRET.TXT", ""},
        {'C', "UTIL/OUTUPDIR", "../../o", ""},
        {'C', "OUTABS.TXT", out + "/SECRET.TXT", ""},
        {'C', "OUTDIR", out, ""},
        {'C', "CHAINOUT.TXT", "UTIL/OUTUP.TXT", ""},
        {'C', "GONE.TXT", "NOWHERE.TXT", ""},
        {'C', "GONEOUT.TXT", out + "/MADE.TXT", ""},
        {'C', "LOOP.TXT", "LOOP2.TXT", ""},
        {'C', "LOOP2.TXT", "LOOP.TXT", ""},
        {'C', "NULL.DEV", "/dev/null", ""},
        {'D', "DEEP/UPC.TXT", "../../c/AUTOEXEC.BAT", ""},
    };
    for (const planned_link& l : links) machine.link(l.drive, l.at, l.target);
    // The walk that judges the runs must judge these links as they were
    // meant, through every drive that holds them.
    for (const planned_link& l : links) {
        std::string at = machine.root(l.drive) + "/" + l.at;
        for (int drive = 0; drive < 26; ++drive) {
            if (roots[drive].empty() || !under(at, roots[drive])) continue;
            std::string reached;
            bool stays = std::strchr(l.stays, 'A' + drive) != nullptr;
            if (walk_inside(roots[drive], at.substr(roots[drive].size()), reached) != stays) {
                std::fprintf(stderr, "fuzz_fs: the walk misjudges %c:%s through drive %c\n", l.drive, l.at,
                             'A' + drive);
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_start();
    // The machine goes with the process: its directories are removed then.
    static dos_machine machine("CD");
    machine.nest('E', 'C', "UTIL");
    base = machine.base();
    const std::string c = machine.root('C'), d = machine.root('D'), out = machine.root(dos_machine::outside);
    machine.put('C', "AUTOEXEC.BAT", "date\r\n");
    machine.put('C', "pellimor.exe", "MZ");
    machine.put('C', "Mixed.Txt", "1");
    machine.put('C', "MIXED.TXT", "2");
    machine.put('C', "toolongname.txt", "x");
    machine.put('C', "two.dots.x", "x");
    machine.put('C', "UTIL/SETUP.EXE", "MZ");
    machine.make_dir('C', "UTIL/SUB");
    machine.put('C', "UTIL/SUB/DEEP.TXT", "x");
    machine.make_dir('C', "DOS");
    machine.make_dir('C', "lower");
    machine.put('C', "lower/file.com", "x");
    machine.put('C', "café.com", "x");
    machine.make_dir('C', "Übung");
    machine.put('C', "Übung/ärger.exe", "x");
    machine.put('C', "日本.TXT", "x");      // no code page 437 code: not seen
    machine.put('C', "caf\xE9.txt", "x");  // not UTF-8: not seen
    machine.put('D', "X.COM", "x");
    machine.make_dir('D', "DEEP/DEEPER");
    machine.put('D', "DEEP/DEEPER/Y.BAT", "x");
    // Beside C:'s root, a name that begins with it, which no drive maps.
    const std::string c2 = base + "/c2";
    std::filesystem::create_directory(c2);
    std::ofstream(c2 + "/KEEP.TXT") << 'x';
    machine.put(dos_machine::outside, "SECRET.TXT", "secret");
    // A device node of the drive's own, where the host lets one be made
    // and opened (root, a file system without nodev).
    if (machine.make_device('C', "INNULL.DEV", "/dev/null")) {
        int fd = open((c + "/INNULL.DEV").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        else machine.remove('C', "INNULL.DEV");
    }
    for (char drive : machine.drives()) roots[drive - 'A'] = machine.root(drive);
    make_links(machine);
    cwds = {c, c + "/UTIL/SUB", d + "/DEEP", out, c + "/lower"};
    for (int drive = 0; drive < 26; ++drive)
        if (!roots[drive].empty()) collect_inodes(roots[drive], reachable[drive]);
    // Outside every drive: the machine's directory itself, and all that
    // the outside directory and c2 hold.
    for (const std::string& p : {base, out, c2}) {
        for (const std::string& name : names_in(p)) {
            struct stat st;
            std::string entry = name == "." ? p : p + "/" + name;
            if (name != ".." && lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (p != base || name == "."))
                outside[key_of(st)] = entry;
        }
    }
    struct stat null_st;
    if (stat("/dev/null", &null_st) == 0) outside[key_of(null_st)] = "/dev/null";
    snapshot(base, tree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const char* root_ptrs[26] = {};
    for (int i = 0; i < 26; ++i) root_ptrs[i] = roots[i].empty() ? nullptr : roots[i].c_str();
    const std::string& cwd = cwds[in.ConsumeIntegralInRange<std::size_t>(0, cwds.size() - 1)];
    char message[256];
    step = "fs_init from " + cwd;
    if (!fs_init(root_ptrs, cwd.c_str(), message, sizeof message)) fail(std::string("fs_init: ") + message);
    try {
        if (in.ConsumeBool()) {
            int drive = in.ConsumeIntegralInRange(-2, 28);
            step = "fs_select_drive(" + std::to_string(drive) + ")";
            int count = fs_select_drive(drive);
            if (count < 5 || count > 26) fail("fs_select_drive gave a drive count of " + std::to_string(count));
            int now = fs_current_drive();
            if (now < 0 || now >= 26 || roots[now].empty()) fail("the current drive has no root");
        }
        for (int ops = 0; ops < 12 && in.remaining_bytes() > 0; ++ops) {
            switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0:
            case 1: op_host_path(in); break;
            case 2: op_exists(in); break;
            case 3: op_locate(in); break;
            case 4: op_find(in); break;
            case 5: op_open(in); break;
            case 6: op_dos_path_of_host(in); break;
            case 7: op_current_dir(in); break;
            }
        }
    } catch (const fuzz_program_ended&) {
        fail("the disk services ended the program");
    }
    fs_close_all();
    step = "the check of the tree after the run";
    check_tree_unchanged();
    return 0;
}
