// The floor of a listing with attributes, which bench/run times beside
// setup's file window: the names of one directory read with getdents64,
// then one fstatat of each (not following links) on a given number of
// threads, and nothing else: no sorting, no filtering, no output but the
// count. What the window takes above this is its own.
//
//   stat_floor DIR THREADS
//
// The threads take slices of 256 names from one counter, so that a
// thread held up by the machine's other work leaves the rest to the
// others. The calling thread is one of them. It prints the number of
// entries looked at; a name that will not stat makes it fail, since the
// directory is the benchmark's own and nothing else changes it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The fixed head of a record as the kernel lays it out for getdents64;
// the name follows at once, ended by a NUL.
struct linux_dirent64_head {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};
constexpr std::size_t name_at = offsetof(linux_dirent64_head, d_type) + 1;

constexpr std::size_t slice = 256;

struct floor_names {
    std::vector<char> bytes;           // every name, each ended by a NUL
    std::vector<std::size_t> offsets;  // where each name begins in bytes
};

// Every name but "." and "..", in the order the directory gives them.
bool floor_read_names(int dir_fd, floor_names& names)
{
    std::vector<char> buf(256 * 1024);
    for (;;) {
        long got = syscall(SYS_getdents64, dir_fd, buf.data(), buf.size());
        if (got < 0) return false;
        if (got == 0) return true;
        for (long at = 0; at < got;) {
            const char* record = buf.data() + at;
            unsigned short length = 0;
            std::memcpy(&length, record + offsetof(linux_dirent64_head, d_reclen), sizeof length);
            at += length;
            const char* n = record + name_at;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            names.offsets.push_back(names.bytes.size());
            names.bytes.insert(names.bytes.end(), n, n + std::strlen(n) + 1);
        }
    }
}

std::atomic<std::size_t> floor_next{0};
std::atomic<std::size_t> floor_failed{0};

void floor_stat_slices(int dir_fd, const floor_names& names)
{
    const std::size_t count = names.offsets.size();
    std::size_t failed = 0;
    for (;;) {
        std::size_t first = floor_next.fetch_add(slice, std::memory_order_relaxed);
        if (first >= count) break;
        std::size_t end = first + slice < count ? first + slice : count;
        for (std::size_t i = first; i < end; ++i) {
            struct stat st {};
            if (fstatat(dir_fd, names.bytes.data() + names.offsets[i], &st, AT_SYMLINK_NOFOLLOW) != 0) ++failed;
        }
    }
    floor_failed.fetch_add(failed, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv)
{
    int threads = argc == 3 ? std::atoi(argv[2]) : 0;
    if (threads < 1) {
        std::fprintf(stderr, "usage: stat_floor DIR THREADS\n");
        return 2;
    }
    int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    floor_names names;
    if (dir_fd < 0 || !floor_read_names(dir_fd, names)) {
        std::fprintf(stderr, "stat_floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(floor_stat_slices, dir_fd, std::cref(names));
    floor_stat_slices(dir_fd, names);
    for (std::thread& t : others) t.join();
    if (floor_failed.load() != 0) {
        std::fprintf(stderr, "stat_floor: %zu of %zu names in %s did not stat\n", floor_failed.load(),
                     names.offsets.size(), argv[1]);
        return 1;
    }
    std::printf("%zu\n", names.offsets.size());
    return 0;
}
