// Fuzzes the marker scan and patch against a plain search kept here. Each
// input checks marker_find on one block of exactly its count bytes (so a
// read past the count is caught) at every instruction level the processor
// has, then builds a file of random bytes, keys,
// maker words and runs of the key's first byte placed around the 4095-byte
// block boundaries, patches it through a stream as setup does and compares
// the whole file, the outcome and the file's time stamp with the search's
// answer: the first position whose 8 bytes lie in one block and equal
// either key gets the letter, and nothing else changes. The patch reads a
// drawn number of blocks at once, so that its reads end at block
// boundaries inside the file, or looks through mapped windows of one or
// two pages, so that window edges fall there too. Any difference
// aborts with the sizes and positions involved.

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "console/fs.h"
#include "console/fs_testing.h"
#include "setup/patch.h"
#include "setup/patch_testing.h"
#include "fuzz_support.h"

namespace {


std::string host_file;   // the file that is patched, C:\TARGET.EXE

// The bytes of the file under test as the fuzzer's arrays, in and out.
void put_target(const std::vector<uint8_t>& data)
{
    fuzz_drive_c().put('C', "TARGET.EXE", std::string(data.begin(), data.end()));
}

std::vector<uint8_t> target_bytes()
{
    const std::string bytes = fuzz_drive_c().bytes('C', "TARGET.EXE");
    return {bytes.begin(), bytes.end()};
}


const marker_keys program_keys = {"Morvel C", "Morvel B"};

// The plain search: every start position whose 8 bytes lie in the count.
long reference_find(const uint8_t* block, std::size_t count, const marker_keys& keys)
{
    for (std::size_t i = 0; i + marker_length <= count; ++i)
        if (std::memcmp(block + i, keys.colour, marker_length) == 0 ||
            std::memcmp(block + i, keys.mono, marker_length) == 0)
            return static_cast<long>(i);
    return -1;
}

// Random bytes in which the keys' first byte, their maker word and whole
// keys are frequent.
void append_fragment(FuzzedDataProvider& in, std::vector<uint8_t>& out, const marker_keys& keys)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: out.insert(out.end(), keys.colour, keys.colour + marker_length); break;
    case 1: out.insert(out.end(), keys.mono, keys.mono + marker_length); break;
    case 2: {  // a key cut short, or with one byte changed
        std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, marker_length);
        std::size_t start = out.size();
        out.insert(out.end(), keys.mono, keys.mono + n);
        if (in.ConsumeBool()) out[start + in.ConsumeIntegralInRange<std::size_t>(0, n - 1)] ^= 0x20;
        break;
    }
    case 3: out.insert(out.end(), in.ConsumeIntegralInRange<std::size_t>(1, 40), static_cast<uint8_t>(keys.mono[0])); break;
    case 4: {  // fill up to a few bytes before or after a block boundary
        std::size_t next = (out.size() / patch_block_read + 1) * patch_block_read;
        std::size_t target = next - marker_length + in.ConsumeIntegralInRange<std::size_t>(0, 2 * marker_length);
        uint8_t fill = in.ConsumeIntegral<uint8_t>();
        if (target > out.size()) out.insert(out.end(), target - out.size(), fill);
        break;
    }
    default: {
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
        out.insert(out.end(), bytes.begin(), bytes.end());
        break;
    }
    }
}

marker_keys draw_keys(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegral<uint8_t>() >= 32) return program_keys;
    // Other keys with one first byte, as the scan requires of them.
    marker_keys k{};
    for (std::size_t i = 0; i < marker_length; ++i) {
        k.colour[i] = static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255));
        k.mono[i] = in.ConsumeBool() ? k.colour[i] : static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255));
    }
    k.mono[0] = k.colour[0];
    return k;
}

[[noreturn]] void fail(const char* why, std::size_t size, long want, long got)
{
    std::fprintf(stderr, "marker %s: size %zu, reference %ld, got %ld\n", why, size, want, got);
    std::abort();
}

