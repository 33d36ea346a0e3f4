// A temporary DOS machine for a test: drives (A: and C: unless asked
// otherwise) as host directories in one fresh directory (in /tmp unless
// asked otherwise), removed with the machine, and the environment that
// maps them. Paths given to the helpers are host paths relative to a
// drive's root, or whole DOS paths where the helper says so.
//
// Letter O (dos_machine::outside) names one more directory beside the
// drives that env() maps to no drive: the place for the targets of links
// that leave every drive. The helpers take it like a drive letter.
//
// A drive may instead be a FAT disk image (image()): then env() maps its
// letter to the image file, and the image helpers reach its files through
// the reference tools (mtools, fsck.fat) and the FAT engine, never through
// the program under test.
#pragma once

#include <cstdint>

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

// One host entry as lstat sees it: a link is not followed.
struct entry_status {
    bool exists = false;
    bool is_link = false;
    std::string link_target;  // as the link holds it
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;   // permission bits with set-id and sticky, no type
    unsigned links = 0;  // hard link count
    struct timespec mtime {};
};

// For GTEST_SKIP when a helper that needs root gave false.
inline constexpr const char* small_disk_skip = "needs root to mount a small tmpfs";
inline constexpr const char* device_skip = "needs root to make a device node inside a drive";
inline constexpr const char* bind_skip = "needs root to mount a host file inside a drive";

class dos_machine {
public:
    static constexpr char outside = 'O';

    // drives: the letters, upper case. parent: an existing directory that
    // gets the machine's own; one that holds big files wants a real disk,
    // not the tmpfs /tmp may be.
    explicit dos_machine(const std::string& drives = "AC", const std::string& parent = "/tmp");
    ~dos_machine();
    dos_machine(const dos_machine&) = delete;
    dos_machine& operator=(const dos_machine&) = delete;

    const std::string& drives() const { return drives_; }  // the letters, upper case
    // The directory that holds the drives' directories (a, c, ...) and the
    // outside one: room for a test's own files too. Canonical, so that a
    // host path the programs work out (their own executable's, a current
    // directory's) is a root's path with more after it.
    const std::string& base() const { return base_; }
    std::string root(char drive) const;  // host directory of a drive, or of outside
    // Adds drive, a letter the machine does not have yet, with the
    // directory rel of host_drive (made when missing) as its root: a drive
    // nested inside another. env() maps it after the drives before it.
    void nest(char drive, char host_drive, const std::string& rel);
    // The host path of a DOS path on one of the drives ("C:\UTIL\X.BAT").
    std::string host(const std::string& dos_path) const;
    // DOS_DRIVE_x of every drive and, when path is not empty, DOS_PATH.
    std::vector<std::string> env(const std::string& path) const;

    void put(char drive, const std::string& rel, const std::string& bytes) const;
    void put(const std::string& dos_path, const std::string& bytes) const;
    std::string bytes(char drive, const std::string& rel) const;  // "(missing)" for a name not there
    std::string bytes(const std::string& dos_path) const;
    bool exists(char drive, const std::string& rel) const;  // without following a last link
    void make_dir(char drive, const std::string& rel) const;
    void link(char drive, const std::string& rel, const std::string& target) const;  // symbolic
    void hard_link(char drive, const std::string& rel, const std::string& existing) const;
    void remove(char drive, const std::string& rel) const;  // a file, a link or a whole directory
    void make_read_only(char drive, const std::string& rel) const;  // the owner's write bit cleared
    // Owner, group, then mode (in that order: a change of owner clears the
    // set-id bits). Changing the owner needs root.
    void set_owner(char drive, const std::string& rel, unsigned uid, unsigned gid, unsigned mode) const;
    entry_status status(char drive, const std::string& rel) const;
    // Every entry below the drive's root, dot names too, as sorted paths
    // relative to the root; links are listed, not followed.
    std::vector<std::string> names(char drive) const;
    // A copy of a host program, executable, so that its argument 0 is a DOS path.
    void install_program(char drive, const std::string& rel, const std::string& host_program) const;
    // Creates nested 8.3 directories whose DOS path ("C:\...") has exactly
    // length characters and returns that path.
    std::string make_long_dir(char drive, std::size_t length) const;
    // The host path relative to the drive root of a DOS path on it.
    static std::string host_rel(const std::string& dos_path);

