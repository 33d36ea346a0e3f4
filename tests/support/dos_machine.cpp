/*
 * Builds a throwaway DOS machine for a test in a temporary host directory: a drive is a
 * subdirectory there, or a FAT image file once image() has replaced that directory. env() gives a
 * program under test the host path of each drive. The plain file helpers all find their place
 * through root(); the image helpers go through image_path() and partition_offset(), with external
 * tools to make and change an image and a short read-only mount to look up entries. Mounts and
 * image offsets are remembered in the object, and the destructor takes the mounts down before it
 * deletes the tree.
 */
#include "dos_machine.h"

#include "fat/fat.h"
#include "fat_tools.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fsys = std::filesystem;

// mkdtemp writes the chosen name into pattern itself, and canonical() then resolves links in
// parent, so base_ holds no link. The directory of outside is made beside the drives but not added
// to drives_, so this step does not make env() announce it.
dos_machine::dos_machine(const std::string& drives, const std::string& parent) : drives_(drives)
{
    std::string pattern = parent + "/dos-machine-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory in " + parent);
    base_ = fsys::canonical(pattern).string();
    for (char drive : drives_) fsys::create_directory(root(drive));
    fsys::create_directory(root(outside));
}

// Mounts go newest first, since a later one may lie inside an earlier one, as a bound file on a
// small disk does. They must be gone before the tree is deleted, because a mount point in use
// cannot be removed.
dos_machine::~dos_machine()
{
    // A mount still in use (a program the test left running) goes lazily.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
    // The walk gives a directory its permissions before the iterator steps into it, so one of mode
    // 0 can still be entered. Links are passed over because permissions() follows them and would
    // change the mode of whatever they lead to, perhaps outside the machine.
    std::error_code ec;
    // Read-only files and directories do not stop root, but make sure.
    for (auto it = fsys::recursive_directory_iterator(base_, ec); !ec && it != fsys::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink()) fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    fsys::remove_all(base_, ec);
}

// A nested drive has its place inside another drive, so that table is asked first. Otherwise the
// letter in lower case names the directory: 'C' gives base_ + "/c". The letter is not checked
// against drives_, which is what lets outside work here too.
std::string dos_machine::root(char drive) const
{
    auto nested = nested_.find(drive);
    if (nested != nested_.end()) return nested->second;
    return base_ + "/" + static_cast<char>(drive - 'A' + 'a');
}

// The new drive's root is a directory of the host drive, so the same files can be reached through
// both letters. The host may itself be nested, as its root() is taken at the time of the call.
// Adding the letter to drives_ makes env() announce it and a second nest() of it throw.
void dos_machine::nest(char drive, char host_drive, const std::string& rel)
{
    if (drive < 'A' || drive > 'Z' || drive == outside || drives_.find(drive) != std::string::npos ||
        drives_.find(host_drive) == std::string::npos)
        throw std::runtime_error(std::string("cannot nest drive ") + drive + " inside drive " + host_drive);
    make_dir(host_drive, rel);
    nested_[drive] = root(host_drive) + "/" + rel;
    drives_ += drive;
}

// An image drive is given as its .img file, any other as its directory. DOS_PATH is left out
// altogether when path is empty, not set to an empty value.
std::vector<std::string> dos_machine::env(const std::string& path) const
{
    std::vector<std::string> e;
    for (char drive : drives_)
        e.push_back(std::string("DOS_DRIVE_") + drive + "=" + (is_image(drive) ? image_path(drive) : root(drive)));
    if (!path.empty()) e.push_back("DOS_PATH=" + path);
    return e;
}

// The directory that is to hold the file must exist already, since opening a stream makes none;
// the failed open then ends in the throw. An existing file is replaced, and through a link it is
// the link's target that is written.
void dos_machine::put(char drive, const std::string& rel, const std::string& bytes) const
{
    std::ofstream out(root(drive) + "/" + rel, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + rel);
}

