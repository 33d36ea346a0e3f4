/*
 * Keeps throwaway DOS drives as the host directories a and c under one temporary base, and fills,
 * inspects and dismantles them for a test. The file helpers join their path to root(drive) and
 * work on the host disk directly, sharing no state but the base path, which the constructor sets
 * once. The program under test reaches the same directories through the variables that env hands
 * out.
 */
#include "fault_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fsys = std::filesystem;

fault_machine::fault_machine()
{
    char pattern[] = "/tmp/fault-machine-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    fsys::create_directory(root('A'));
    fsys::create_directory(root('C'));
}

fault_machine::~fault_machine()
{
    // The error code keeps a failed removal from throwing. A directory gets its owner bits back
    // before the iterator steps into it, and links are skipped because permissions would follow
    // them to a target that may lie outside the base.
    std::error_code ec;
    // Read-only files and directories do not stop root, but make sure.
    for (auto it = fsys::recursive_directory_iterator(base_, ec); !ec && it != fsys::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink()) fsys::permissions(it->path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    fsys::remove_all(base_, ec);
}

std::string fault_machine::root(char drive) const { return base_ + "/" + static_cast<char>(drive - 'A' + 'a'); }

std::vector<std::string> fault_machine::env(const std::string& path) const
{
    std::vector<std::string> e = {"DOS_DRIVE_A=" + root('A'), "DOS_DRIVE_C=" + root('C')};
    if (!path.empty()) e.push_back("DOS_PATH=" + path);
    return e;
}

void fault_machine::put(char drive, const std::string& rel, const std::string& bytes) const
{
    std::ofstream out(root(drive) + "/" + rel, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open ends here too, for instance when the parent directory does not exist: put
    // creates none.
    if (!out.good()) throw std::runtime_error("cannot write " + rel);
}

std::string fault_machine::bytes(char drive, const std::string& rel) const
{
    std::ifstream in(root(drive) + "/" + rel, std::ios::binary);
    // Any file that cannot be opened gives this text, so a test can compare content and absence in
    // one check.
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fault_machine::exists(char drive, const std::string& rel) const
{
    // The link itself is looked at, so a dangling one counts as existing.
    std::error_code ec;
    return fsys::exists(fsys::symlink_status(root(drive) + "/" + rel, ec));
}

void fault_machine::make_dir(char drive, const std::string& rel) const
{
    fsys::create_directories(root(drive) + "/" + rel);
}

void fault_machine::link(char drive, const std::string& rel, const std::string& target) const
{
    fsys::create_symlink(target, root(drive) + "/" + rel);
}

void fault_machine::remove(char drive, const std::string& rel) const { fsys::remove_all(root(drive) + "/" + rel); }

void fault_machine::make_read_only(char drive, const std::string& rel) const
{
    chmod((root(drive) + "/" + rel).c_str(), 0444);
}

void fault_machine::install_program(char drive, const std::string& rel, const std::string& host_program) const
{
    fsys::copy_file(host_program, root(drive) + "/" + rel, fsys::copy_options::overwrite_existing);
    chmod((root(drive) + "/" + rel).c_str(), 0755);
}

std::string fault_machine::make_long_dir(char drive, std::size_t length) const
{
    // Components of 8 characters, named after the length so that two
    // lengths never share a directory; the last one takes up the rest.
    std::string dos = std::string(1, drive) + ":";
    std::string stem = "L" + std::to_string(length);
    std::vector<std::string> parts;
    // Each round adds a backslash and 8 characters, so at most 8 characters are left for the tail.
    // For length 25 the path grows 2, 11, 20, and the rest of 5 becomes "\ZZZZ".
    while (dos.size() + 9 <= length) {
        std::string part = stem + std::string(8 - stem.size(), 'A' + static_cast<char>(parts.size()));
        parts.push_back(part);
        dos += "\\" + part;
    }
    std::size_t rest = length - dos.size();
    // For length 30 the path reaches 29. Cutting it to 28 leaves 2, enough for "\Z".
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

std::string fault_machine::host_rel(const std::string& dos_path)
{
    // Drops the drive, colon and first backslash: "C:\UTIL\A.TXT" gives "UTIL/A.TXT".
    std::string rel = dos_path.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return rel;
}