void check_find(FuzzedDataProvider& in, const marker_keys& keys)
{
    std::vector<uint8_t> bytes;
    std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(0, patch_block_size);
    while (bytes.size() < limit && in.remaining_bytes() > 0) append_fragment(in, bytes, keys);
    if (bytes.size() > limit) bytes.resize(limit);
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    long want = reference_find(bytes.data(), bytes.size(), keys);
    for (marker_level level : marker_levels) {
        if (!marker_use_level(level)) continue;
        long got = marker_find(block.get(), bytes.size(), keys);
        if (got != want) {
            std::fprintf(stderr, "at level %s\n", marker_level_name(level));
            fail("search of one block", bytes.size(), want, got);
        }
    }
    marker_use_best_level();
}

void check_patch(FuzzedDataProvider& in, const marker_keys& keys)
{
    std::vector<uint8_t> data;
    std::size_t limit = in.ConsumeIntegralInRange<std::size_t>(0, 4 * patch_block_read + 16);
    while (data.size() < limit && in.remaining_bytes() > 0) append_fragment(in, data, keys);
    char letter = in.ConsumeBool() ? 'C' : 'B';
    put_target(data);
    // A stamp with nanoseconds that the patch must give back.
    struct timespec times[2] = {{1000000000 + in.ConsumeIntegralInRange<long>(0, 100000000),
                                 in.ConsumeIntegralInRange<long>(0, 999999999)}, {0, 0}};
    times[1] = times[0];
    if (utimensat(AT_FDCWD, host_file.c_str(), times, 0) != 0) std::abort();

    // The reference: block after block, the first marker that lies whole in one.
    std::vector<uint8_t> want = data;
    long found = -1;
    for (std::size_t start = 0; start < data.size() && found < 0; start += patch_block_read) {
        std::size_t count = std::min(patch_block_read, data.size() - start);
        long at = reference_find(data.data() + start, count, keys);
        if (at >= 0) found = static_cast<long>(start) + at;
    }
    if (found >= 0) want[static_cast<std::size_t>(found) + marker_letter_offset] = static_cast<uint8_t>(letter);

    fs_file* f = fs_open("C:\\TARGET.EXE", "r+b");
    if (!f) fail("target could not be opened", data.size(), found, -1);
    patch_set_read_blocks(in.ConsumeIntegralInRange<std::size_t>(0, 3));
    const std::size_t window_pages = in.ConsumeIntegralInRange<std::size_t>(0, 2);  // 0: the read loop
    fs_find_use_path(window_pages > 0 ? fs_find_mapped : fs_find_sequential);
    fs_find_set_window(window_pages * 4096);
    patch_outcome outcome = patch_marker(f, keys, letter);
    if (fs_close(f) != 0) fail("stream failed to close", data.size(), found, -1);
    patch_outcome expected = found >= 0 ? patch_done : patch_not_found;
    if (outcome != expected) fail("outcome", data.size(), found, static_cast<long>(outcome));
    std::vector<uint8_t> got = target_bytes();
    if (got != want) {
        std::size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        fail("patched file differs (got = first differing offset)", data.size(), found, static_cast<long>(i));
    }
    struct stat s;
    if (stat(host_file.c_str(), &s) != 0) std::abort();
    if (s.st_mtim.tv_sec != times[0].tv_sec || s.st_mtim.tv_nsec != times[0].tv_nsec)
        fail("time stamp not kept (got = seconds now)", data.size(), found, static_cast<long>(s.st_mtim.tv_sec));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_start();
    host_file = fuzz_drive_c().root('C') + "/TARGET.EXE";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    marker_keys keys = draw_keys(in);
    try {
        check_find(in, keys);
        check_patch(in, keys);
    } catch (const fuzz_program_ended&) {
        std::fprintf(stderr, "the patch ended the program\n");
        std::abort();
    }
    return 0;
}