void dos_machine::put(const std::string& dos_path, const std::string& bytes) const
{
    std::ofstream out(host(dos_path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + dos_path);
}

// A file that cannot be opened gives the text "(missing)" instead of an exception, so a test can
// compare the result directly.
std::string dos_machine::bytes(const std::string& dos_path) const
{
    std::ifstream in(host(dos_path), std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string dos_machine::bytes(char drive, const std::string& rel) const
{
    std::ifstream in(root(drive) + "/" + rel, std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// symlink_status looks at the entry itself, so a link that leads nowhere still counts as existing.
// An error while looking counts as not there.
bool dos_machine::exists(char drive, const std::string& rel) const
{
    std::error_code ec;
    return fsys::exists(fsys::symlink_status(root(drive) + "/" + rel, ec));
}

void dos_machine::make_dir(char drive, const std::string& rel) const
{
    fsys::create_directories(root(drive) + "/" + rel);
}

// The target text is stored as given and never checked: it may be missing, or be the link itself.
// A relative target counts from the directory that holds the link.
void dos_machine::link(char drive, const std::string& rel, const std::string& target) const
{
    fsys::create_symlink(target, root(drive) + "/" + rel);
}

void dos_machine::hard_link(char drive, const std::string& rel, const std::string& existing) const
{
    fsys::create_hard_link(root(drive) + "/" + existing, root(drive) + "/" + rel);
}

// Takes a whole directory tree as well as a file, and a path that is not there is no error. A link
// is removed itself, and what it leads to stays.
void dos_machine::remove(char drive, const std::string& rel) const { fsys::remove_all(root(drive) + "/" + rel); }

void dos_machine::make_read_only(char drive, const std::string& rel) const
{
    chmod((root(drive) + "/" + rel).c_str(), 0444);
}

// The owner must be set before the mode, because a change of owner can clear the set-user-ID and
// set-group-ID bits. lchown acts on a link itself while chmod follows it, so on a link the two
// calls would reach different files.
void dos_machine::set_owner(char drive, const std::string& rel, unsigned uid, unsigned gid, unsigned mode) const
{
    std::string host = root(drive) + "/" + rel;
    if (lchown(host.c_str(), uid, gid) != 0 || chmod(host.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + rel + " its owner and mode");
}

// lstat describes a link and not its target. When nothing is there, the result goes back as it was
// constructed. The mask keeps the permission and special bits of the mode and drops the file type.
entry_status dos_machine::status(char drive, const std::string& rel) const
{
    entry_status e;
    std::string host = root(drive) + "/" + rel;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return e;
    e.exists = true;
    e.is_link = S_ISLNK(st.st_mode);
    if (e.is_link) {
        std::error_code ec;
        e.link_target = fsys::read_symlink(host, ec).string();
    }
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.mode = st.st_mode & 07777;
    e.links = static_cast<unsigned>(st.st_nlink);
    e.mtime = st.st_mtim;
    return e;
}

// Directories are listed along with files, each by its path from the drive's root. The walk does
// not enter linked directories, so a link loop cannot trap it. Sorting is needed because directory
// order is unspecified, and an error ends the walk with the names found so far.
std::vector<std::string> dos_machine::names(char drive) const
{
    std::vector<std::string> out;
    std::error_code ec;
    const fsys::path top = root(drive);
    for (auto it = fsys::recursive_directory_iterator(top, ec); !ec && it != fsys::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(top).string());
    std::sort(out.begin(), out.end());
    return out;
}

void dos_machine::install_program(char drive, const std::string& rel, const std::string& host_program) const
{
    fsys::copy_file(host_program, root(drive) + "/" + rel, fsys::copy_options::overwrite_existing);
    chmod((root(drive) + "/" + rel).c_str(), 0755);
}

// Makes a directory whose DOS path, drive and colon included, is exactly length characters, and
// returns that path. length must be at least 4, the size of "C:\Z": at 3 there would be no
// component to shorten.
std::string dos_machine::make_long_dir(char drive, std::size_t length) const
{
    // Components of 8 characters, named after the length so that two
    // lengths never share a directory; the last one takes up the rest.
    std::string dos = std::string(1, drive) + ":";
    std::string stem = "L" + std::to_string(length);
    std::vector<std::string> parts;
    // Each round adds 9 characters, a backslash and a component of 8. For length 64 the path grows
    // from 2 to 56 in six rounds, "L64AAAAA", "L64BBBBB" and so on; a seventh would make 65.
    while (dos.size() + 9 <= length) {
        std::string part = stem + std::string(8 - stem.size(), 'A' + static_cast<char>(parts.size()));
        parts.push_back(part);
        dos += "\\" + part;
    }
    // Between 0 and 8 characters are left. For length 64 it is 8, filled by a backslash and seven
    // Z. For length 66 the loop stops at 65 with 1 left, so the last component loses a character
    // and "\Z" fills the 2 then free.
    std::size_t rest = length - dos.size();
    if (rest == 1) {  // no room for "\X": shorten the last component by one
        parts.back().pop_back();
        dos.pop_back();
        rest = 2;
    }
    if (rest >= 2) {
        parts.push_back(std::string(rest - 1, 'Z'));
        dos += "\\" + parts.back();
    }
    std::string rel;
    for (const std::string& p : parts) rel += (rel.empty() ? "" : "/") + p;
    make_dir(drive, rel);
    return dos;
}

// Turns "C:\UTIL\PROG.EXE" into root('C') + "/UTIL/PROG.EXE". The drive letter must be one of
// drives_ in the same case, and a path without the backslash after the colon is refused.
std::string dos_machine::host(const std::string& dos_path) const
{
    if (dos_path.size() < 3 || dos_path[1] != ':' || dos_path[2] != '\\' ||
        drives_.find(dos_path[0]) == std::string::npos)
        throw std::runtime_error("not a whole DOS path on this machine: " + dos_path);
    return root(dos_path[0]) + "/" + host_rel(dos_path);
}

// Drops the drive, colon and backslash without looking at them, so the path must be a whole one,
// as host() checks. The case of the names is kept.
std::string dos_machine::host_rel(const std::string& dos_path)
{
    std::string rel = dos_path.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

// The new node carries the device number of like, so opening it reaches the same driver. A false
// return also covers a host that does not permit making devices, which lets a test skip itself.
bool dos_machine::make_device(char drive, const std::string& rel, const char* like) const
{
    struct stat st;
    if (stat(like, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return mknod((root(drive) + "/" + rel).c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
}

// The mount hides whatever the drive's directory held, so this has to come before the drive is
// stocked. It needs root and returns false without it. Only a mount that worked is recorded for
// the destructor.
bool dos_machine::small_disk(char drive, std::size_t bytes, std::size_t inodes)
{
    if (geteuid() != 0) return false;
    std::string at = root(drive);
    std::string options = "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes) + ",mode=0755";
    if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(at);
    return true;
}

void dos_machine::fill(char drive, const std::string& rel, std::size_t bytes_left, std::size_t inodes_left) const
{
    make_dir(drive, rel);
    struct statvfs vfs;
    std::string dir = root(drive) + "/" + rel;
    if (statvfs(dir.c_str(), &vfs) != 0) throw std::runtime_error("cannot measure the disk of " + rel);
    const std::size_t free_bytes = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
    // The filler file takes an inode of its own: it comes first.
    if (free_bytes > bytes_left) {
        std::ofstream out(dir + "/blocks", std::ios::binary);
        const std::string chunk(65536, 'F');
        // With 200,000 bytes free and 4,096 to leave, 195,904 are written: two chunks of 65,536
        // and a last one of 64,832.
        for (std::size_t left = free_bytes - bytes_left; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out.good()) throw std::runtime_error("cannot fill the disk of " + rel);
    }
    if (statvfs(dir.c_str(), &vfs) != 0) throw std::runtime_error("cannot measure the disk of " + rel);
    // The count is taken afresh above, as the filler file has used an inode. From here it is
    // lowered by hand, one for each empty file: with 5 free and 2 to leave, i0, i1 and i2 are
    // made.
    for (std::size_t i = 0; vfs.f_favail > inodes_left; ++i, --vfs.f_favail) {
        int fd = ::open((dir + "/i" + std::to_string(i)).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot use up the inodes of " + rel);
        ::close(fd);
    }
}

bool dos_machine::bind_file(char drive, const std::string& rel, const std::string& host_path)
{
    if (geteuid() != 0) return false;
    std::string at = root(drive) + "/" + rel;
    // A file can only be bound over an existing file, so an empty one is made as the mount point.
    // Once bound, a write to rel reaches the file at host_path.
    put(drive, rel, "");
    if (mount(host_path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(at);
    return true;
}

namespace {

// A tool that must work for the machine to be what a test asked for.
std::string must_run(const std::vector<std::string>& argv, const std::string& input = {})
{
    tool_result r = run_tool(argv, input);
    if (r.status != 0) {
        std::string line;
        for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
        throw std::runtime_error(line + " failed (" + std::to_string(r.status) + "): " + r.output);
    }
    return r.output;
}

// mtools takes '/' between names.
std::string mtools_path(const std::string& rel)
{
    // "::" stands for the image named by the -i option, so an empty rel gives its root directory.
    std::string out = "::";
    for (char c : rel) out += c == '\\' ? '/' : c;
    return out;
}

// Lowest byte first: 00 08 00 00 gives 2048. Going through unsigned char keeps a byte of 0x80 or
// more from being sign-extended over the higher ones. The caller must make sure that four bytes
// are there.
uint32_t little32(const std::string& b, std::size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The read-only mount an image helper reads through, unmounted at the end.
struct read_mount {
    // Stays null when the mount fails, which is what the users of this type test. Copying is ruled
    // out because two owners would unmount the same volume twice.
    fat_volume* v = nullptr;
    explicit read_mount(const std::string& image) { fat_mount(image.c_str(), 0, false, v); }
    ~read_mount() { if (v) fat_unmount(v); }
    read_mount(const read_mount&) = delete;
    read_mount& operator=(const read_mount&) = delete;
};

// The components of a DOS path relative to the root, in upper case as stored.
std::vector<std::string> components(const std::string& rel)
{
    // The separator added to the end closes the last component, so it needs no step after the
    // loop. Empty parts are dropped: "util\\a.txt", even with a doubled backslash, gives UTIL and
    // A.TXT.
    std::vector<std::string> parts;
    std::string part;
    for (char c : rel + "\\") {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return parts;
}

}  // namespace

// Replaces the drive's directory by a freshly formatted image, so files put there before are gone,
// and so is the directory of any drive nested in it. A kib of 0 picks the default size of the
// kind. The old image is deleted first because mkfs.fat -C wants to create the file itself.
void dos_machine::image(char drive, const std::string& kind, int kib)
{
    if (drives_.find(drive) == std::string::npos || nested_.count(drive))
        throw std::runtime_error(std::string("no drive ") + drive + " of its own to make an image");
    const std::string img = image_path(drive);
    std::error_code ec;
    fsys::remove_all(root(drive), ec);
    fsys::remove(img, ec);
    uint64_t offset = 0;
    if (kind == "fat12-1440") {
        must_run({"mkfs.fat", "-C", img, std::to_string(kib ? kib : 1440)});
    } else if (kind == "fat16") {
        must_run({"mkfs.fat", "-F", "16", "-C", img, std::to_string(kib ? kib : 32 * 1024)});
    } else if (kind == "fat32") {
        // One sector per cluster keeps the cluster count high enough for FAT32, which needs at
        // least 65,525. 64 MiB has 131,072 sectors of 512 bytes, but would have only 16,384
        // clusters of 4 KiB.
        must_run({"mkfs.fat", "-F", "32", "-s", "1", "-C", img, std::to_string(kib ? kib : 64 * 1024)});
    } else if (kind == "disk-fat16" || kind == "disk-fat32") {
        const bool fat32 = kind == "disk-fat32";
        // The partition starts at sector 2048, which is 1 MiB in, so the file system gets 1024 KiB
        // less than the file. The FAT32 default of 65 MiB therefore leaves 64 MiB for it, and a
        // given kib must be above 1024.
        const int size = kib ? kib : (fat32 ? 65 : 32) * 1024;
        { std::ofstream create(img, std::ios::binary); }
        // resize_file needs a file that exists, hence the empty one made just before. The space
        // added reads as zeros.
        fsys::resize_file(img, static_cast<uintmax_t>(size) * 1024);
        must_run({"sfdisk", "-q", img}, fat32 ? "start=2048, type=c\n" : "start=2048, type=6\n");
        std::vector<std::string> argv = {"mkfs.fat", "-F", fat32 ? "32" : "16", "--offset", "2048"};
        if (fat32) argv.insert(argv.end(), {"-s", "1"});
        argv.insert(argv.end(), {img, std::to_string(size - 1024)});
        must_run(argv);
        offset = 2048 * 512;
    } else {
        throw std::runtime_error("no such kind of image: " + kind);
    }
    // Recorded last, so a tool that fails does not turn the drive into an image. An offset of 0
    // means that the file system fills the whole file.
    images_[drive] = offset;
}

bool dos_machine::is_image(char drive) const { return images_.count(drive) != 0; }

std::string dos_machine::image_path(char drive) const
{
    return base_ + "/" + static_cast<char>(drive - 'A' + 'a') + ".img";
}

uint64_t dos_machine::partition_offset(char drive) const
{
    auto it = images_.find(drive);
    if (it == images_.end()) throw std::runtime_error(std::string("drive ") + drive + " is not an image");
    return it->second;
}

// mtools takes a byte offset after "@@": a partitioned drive C: gives "c.img@@1048576", from 2048
// sectors of 512 bytes.
std::string dos_machine::mtools_image(char drive) const
{
    const uint64_t offset = partition_offset(drive);
    return offset ? image_path(drive) + "@@" + std::to_string(offset) : image_path(drive);
}

void dos_machine::mcopy(char drive, const std::string& rel, const std::string& bytes, std::time_t stamp) const
{
    const std::string host = base_ + "/mcopy.tmp";
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.good()) throw std::runtime_error("cannot write " + host);
    }
    std::vector<std::string> argv = {"mcopy", "-o", "-i", mtools_image(drive)};
    // -m makes mcopy keep the host file's modification time, so the stamp has to be on that file
    // before the copy. A stamp of 0 leaves both steps out.
    if (stamp) {
        struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        utimensat(AT_FDCWD, host.c_str(), times, 0);
        argv.push_back("-m");
    }
    argv.insert(argv.end(), {host, mtools_path(rel)});
    tool_result r = run_tool(argv);
    // Removed before the status is looked at, so a failed copy leaves no temporary file behind.
    std::remove(host.c_str());
    if (r.status != 0) throw std::runtime_error("mcopy to " + rel + " failed: " + r.output);
}

std::string dos_machine::mtype(char drive, const std::string& rel) const
{
    // mtype itself says nothing apart between an empty file and a missing one.
    image_entry e;
    if (!entry(drive, rel, e)) return "(missing)";
    tool_result r = run_tool({"mtype", "-i", mtools_image(drive), mtools_path(rel)});
    if (r.status != 0) throw std::runtime_error("mtype of " + rel + " failed: " + r.output);
    return r.output;
}

void dos_machine::mmd(char drive, const std::string& rel) const
{
    must_run({"mmd", "-i", mtools_image(drive), mtools_path(rel)});
}

void dos_machine::mattrib(char drive, const std::string& rel, const std::vector<std::string>& flags) const
{
    std::vector<std::string> argv = {"mattrib", "-i", mtools_image(drive)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(mtools_path(rel));
    must_run(argv);
}

// Starts from directory 0, the root, and uses the cluster of each entry found as the directory to
// search next; after the loop e is the last component. The root has no entry of its own, so an
// empty rel gives false. out is written only on success. Each call mounts the image anew and keeps
// nothing from an earlier look.
bool dos_machine::entry(char drive, const std::string& rel, image_entry& out) const
{
    read_mount m(image_path(drive));
    if (!m.v) return false;
    uint32_t dir = 0;
    fat_dirent e {};
    const std::vector<std::string> parts = components(rel);
    if (parts.empty()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (fat_find(*m.v, dir, parts[i].c_str(), e) != fat_ok) return false;
        dir = e.cluster;
    }
    out.name = e.name;
    out.attrib = e.attrib;
    out.time = e.time;
    out.date = e.date;
    out.size = e.size;
    out.cluster = e.cluster;
    out.dir = e.dir;
    out.index = e.index;
    return true;
}

// An empty rel lists the root. Unlike entry(), a failed mount or a missing directory throws, so an
// empty result means an empty directory. The names come in the order fat_list gives them, without
// sorting.
std::vector<std::string> dos_machine::image_names(char drive, const std::string& rel) const
{
    read_mount m(image_path(drive));
    if (!m.v) throw std::runtime_error(std::string("cannot mount the image of drive ") + drive);
    uint32_t dir = 0;
    for (const std::string& part : components(rel)) {
        fat_dirent e {};
        if (fat_find(*m.v, dir, part.c_str(), e) != fat_ok) throw std::runtime_error("no directory " + rel);
        dir = e.cluster;
    }
    std::vector<std::string> names;
    int error = fat_list(*m.v, dir, [](void* c, const fat_dirent& e) {
        const std::string name = e.name;
        if (name != "." && name != "..") static_cast<std::vector<std::string>*>(c)->push_back(name);
        return true;
    }, &names);
    if (error != fat_ok) throw std::runtime_error("cannot list " + rel + ": " + fat_error_text(error));
    return names;
}

namespace {

// The file system of a partitioned image copied out to a file of its own.
std::string partition_copy(const std::string& image, uint64_t offset, const std::string& to)
{
    // Without a usable partition entry the copy runs from offset to the end of the image. The
    // entry counts only if its start matches: sector 2048 times 512 is 1,048,576, the offset
    // image() recorded. The products are taken in 64 bits, as a sector count times 512 can pass
    // 32.
    const std::string bytes = read_file_bytes(image);
    uint64_t length = bytes.size() - offset;
    // The length the MBR's first entry gives, when it fits.
    if (bytes.size() >= 512 && little32(bytes, 446 + 8) * 512ull == offset) {
        uint64_t sectors = little32(bytes, 446 + 12);
        if (offset + sectors * 512 <= bytes.size()) length = sectors * 512;
    }
    write_file_bytes(to, bytes.substr(offset, length));
    return to;
}

}  // namespace

// The checker is given a file that starts with the file system, so a partitioned image is checked
// through a temporary copy and stays untouched itself. The leading :: calls the free function,
// which the member of the same name would otherwise hide.
bool dos_machine::fsck_clean(char drive, std::string* output) const
{
    const uint64_t offset = partition_offset(drive);
    if (!offset) return ::fsck_clean(image_path(drive), output);
    const std::string copy = partition_copy(image_path(drive), offset, base_ + "/fsck.tmp");
    const bool clean = ::fsck_clean(copy, output);
    std::remove(copy.c_str());
    return clean;
}

bool dos_machine::fsck_at_most_lost(char drive, std::string* output) const
{
    const uint64_t offset = partition_offset(drive);
    if (!offset) return ::fsck_at_most_lost(image_path(drive), output);
    const std::string copy = partition_copy(image_path(drive), offset, base_ + "/fsck.tmp");
    const bool fine = ::fsck_at_most_lost(copy, output);
    std::remove(copy.c_str());
    return fine;
}

uint64_t dos_machine::free_bytes(char drive) const
{
    // The last line of mdir: "   N files   B bytes" then "   F bytes free".
    const std::string text = must_run({"mdir", "-i", mtools_image(drive), "::"});
    std::size_t at = text.rfind(" bytes free");
    if (at == std::string::npos) throw std::runtime_error("mdir gave no free space: " + text);
    std::size_t start = text.rfind('\n', at);
    // Only digits are collected because mdir groups them with spaces: "1 457 664 bytes free" gives
    // 1457664. With no digit at all, stoull throws.
    std::string number;
    for (std::size_t i = start == std::string::npos ? 0 : start + 1; i < at; ++i)
        if (text[i] >= '0' && text[i] <= '9') number += text[i];
    return std::stoull(number);
}

// A file takes up whole clusters, so the space left is exact only when the filler's size is a
// multiple of the cluster. With 512-byte clusters, 1,457,664 free and 1,000 to leave, the filler
// of 1,456,664 bytes takes 2,846 clusters and 512 bytes remain.
void dos_machine::fill_image(char drive, uint64_t bytes_left) const
{
    const uint64_t free = free_bytes(drive);
    if (free <= bytes_left) return;
    mcopy(drive, "FILLER.BIN", std::string(free - bytes_left, 'F'));
}

std::string dos_machine::image_bytes(char drive) const { return read_file_bytes(image_path(drive)); }
