// The benchmark driver: setup's marker patch and its directory scan run
// without the screen, on drives named by DOS_DRIVE_A .. DOS_DRIVE_Z.
//
//   bench_setup make HOST_FILE MIB         a target of MIB MiB, one marker near its end
//   bench_setup patch DOS_PATH LETTER      open, stamp, scan, patch, stamp back, close
//   bench_setup scan DOS_PATTERN RUNS      scan and sort a directory RUNS times
//   bench_setup makedir HOST_DIR COUNT     a directory of COUNT entries
//
// patch and scan print "seconds=S maxrss_kib=K" (scan: the best run, and
// "count=N"), so the script can set them beside dd, grep and ls.

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/fs.h"
#include "open_mode.h"
#include "patch.h"
#include "program_files.h"
#include "selector/scan.h"

namespace {

// The keys of a program that carries them, put together at run time so
// that this driver's own file holds neither.
marker_keys bench_keys()
{
    marker_keys k = {};
    std::snprintf(k.colour, sizeof k.colour, "%s %c", "Morvel", 'C');
    std::snprintf(k.mono, sizeof k.mono, "%s %c", "Morvel", 'B');
    return k;
}

double now()
{
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

long maxrss_kib()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool start_drives()
{
    char message[512];
    if (fs_init_from_env(message, sizeof message)) return true;
    std::fprintf(stderr, "bench_setup: %s\n", message);
    return false;
}

// Bytes like a program's: random, with the marker's first letter at one
// byte in 16 and a near miss of the marker every 512 bytes or so, but no
// whole key. One MiB of them repeats through the file.
std::vector<unsigned char> program_like_chunk()
{
    std::mt19937 random(20261222);
    std::vector<unsigned char> chunk(1 << 20);
    for (unsigned char& b : chunk) {
        b = static_cast<unsigned char>(random());
        if (b == 'M' || random() % 16 == 0) b = 'M';
    }
    static const char* const near_misses[] = {"Morve", "Morvel ", "Morvel A", "MorvelB", "Morvel c"};
    for (std::size_t at = 64; at + 16 < chunk.size(); at += 256 + random() % 512) {
        const char* miss = near_misses[random() % 5];
        std::memcpy(&chunk[at], miss, std::strlen(miss));
        chunk[at + std::strlen(miss)] = 'x';
    }
    return chunk;
}

int make(const char* host_file, long mib)
{
    std::vector<unsigned char> chunk = program_like_chunk();
    std::FILE* f = std::fopen(host_file, "wb");
    if (!f) {
        std::perror(host_file);
        return 1;
    }
    for (long i = 0; i < mib; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    // The marker 1000 bytes before the end, inside one 4095-byte block.
    long size = mib << 20;
    long at = size - 1000;
    if (at / 4095 != (at + 7) / 4095) at -= 8;
    std::fseek(f, at, SEEK_SET);
    std::fwrite("Morvel B", 1, 8, f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int patch(const char* dos_path, char letter)
{
    if (!start_drives()) return 2;
    marker_keys keys = bench_keys();
    double t0 = now();
    fs_file* f = open_by_mode(dos_path, "r+b", 0, 0, 1);
    patch_outcome outcome = patch_marker(f, keys, letter);
    bool closed = fs_close(f) == 0;
    double t1 = now();
    if (outcome != patch_done || !closed) {
        std::fprintf(stderr, "bench_setup: the patch of %s did not succeed (%d)\n", dos_path, outcome);
        return 1;
    }
    std::printf("seconds=%.6f maxrss_kib=%ld\n", t1 - t0, maxrss_kib());
    return 0;
}

int scan(const char* pattern, int runs)
{
    if (!start_drives()) return 2;
    double best = 1e9;
    int16_t count = 0;
    for (int i = 0; i < runs; ++i) {
        double t0 = now();
        count = scan_directory(pattern, dirs_first_compare, program_file_filter);
        double t1 = now();
        scan_release();
        if (t1 - t0 < best) best = t1 - t0;
    }
    std::printf("seconds=%.6f count=%d maxrss_kib=%ld\n", best, count, maxrss_kib());
    return 0;
}

int makedir(const char* host_dir, int count)
{
    if (mkdir(host_dir, 0755) != 0) {
        std::perror(host_dir);
        return 1;
    }
    static const char* const kinds[] = {".EXE", ".COM", ".TXT", ".DAT"};
    char path[4096];
    for (int i = 0; i < count; ++i) {
        // One entry in ten is a subdirectory; the rest a mix of program and other files.
        if (i % 10 == 0) {
            std::snprintf(path, sizeof path, "%s/D%07d", host_dir, i);
            mkdir(path, 0755);
        } else {
            std::snprintf(path, sizeof path, "%s/F%07d%s", host_dir, i, kinds[i % 4]);
            if (std::FILE* f = std::fopen(path, "wb")) std::fclose(f);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if (what == "patch" && argc == 4) return patch(argv[2], argv[3][0]);
    if (what == "scan" && argc == 4) return scan(argv[2], std::atoi(argv[3]));
    if (what == "makedir" && argc == 4) return makedir(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: bench_setup make FILE MIB | patch DOS_PATH LETTER | scan DOS_PATTERN RUNS | "
                         "makedir DIR COUNT\n");
    return 2;
}
