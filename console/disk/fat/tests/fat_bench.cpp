// Times the FAT engine against mtools on the same image, each operation
// whole from mount to unmount: listing a directory of 10,000 entries, and
// copying three files of 60 KiB into it. Both are timed in this process and
// as processes of their own beside mdir and mcopy, with a process that only
// mounts and unmounts as the floor a process costs. Built, never run as a
// test: the figures depend on the machine.
//
//   fat_bench [RUNS [WORK_DIR]]        the whole comparison (medians of RUNS)
//   fat_bench make IMAGE               the image of the comparison, kept
//   fat_bench list IMAGE DIR           one listing, names to stdout
//   fat_bench copy IMAGE DIR NAME=HOST...  new files from host files
//   fat_bench mount IMAGE              a writable mount and its unmount
//   fat_bench walk IMAGE DIR NAME      a rewrite opened and closed (the volume walk)
#include "fat/fat.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

// The number of files make_image puts into BIG and also the least a listing may count, so list
// mode fails on a directory with fewer entries.
constexpr int dir_entries = 10000;
constexpr std::size_t copy_bytes = 60 * 1024;

// Ends the whole process with status 1, so callers need no path back after it. A nonzero e appends
// its text after a colon; fat_ok leaves the message alone.
[[noreturn]] void fail(const std::string& what, int e = fat_ok)
{
    std::fprintf(stderr, "fat_bench: %s%s%s\n", what.c_str(), e ? ": " : "", e ? fat_error_text(e) : "");
    std::exit(1);
}