    // What needs root; each gives false when it cannot be done here.
    //
    // A character device node of the same device as the host's `like`
    // ("/dev/full": every write fails as on a full disk).
    bool make_device(char drive, const std::string& rel, const char* like) const;
    // Mounts a tmpfs of that many bytes and inodes over the drive's root,
    // so that the whole drive is a small disk of its own. What the drive
    // held is hidden until the machine ends: put files there afterwards.
    bool small_disk(char drive, std::size_t bytes, std::size_t inodes);
    // Takes the drive's free space down to bytes_left and its free inodes
    // to inodes_left with filler below directory rel (not more than a
    // disk block off). Removing rel frees it all again.
    void fill(char drive, const std::string& rel, std::size_t bytes_left, std::size_t inodes_left) const;
    // Mounts the host file host_path over a file at rel, so that the drive
    // holds that very file under a name of its own, without a link.
    bool bind_file(char drive, const std::string& rel, const std::string& host_path);

    // Image drives. kind: "fat12-1440" (a 1.44 MB diskette), "fat16" and
    // "fat32" (superfloppies), "disk-fat16" and "disk-fat32" (a hard disk:
    // an MBR whose one partition, from 1 MiB on, holds the file system).
    // kib: the image's size, 0 for the kind's own. The image is
    // <base>/<letter>.img and replaces the drive's directory. Throws when a
    // tool fails.
    void image(char drive, const std::string& kind, int kib = 0);
    bool is_image(char drive) const;
    std::string image_path(char drive) const;  // the image file
    // The image as mtools names it: the file, with "@@offset" for a partition.
    std::string mtools_image(char drive) const;
    uint64_t partition_offset(char drive) const;  // bytes; 0 without a partition table
    // Files by DOS path relative to the root ("UTIL\PROG.EXE", '/' also
    // taken), through mtools. stamp, when not 0, is the host time the
    // file's stored write stamp is made from.
    void mcopy(char drive, const std::string& rel, const std::string& bytes, std::time_t stamp = 0) const;
    std::string mtype(char drive, const std::string& rel) const;  // "(missing)" for a name not there
    void mmd(char drive, const std::string& rel) const;
    // mattrib's flags, e.g. {"+h"} or {"+r", "+s"}.
    void mattrib(char drive, const std::string& rel, const std::vector<std::string>& flags) const;
    // The stored short entry as the FAT engine reads it, mounted read-only;
    // false when it is not there (or the image cannot be mounted).
    struct image_entry {
        std::string name;
        uint8_t attrib = 0;
        uint16_t time = 0, date = 0;
        uint32_t size = 0;
        uint32_t cluster = 0;  // the first cluster
        uint32_t dir = 0;      // the directory's first cluster (0: the root) and the entry's index in it
        uint32_t index = 0;
    };
    bool entry(char drive, const std::string& rel, image_entry& out) const;
    // The stored names of a directory ("" the root), "." and ".." left out, in stored order.
    std::vector<std::string> image_names(char drive, const std::string& rel = "") const;
    // fsck.fat -n on the drive's file system (for a partition, on a copy of
    // its bytes, since fsck.fat takes no offset); output gets what it said.
    bool fsck_clean(char drive, std::string* output = nullptr) const;
    bool fsck_at_most_lost(char drive, std::string* output = nullptr) const;
    // Free bytes as mdir reports them.
    uint64_t free_bytes(char drive) const;
    // Takes the image's free space down to at most bytes_left (a cluster
    // less, at worst) with one filler file, FILLER.BIN in the root.
    void fill_image(char drive, uint64_t bytes_left) const;
    std::string image_bytes(char drive) const;  // the whole image file

private:
    std::string drives_;
    std::string base_;
    std::map<char, std::string> nested_;  // nested drives' roots, by letter
    std::map<char, uint64_t> images_;     // image drives: the file system's offset in the image
    std::vector<std::string> mounts_;  // unmounted in reverse order at the end
};
