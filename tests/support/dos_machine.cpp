#include "dos_machine.h"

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
#include <stdexcept>

namespace fsys = std::filesystem;

dos_machine::dos_machine(const std::string& drives, const std::string& parent) : drives_(drives)
{
    std::string pattern = parent + "/dos-machine-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory in " + parent);
    base_ = fsys::canonical(pattern).string();
    for (char drive : drives_) fsys::create_directory(root(drive));
    fsys::create_directory(root(outside));
}

dos_machine::~dos_machine()
{
    // A mount still in use (a program the test left running) goes lazily.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        if (umount2(it->c_str(), 0) != 0) umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    // Read-only files and directories do not stop root, but make sure.
    for (auto it = fsys::recursive_directory_iterator(base_, ec); !ec && it != fsys::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink()) fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    fsys::remove_all(base_, ec);
}

std::string dos_machine::root(char drive) const
{
    auto nested = nested_.find(drive);
    if (nested != nested_.end()) return nested->second;
    return base_ + "/" + static_cast<char>(drive - 'A' + 'a');
}

void dos_machine::nest(char drive, char host_drive, const std::string& rel)
{
    if (drive < 'A' || drive > 'Z' || drive == outside || drives_.find(drive) != std::string::npos ||
        drives_.find(host_drive) == std::string::npos)
        throw std::runtime_error(std::string("cannot nest drive ") + drive + " inside drive " + host_drive);
    make_dir(host_drive, rel);
    nested_[drive] = root(host_drive) + "/" + rel;
    drives_ += drive;
}

std::vector<std::string> dos_machine::env(const std::string& path) const
{
    std::vector<std::string> e;
    for (char drive : drives_) e.push_back(std::string("DOS_DRIVE_") + drive + "=" + root(drive));
    if (!path.empty()) e.push_back("DOS_PATH=" + path);
    return e;
}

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

bool dos_machine::exists(char drive, const std::string& rel) const
{
    std::error_code ec;
    return fsys::exists(fsys::symlink_status(root(drive) + "/" + rel, ec));
}

void dos_machine::make_dir(char drive, const std::string& rel) const
{
    fsys::create_directories(root(drive) + "/" + rel);
}

void dos_machine::link(char drive, const std::string& rel, const std::string& target) const
{
    fsys::create_symlink(target, root(drive) + "/" + rel);
}

void dos_machine::hard_link(char drive, const std::string& rel, const std::string& existing) const
{
    fsys::create_hard_link(root(drive) + "/" + existing, root(drive) + "/" + rel);
}

void dos_machine::remove(char drive, const std::string& rel) const { fsys::remove_all(root(drive) + "/" + rel); }

void dos_machine::make_read_only(char drive, const std::string& rel) const
{
    chmod((root(drive) + "/" + rel).c_str(), 0444);
}

void dos_machine::set_owner(char drive, const std::string& rel, unsigned uid, unsigned gid, unsigned mode) const
{
    std::string host = root(drive) + "/" + rel;
    if (lchown(host.c_str(), uid, gid) != 0 || chmod(host.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + rel + " its owner and mode");
}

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

std::string dos_machine::make_long_dir(char drive, std::size_t length) const
{
    // Components of 8 characters, named after the length so that two
    // lengths never share a directory; the last one takes up the rest.
    std::string dos = std::string(1, drive) + ":";
    std::string stem = "L" + std::to_string(length);
    std::vector<std::string> parts;
    while (dos.size() + 9 <= length) {
        std::string part = stem + std::string(8 - stem.size(), 'A' + static_cast<char>(parts.size()));
        parts.push_back(part);
        dos += "\\" + part;
    }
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

std::string dos_machine::host(const std::string& dos_path) const
{
    if (dos_path.size() < 3 || dos_path[1] != ':' || dos_path[2] != '\\' ||
        drives_.find(dos_path[0]) == std::string::npos)
        throw std::runtime_error("not a whole DOS path on this machine: " + dos_path);
    return root(dos_path[0]) + "/" + host_rel(dos_path);
}

std::string dos_machine::host_rel(const std::string& dos_path)
{
    std::string rel = dos_path.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}

bool dos_machine::make_device(char drive, const std::string& rel, const char* like) const
{
    struct stat st;
    if (stat(like, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return mknod((root(drive) + "/" + rel).c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
}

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
        for (std::size_t left = free_bytes - bytes_left; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out.good()) throw std::runtime_error("cannot fill the disk of " + rel);
    }
    if (statvfs(dir.c_str(), &vfs) != 0) throw std::runtime_error("cannot measure the disk of " + rel);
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
    put(drive, rel, "");
    if (mount(host_path.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(at);
    return true;
}