std::string read_host(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Searches the root only (directory 0), so name is one stored name in upper case, not a path. dir
// is written only on success.
int find_dir(fat_volume& v, const char* name, uint32_t& dir)
{
    fat_dirent e {};
    if (int err = fat_find(v, 0, name, e)) return err;
    dir = e.cluster;
    return fat_ok;
}

// A full read-only session. The volume is unmounted whatever the listing returned, and the
// listing's error takes precedence over the unmount's.
int list_dir(const char* image, const char* dir_name, bool print)
{
    fat_volume* v = nullptr;
    if (int e = fat_mount(image, 0, false, v)) return e;
    uint32_t dir = 0;
    int e = find_dir(*v, dir_name, dir);
    long count = 0;
    if (e == fat_ok) {
        // fat_list takes a plain function pointer, so the lambda can capture nothing; what it
        // needs travels through the void* context.
        struct listing {
            bool print;
            long* count;
        } l {print, &count};
        e = fat_list(*v, dir, [](void* c, const fat_dirent& d) {
            auto* to = static_cast<listing*>(c);
            ++*to->count;
            if (to->print) std::printf("%-12s %10u\n", d.name, d.size);
            return true;
        }, &l);
    }
    int u = fat_unmount(v);
    // The count includes "." and "..", so a complete BIG gives at least 10,002. Checked only after
    // the unmount, since fail does not return.
    if (e == fat_ok && count < dir_entries) fail("the listing came short");
    return e ? e : u;
}

struct copy_item {
    std::string name, data;
};

// Copies all items within one mount, each with a commit of its own. Items committed before a
// failure stay in the image.
int copy_in(const char* image, const char* dir_name, const std::vector<copy_item>& items)
{
    fat_volume* v = nullptr;
    if (int e = fat_mount(image, 0, true, v)) return e;
    uint32_t dir = 0;
    int e = find_dir(*v, dir_name, dir);
    // Once e is set, the remaining rounds call nothing but fat_close, with f still null, which it
    // accepts. A file that failed before its commit leaves no entry.
    for (const copy_item& it : items) {
        fat_file* f = nullptr;
        if (e == fat_ok) e = fat_create(*v, dir, it.name.c_str(), f);
        if (e == fat_ok) e = fat_pwrite(*f, 0, it.data.data(), it.data.size());
        if (e == fat_ok) e = fat_commit(*f);
        fat_close(f);
    }
    int u = fat_unmount(v);
    return e ? e : u;
}

// Mounts writable like copy_in, so its time is the part of a copy spent outside the file work.
int mount_only(const char* image)
{
    fat_volume* v = nullptr;
    if (int e = fat_mount(image, 0, true, v)) return e;
    return fat_unmount(v);
}

// A file opened and closed: the first one of a mount opened for writing
// walks the whole volume to be sure its chain is the file's alone.
int open_file(const char* image, const char* dir_name, const char* name, fat_open_mode mode)
{
    fat_volume* v = nullptr;
    if (int e = fat_mount(image, 0, true, v)) return e;
    uint32_t dir = 0;
    fat_dirent ent {};
    fat_file* f = nullptr;
    int e = find_dir(*v, dir_name, dir);
    if (e == fat_ok) e = fat_find(*v, dir, name, ent);
    if (e == fat_ok) e = fat_open(*v, ent, mode, f);
    // No commit came before, so a rewrite leaves the old content in place and every run meets the
    // same file. f is null here when an earlier step failed.
    fat_close(f);
    int u = fat_unmount(v);
    return e ? e : u;
}

// Runs a program with its output thrown away, so no terminal or pipe is part of the time. Gives
// the exit status, 127 when the program could not be started, or -1 when a signal ended it.
int run_process(const std::vector<std::string>& argv)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // execvp wants a null-terminated array of char*. The pointers refer to the strings in
        // argv, which live on in the child until the exec replaces it.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For setup and checks, not for timings: the command goes through a shell, each argument in single
// quotes and stderr joined to stdout. output is filled even when the command fails, so the caller
// can show why.
int run_loud(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    FILE* p = ::popen((cmd + "2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string out;
    // Reads to the end before pclose, so a command with much output cannot block on a full pipe
    // while we wait for it.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = ::pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds of one call of op, the median of runs.
double median_ms(int runs, const std::function<void(int)>& op)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = bench_clock::now();
        op(i);
        ms.push_back(std::chrono::duration<double, std::milli>(bench_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // The 8th smallest of 15 runs (index 7); for an even number the upper of the two middle ones,
    // index 2 of 4. runs must be at least 1, which main sees to.
    return ms[ms.size() / 2];
}

void report(const char* what, double ms) { std::printf("  %-44s %9.3f ms\n", what, ms); }

// Run 3, file 1 gives "R0003B.BIN". A run number must not be used twice on one image, since
// fat_create refuses a name already taken.
std::string copy_name(int run, int i)
{
    char n[16];
    std::snprintf(n, sizeof n, "R%04d%c.BIN", run, 'A' + i);
    return n;
}

void check_clean(const std::string& image)
{
    std::string out;
    // Clean means exit status 0 and exactly two lines of output; one more line counts as a
    // finding. With -n fsck.fat changes nothing.
    if (run_loud({"fsck.fat", "-n", image}, &out) != 0 || std::count(out.begin(), out.end(), '\n') != 2)
        fail("fsck.fat -n does not find the image clean:\n" + out);
}

// The image: FAT32, 128 MiB, a directory BIG of 10,000 small files made by
// the engine itself, checked clean.
void make_image(const std::string& image)
{
    // mkfs.fat -C makes the image file itself and refuses one that exists. Its size is in KiB:
    // 131072 is 128 MiB.
    std::remove(image.c_str());
    if (run_loud({"mkfs.fat", "-C", "-F", "32", image, "131072"}) != 0) fail("mkfs.fat failed");
    // The engine's interface has no call that makes a directory, so mtools makes BIG.
    if (run_loud({"mmd", "-i", image, "::BIG"}) != 0) fail("mmd failed");
    // The setup time starts after mkfs.fat and mmd and ends before the check, so it holds the
    // engine's work only, unmount included.
    auto t0 = bench_clock::now();
    fat_volume* v = nullptr;
    if (int e = fat_mount(image.c_str(), 0, true, v)) fail("mount", e);
    uint32_t dir = 0;
    if (int e = find_dir(*v, "BIG", dir)) fail("BIG", e);
    for (int i = 0; i < dir_entries; ++i) {
        char name[16], text[64];
        // Names run from F00000.TXT to F09999.TXT; bench later opens F05000.TXT, from the middle
        // of the directory.
        std::snprintf(name, sizeof name, "F%05d.TXT", i);
        int n = std::snprintf(text, sizeof text, "file %d of the big directory\r\n", i);
        fat_file* f = nullptr;
        int e = fat_create(*v, dir, name, f);
        if (e == fat_ok) e = fat_pwrite(*f, 0, text, static_cast<std::size_t>(n));
        if (e == fat_ok) e = fat_commit(*f);
        // Closed before the error is looked at, so the file is ended on either path.
        fat_close(f);
        if (e) fail(name, e);
    }
    if (int e = fat_unmount(v)) fail("unmount", e);
    std::printf("  %-44s %9.3f s\n", "setup: 10,000 files made by the engine",
        std::chrono::duration<double>(bench_clock::now() - t0).count());
    check_clean(image);
}

int bench(int runs, const std::string& work, const std::string& self)
{
    std::filesystem::create_directories(work);
    std::string image = work + "/bench.img", fresh = work + "/fresh.img";
    std::printf("FAT engine against mtools, %d runs each, medians, in %s\n", runs, work.c_str());
    make_image(fresh);

    std::vector<std::string> hosts;
    std::vector<copy_item> items;
    for (int i = 0; i < 3; ++i) {
        std::string data(copy_bytes, '\0');
        // Contents that differ between the files: byte 1 is 131 >> 3 = 16 in file 0 and 138 >> 3 =
        // 17 in file 1.
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>((k * 131 + static_cast<std::size_t>(i) * 7) >> 3);
        hosts.push_back(work + "/host" + std::to_string(i) + ".bin");
        std::ofstream(hosts.back(), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        items.push_back({"", data});
    }

    // The listings come before the copies, so all three of them see the same directory.
    std::filesystem::copy_file(fresh, image, std::filesystem::copy_options::overwrite_existing);
    std::printf("list ::BIG (%d entries)\n", dir_entries);
    report("engine, in process", median_ms(runs, [&](int) {
        if (int e = list_dir(image.c_str(), "BIG", false)) fail("list", e);
    }));
    report("engine, process (fat_bench list)", median_ms(runs, [&](int) {
        if (run_process({self, "list", image, "BIG"}) != 0) fail("fat_bench list");
    }));
    report("mdir -i IMG ::BIG", median_ms(runs, [&](int) {
        if (run_process({"mdir", "-i", image, "::BIG"}) != 0) fail("mdir");
    }));

    std::printf("copy 3 files of 60 KiB into ::BIG\n");
    // Shared by the three copy measurements and never reset, so each run brings new names. With 15
    // runs the first uses 0 to 14 and the second 15 to 29.
    int run = 0;
    report("engine, in process", median_ms(runs, [&](int) {
        for (int i = 0; i < 3; ++i) items[i].name = copy_name(run, i);
        ++run;
        if (int e = copy_in(image.c_str(), "BIG", items)) fail("copy", e);
    }));
    report("engine, process (fat_bench copy)", median_ms(runs, [&](int) {
        std::vector<std::string> argv {self, "copy", image, "BIG"};
        for (int i = 0; i < 3; ++i) argv.push_back(copy_name(run, i) + "=" + hosts[i]);
        ++run;
        if (run_process(argv) != 0) fail("fat_bench copy");
    }));
    report("mcopy -i IMG a b c ::BIG", median_ms(runs, [&](int) {
        // mcopy names its copies after the host files: a fresh directory of them per run.
        std::string d = work + "/m" + std::to_string(run++);
        std::filesystem::create_directories(d);
        std::vector<std::string> argv {"mcopy", "-i", image};
        for (int i = 0; i < 3; ++i) {
            argv.push_back(d + "/" + copy_name(run, i));
            std::filesystem::copy_file(hosts[i], argv.back(), std::filesystem::copy_options::overwrite_existing);
        }
        argv.push_back("::BIG");
        // The status is kept until the directory is removed, because fail would end the process
        // first.
        int s = run_process(argv);
        std::filesystem::remove_all(d);
        if (s != 0) fail("mcopy");
    }));
    // By now both the engine and mcopy have written to this image, 9 files per run number in
    // total.
    check_clean(image);

    std::printf("floors and the volume walk\n");
    report("engine, mount + unmount in process", median_ms(runs, [&](int) {
        if (int e = mount_only(image.c_str())) fail("mount", e);
    }));
    report("engine, process (fat_bench mount)", median_ms(runs, [&](int) {
        if (run_process({self, "mount", image}) != 0) fail("fat_bench mount");
    }));
    report("/bin/true as a process", median_ms(runs, [&](int) { run_process({"/bin/true"}); }));
    report("mdir -i IMG :: (the root, 2 entries)", median_ms(runs, [&](int) {
        if (run_process({"mdir", "-i", image, "::"}) != 0) fail("mdir");
    }));
    report("engine, mount + a file of BIG opened to read", median_ms(runs, [&](int) {
        if (int e = open_file(image.c_str(), "BIG", "F05000.TXT", fat_read)) fail("read", e);
    }));
    // Each run mounts anew, so each pays for the walk; the difference from the line before is the
    // cost of opening for writing.
    report("engine, the same opened to rewrite (the walk)", median_ms(runs, [&](int) {
        if (int e = open_file(image.c_str(), "BIG", "F05000.TXT", fat_rewrite)) fail("rewrite", e);
    }));
    // Confirms that the rewrites closed without a commit left nothing behind.
    check_clean(image);
    std::filesystem::remove(image);
    std::filesystem::remove(fresh);
    for (const auto& h : hosts) std::filesystem::remove(h);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // A first argument that is no mode with its right number of arguments falls through to the
    // comparison below.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "list" && argc == 4) return list_dir(argv[2], argv[3], true) ? 1 : 0;
    if (mode == "make" && argc == 3) {
        make_image(argv[2]);
        return 0;
    }
    if (mode == "mount" && argc == 3) return mount_only(argv[2]) ? 1 : 0;
    if (mode == "walk" && argc == 5) return open_file(argv[2], argv[3], argv[4], fat_rewrite) ? 1 : 0;
    if (mode == "copy" && argc >= 5) {
        std::vector<copy_item> items;
        for (int i = 4; i < argc; ++i) {
            const char* eq = std::strchr(argv[i], '=');
            if (!eq) fail("copy wants NAME=HOST");
            // Splits at the first '=', so the host path may contain more of them. All host files
            // are read before copy_in mounts, so the image is not locked meanwhile.
            items.push_back({std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), read_host(eq + 1)});
        }
        return copy_in(argv[2], argv[3], items) ? 1 : 0;
    }
    // atoi gives 0 for text that is no number, which the next line turns into 15, as it does a
    // negative count.
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs < 1) runs = 15;
    std::string work = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string() + "/fat_bench";
    // The absolute path of the running program, so bench can start itself again however it was
    // called.
    return bench(runs, work, std::filesystem::canonical("/proc/self/exe").string());
}
