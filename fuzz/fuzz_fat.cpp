// Fuzzes the FAT engine with the input as a whole disk image, in a memfd so
// nothing on the host's disks is touched: mounted read-write, the directory
// tree walked to a bounded depth, every file read whole, a file rewritten
// and a new one created and committed, then unmounted.
// The invariants: no crash and no hang (every loop in the engine is bounded
// by the image), the image never changes length, and a mount that fails
// writes nothing at all.
#include "fat/fat.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct walk {
    fat_volume* v;
    int depth;
    std::vector<fat_dirent> entries;
};

bool collect(void* context, const fat_dirent& e)
{
    auto* w = static_cast<walk*>(context);
    w->entries.push_back(e);
    return w->entries.size() < 4096;
}

void read_file(fat_volume& v, const fat_dirent& e)
{
    fat_file* f = nullptr;
    if (fat_open(v, e, fat_read, f) != fat_ok) return;
    static uint8_t buf[65536];
    std::size_t got = 0;
    for (uint32_t at = 0; fat_pread(*f, at, buf, sizeof buf, got) == fat_ok && got > 0; at += static_cast<uint32_t>(got))
        if (got > fat_size(*f)) std::abort();
    fat_close(f);
}

void visit(fat_volume& v, uint32_t dir, int depth, const fat_dirent** rewrite, fat_dirent& keep)
{
    walk w {&v, depth, {}};
    if (depth > 6 || fat_list(v, dir, collect, &w) != fat_ok) return;
    for (const fat_dirent& e : w.entries) {
        if (e.name[0] == '.') continue;
        if (e.attrib & 0x10) {
            visit(v, e.cluster, depth + 1, rewrite, keep);
        } else {
            read_file(v, e);
            if (!*rewrite) {
                keep = e;
                *rewrite = &keep;
            }
        }
    }
}

void write_some(fat_volume& v, const fat_dirent* target)
{
    static const char text[] = "written by the fuzzer\r\n";
    fat_file* f = nullptr;
    if (target && fat_open(v, *target, fat_rewrite, f) == fat_ok) {
        if (fat_pwrite(*f, 0, text, sizeof text) == fat_ok) fat_commit(*f);
        fat_close(f);
    }
    if (fat_create(v, 0, "FUZZ.TXT", f) == fat_ok) {
        if (fat_pwrite(*f, 3000, text, sizeof text) == fat_ok) fat_commit(*f);
        fat_close(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > (4u << 20)) return 0;
    int fd = ::memfd_create("fuzz_fat", MFD_CLOEXEC);
    if (fd < 0 || (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    fat_volume* v = nullptr;
    if (fat_mount(path.c_str(), 0, true, v) == fat_ok) {
        const fat_dirent* target = nullptr;
        fat_dirent keep {};
        visit(*v, 0, 0, &target, keep);
        write_some(*v, target);
        fat_unmount(v);
    } else {
        std::vector<uint8_t> now(size);
        if (size > 0 && ::pread(fd, now.data(), size, 0) != static_cast<ssize_t>(size)) std::abort();
        for (std::size_t i = 0; i < size; ++i)
            if (now[i] != data[i]) std::abort();  // a failed mount wrote
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != size) std::abort();  // the image grew or shrank
    ::close(fd);
    return 0;
}
