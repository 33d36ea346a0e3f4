// The search of an open stream for the first block a caller's test
// accepts. A large host file on a process with several CPUs is searched
// by a crew: each thread reads pieces of the range with pread into its
// own page-aligned buffer (its share of one read of the sequential path,
// so that the peak does not grow with the CPUs) and tests the blocks
// where they lie, so the host's copies
// run side by side and each thread's bytes stay in its own core's cache.
// On one CPU a host file of a few MiB or more is mapped instead, a window
// of 4 MiB at a time at multiples of 4 MiB in the file, and its blocks are
// tested in the page cache itself: the copy of a read and the test's
// second pass over what the copy left in the cache both go, and windows on
// those multiples map the cache's large folios whole. While a block is
// tested the processor is asked for the one after next, as nothing else
// would fetch it before the test reaches it. A window the cache holds in
// small folios maps page by page, slower than a read copies it: a map
// that took long is followed by windows read a chunk at a time, then by a
// map again. A block that begins in one window or chunk and ends in the
// next is tested from a copy of its bytes.
// Another process may cut the file short under a window: the touch of a
// page it took away raises SIGBUS, which the search catches for the
// window's pages only and jumps out of (nothing between the jump's two
// ends has anything to undo), and the reads go on from the first block
// not tested, with what the file still holds. After the windows one fstat
// tells whether the file still holds every byte tested as it was tested;
// from the first block it does not, the reads go on.
// The answer is the sequential loop's in every case: the earliest
// accepted block wins, and a failed or short read at X means nothing at
// or after X is seen. Everything else reads through the stream.
#include "fs_host.h"
#include "fs_state.h"

#include "console/fs_testing.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr off_t parallel_minimum = off_t{64} << 20;  // below this the crew costs more than it saves
constexpr std::size_t piece_bytes = std::size_t{8} << 20;
constexpr std::size_t page_size = 4096;
// Below this a file keeps the read loop, whose one buffer is no larger
// than the file; above it the window's pages are the peak instead.
constexpr off_t mapped_minimum = off_t{4} << 20;
constexpr std::size_t window_bytes = std::size_t{4} << 20;
constexpr std::size_t cache_line = 64;
// A window whose map took longer than this a MiB was set up page by page:
// the page cache holds those bytes in small folios, and a read copies
// them for less. The next windows are read instead, then a map is tried
// again, after twice as many each time it is slow again, as far as the
// most; a quick map starts over from the fewest. Whole large folios map
// in a few microseconds a window; small ones take tens of microseconds a
// MiB.
constexpr long long slow_map_ns_per_mib = 16000;
constexpr int fewest_windows_read = 8;
constexpr int most_windows_read = 256;
constexpr std::size_t read_chunk = std::size_t{256} << 10;  // stays in the nearest caches while tested

fs_find_path forced_path = fs_find_auto;
std::size_t forced_piece_blocks = 0;
std::size_t forced_window = 0;
bool forced_slow_maps = false;

struct aligned_free {
    void operator()(unsigned char* p) const { std::free(p); }
};
using page_buffer = std::unique_ptr<unsigned char, aligned_free>;

page_buffer page_aligned(std::size_t size)
{
    void* p = nullptr;
    if (posix_memalign(&p, page_size, size) != 0) return nullptr;
    return page_buffer(static_cast<unsigned char*>(p));
}

// Reads want bytes at at into buffer, on through short reads; the bytes
// read, fewer at the end of the file or on a failure (error: its errno,
// else 0).
std::size_t read_fully(int fd, unsigned char* buffer, std::size_t want, long at, int& error)
{
    std::size_t got = 0;
    error = 0;
    while (got < want) {
        const ssize_t r = pread(fd, buffer + got, want - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            error = r < 0 ? errno : 0;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Tests the blocks of n bytes read at at, from the range's start origin;
// the offset of the first accepted or -1.
long first_accepted(const unsigned char* p, std::size_t n, long at, std::size_t block,
                    fs_block_test_fn accepts, void* context)
{
    for (std::size_t offset = 0; offset < n; offset += block)
        if (accepts(context, p + offset, std::min(block, n - offset))) return at + static_cast<long>(offset);
    return -1;
}

long find_sequential(fs_file* f, std::size_t block, std::size_t blocks_per_read, long end,
                     fs_block_test_fn accepts, void* context)
{
    // Without the memory for many blocks, one block at a time.
    page_buffer many = page_aligned(blocks_per_read * block);
    std::unique_ptr<unsigned char[]> one(many ? nullptr : new (std::nothrow) unsigned char[block]);
    unsigned char* const buffer = many ? many.get() : one.get();
    if (!buffer) {
        fs_set_last_error(fs_err_not_enough_memory);
        return fs_find_failed;
    }
    const std::size_t capacity = many ? blocks_per_read * block : block;
    for (;;) {
        const long start = fs_tell(f);
        if (start < 0) return fs_find_failed;
        if (start >= end) return -1;
        const auto want = static_cast<std::size_t>(std::min(end - start, static_cast<long>(capacity)));
        const std::size_t count = fs_read(buffer, 1, want, f);
        if (count == 0) return fs_failed(f) ? fs_find_failed : -1;
        const long found = first_accepted(buffer, count, start, block, accepts, context);
        if (found >= 0) return fs_seek(f, found, fs_seek_set) == 0 ? found : fs_find_failed;
        if (count < want) return fs_failed(f) ? fs_find_failed : -1;  // cut short: nothing after counts
    }
}

// The job the crew shares. Pieces are claimed in file order; the best
// offset found so far lets a later piece stop, and an earlier one still
// runs to its end or to its own find. cut is where the first failed or
// short read stood, error its code (0: the end of the file).
struct find_job {
    int fd = -1;
    long origin = 0;
    long end = 0;
    std::size_t block = 0;
    std::size_t read_bytes = 0;  // of one read, whole blocks
    std::size_t piece = 0;       // bytes of one piece, whole blocks
    fs_block_test_fn accepts = nullptr;
    void* context = nullptr;
    std::vector<page_buffer> buffers;  // one a worker
    std::atomic<std::size_t> next_piece{0};
    std::atomic<long> best{-1};
    std::mutex cut_m;
    long cut = -1;
    int error = 0;
};

bool before(long a, long b) { return a >= 0 && (b < 0 || a < b); }

// --- the search through mapped windows ---

// The jump out of the window being tested, and its pages: a SIGBUS from a
// touch of an address there is the file cut short under it. guard_held:
// the search's handler is SIGBUS's; the handler gives SIGBUS back to the
// one before when it passes a signal on.
thread_local sigjmp_buf* bus_jump = nullptr;
thread_local const unsigned char* bus_low = nullptr;
thread_local const unsigned char* bus_high = nullptr;
struct sigaction bus_before;
volatile sig_atomic_t guard_held = 0;

void on_bus(int sig, siginfo_t* info, void* context)
{
    (void)context;
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (bus_jump && info->si_code > 0 && at >= bus_low && at < bus_high) siglongjmp(*bus_jump, 1);
    // Not the window's: SIGBUS does what it did before. A fault comes back
    // when the instruction runs again; a signal sent is sent again, and
    // arrives once this handler has returned.
    sigaction(SIGBUS, &bus_before, nullptr);
    guard_held = 0;
    if (info->si_code <= 0) raise(sig);
}

bool hold_guard()
{
    if (guard_held) return true;
    struct sigaction guard = {};
    guard.sa_sigaction = on_bus;
    guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGBUS, &guard, &bus_before) != 0) return false;
    guard_held = 1;
    return true;
}

void drop_guard()
{
    if (!guard_held) return;
    guard_held = 0;
    sigaction(SIGBUS, &bus_before, nullptr);
}

// What a search through windows knows, kept across them. next is written
// between the jump's two ends, so it is read back from memory after one.
struct map_scan {
    int fd = -1;
    long origin = 0;
    long end = 0;   // the caller's
    long stop = 0;  // the range as the file held it at the start
    std::size_t block = 0;
    fs_block_test_fn accepts = nullptr;
    void* context = nullptr;
    unsigned char* carry = nullptr;  // of block bytes
    page_buffer chunk;               // of read_chunk bytes, for the windows read
    volatile long next = 0;          // the start of the first block not tested
    std::size_t carried = 0;         // bytes of that block in carry
    long found = -1;
    std::size_t found_size = 0;
};

enum window_end { window_tested, window_found, window_gone };

std::size_t block_at(const map_scan& s, long start)
{
    return static_cast<std::size_t>(std::min(s.stop - start, static_cast<long>(s.block)));
}

// Asks for the bytes from from to to before they are tested. A window's
// bytes come from memory, not from a cache, and the processor's own
// prefetcher stops at the end of each page.
void fetch(const unsigned char* from, const unsigned char* to)
{
    for (; from < to; from += cache_line) __builtin_prefetch(from);
}

bool accepted(map_scan& s, const unsigned char* p, std::size_t size)
{
    if (!s.accepts(s.context, p, size)) return false;
    s.found = s.next;
    s.found_size = size;
    return true;
}

// The blocks of the n bytes at p, which begin where the carried part of
// the block at s.next ends; mapped: p is a window, which comes from memory.
window_end test_window(map_scan& s, const unsigned char* p, std::size_t n, bool mapped)
{
    std::size_t offset = 0;
    if (s.carried > 0) {
        const std::size_t size = block_at(s, s.next);
        const std::size_t take = std::min(size - s.carried, n);
        std::memcpy(s.carry + s.carried, p, take);
        s.carried += take;
        offset = take;
        if (s.carried < size) return window_tested;
        s.carried = 0;
        if (accepted(s, s.carry, size)) return window_found;
        s.next = s.next + static_cast<long>(size);
    }
    while (offset < n) {
        const std::size_t size = block_at(s, s.next);
        if (offset + size > n) {
            s.carried = n - offset;
            std::memcpy(s.carry, p + offset, s.carried);
            return window_tested;
        }
        if (mapped) {
            // The block after next, while this one is tested.
            const std::size_t ahead = std::min(n, offset + 2 * s.block);
            fetch(p + ahead, p + std::min(n, ahead + s.block));
        }
        if (accepted(s, p + offset, size)) return window_found;
        s.next = s.next + static_cast<long>(size);
        offset += size;
    }
    return window_tested;
}

// test_window with a fault on the window's pages caught. Between the
// sigsetjmp and the tests only plain frames, which the jump may drop.
window_end test_guarded(map_scan& s, const unsigned char* p, std::size_t n)
{
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        bus_jump = nullptr;
        return window_gone;
    }
    bus_jump = &jump;
    const window_end e = test_window(s, p, n, true);
    bus_jump = nullptr;
    return e;
}

long long monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The bytes from at to stop read and tested a chunk at a time; gone when
// a read fails or comes back short (the file was cut), for the reads of
// the stream to go on from the first block not tested.
window_end read_window(map_scan& s, long at, long stop)
{
    if (!s.chunk && !(s.chunk = page_aligned(read_chunk))) return window_gone;
    while (at < stop) {
        const auto want = static_cast<std::size_t>(std::min(stop - at, static_cast<long>(read_chunk)));
        int error = 0;
        const std::size_t got = read_fully(s.fd, s.chunk.get(), want, at, error);
        if (got < want) return window_gone;
        const window_end e = test_window(s, s.chunk.get(), got, false);
        if (e != window_tested) return e;
        at += static_cast<long>(got);
    }
    return window_tested;
}

// Window after window up to s.stop, until a block is accepted, a window
// cannot be mapped or read, or its pages are gone. After a map that was
// slow the next windows are read.
void test_windows(map_scan& s)
{
    static const auto page = static_cast<long>(sysconf(_SC_PAGESIZE));
    const std::size_t wanted = forced_window > 0 ? forced_window : window_bytes;
    const long window = std::max(page, static_cast<long>((wanted + page - 1) / page * page));
    int reads_left = 0;
    int reads_after_slow = fewest_windows_read;
    for (long at = s.origin; at < s.stop;) {
        if (fs_test_window_hook) fs_test_window_hook(at);
        const long stop = std::min(s.stop, (at / window + 1) * window);
        if (reads_left > 0) {
            --reads_left;
            if (read_window(s, at, stop) != window_tested) return;
            at = stop;
            continue;
        }
        if (!hold_guard()) return;
        const long base = at - at % page;
        const auto length = static_cast<std::size_t>(stop - base);
        const long long started = monotonic_ns();
        void* m = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, s.fd, base);
        if (m == MAP_FAILED) return;
        const long long took = monotonic_ns() - started;
        const auto* low = static_cast<const unsigned char*>(m);
        bus_low = low;
        bus_high = low + length;
        const window_end e = test_guarded(s, low + (at - base), static_cast<std::size_t>(stop - at));
        munmap(m, length);
        if (e != window_tested) return;
        if (forced_slow_maps || took > slow_map_ns_per_mib * static_cast<long long>(length) / (1 << 20)) {
            reads_left = reads_after_slow;
            reads_after_slow = std::min(2 * reads_after_slow, most_windows_read);
        } else {
            reads_after_slow = fewest_windows_read;
        }
        at = stop;
    }
}

// The start of the first block tested whose bytes the file, now held bytes
// long, no longer holds as they were tested (tested_end: the end of
// the last one), or -1: none. A cut leaves that block shorter or gone; a
// file grown past a short last block makes that block longer.
long first_unsure(const map_scan& s, long tested_end, long held)
{
    const auto block = static_cast<long>(s.block);
    const long limit = std::max(std::min(s.end, held), s.origin);
    if (limit < tested_end) return s.origin + (limit - s.origin) / block * block;
    const bool short_last = (s.stop - s.origin) % block != 0;
    if (limit > s.stop && short_last && tested_end == s.stop) return s.origin + (s.stop - s.origin) / block * block;
    return -1;
}

long find_mapped(fs_file* f, long origin, std::size_t block, std::size_t blocks_per_read, long end,
                 fs_block_test_fn accepts, void* context)
{
    // As a read would: pending writes out, what was read ahead dropped.
    if (!fs_settle(f)) return fs_find_failed;
    map_scan s;
    s.fd = f->host.fd.get();
    struct stat st;
    std::unique_ptr<unsigned char[]> carry;
    if (fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !(carry = std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[block])))
        return find_sequential(f, block, blocks_per_read, end, accepts, context);
    s.origin = origin;
    s.end = end;
    s.stop = std::min(end, static_cast<long>(st.st_size));
    s.block = block;
    s.accepts = accepts;
    s.context = context;
    s.carry = carry.get();
    s.next = origin;
    test_windows(s);
    drop_guard();

    const long tested_end = s.found >= 0 ? s.found + static_cast<long>(s.found_size) : s.next;
    const long unsure = fstat(s.fd, &st) == 0 ? first_unsure(s, tested_end, static_cast<long>(st.st_size)) : -1;
    if (s.found >= 0 && before(s.found, unsure)) {
        f->file_pos = s.found;
        f->at_eof = false;
        return s.found;
    }
    const long resume = before(unsure, s.next) ? unsure : s.next;
    if (resume >= end) {
        f->file_pos = end;
        return -1;
    }
    if (fs_seek(f, resume, fs_seek_set) != 0) return fs_find_failed;
    return find_sequential(f, block, blocks_per_read, end, accepts, context);
}

void lower_best(find_job& j, long at)
{
    long now = j.best.load();
    while (before(at, now) && !j.best.compare_exchange_weak(now, at)) {
    }
}

void cut_at(find_job& j, long at, int error)
{
    std::lock_guard<std::mutex> lock(j.cut_m);
    if (before(at, j.cut)) {
        j.cut = at;
        j.error = error;
    }
}

// Whether anything at at can still count.
bool still_open(find_job& j, long at)
{
    const long best = j.best.load();
    if (best >= 0 && at >= best) return false;
    std::lock_guard<std::mutex> lock(j.cut_m);
    return j.cut < 0 || at < j.cut;
}

void search_piece(find_job& j, unsigned char* buffer, long start, long stop)
{
    for (long at = start; at < stop && still_open(j, at);) {
        const auto want = static_cast<std::size_t>(std::min(stop - at, static_cast<long>(j.read_bytes)));
        int error = 0;
        const std::size_t got = read_fully(j.fd, buffer, want, at, error);
        const long found = first_accepted(buffer, got, at, j.block, j.accepts, j.context);
        if (found >= 0) {
            lower_best(j, found);
            return;
        }
        if (got < want) {
            // The sequential loop sees the bytes before the cut, then stops.
            cut_at(j, at + static_cast<long>(got), error);
            return;
        }
        at += static_cast<long>(got);
    }
}

void work_pieces(void* context, std::size_t worker)
{
    find_job& j = *static_cast<find_job*>(context);
    unsigned char* buffer = j.buffers[worker].get();
    for (;;) {
        const std::size_t piece = j.next_piece.fetch_add(1);
        const long start = j.origin + static_cast<long>(piece * j.piece);
        if (start >= j.end || !still_open(j, start)) return;
        if (fs_test_piece_hook) fs_test_piece_hook(piece);
        search_piece(j, buffer, start, std::min(j.end, start + static_cast<long>(j.piece)));
    }
}

}  // namespace

void (*fs_test_piece_hook)(std::size_t piece) = nullptr;
void (*fs_test_window_hook)(long at) = nullptr;

void fs_find_use_path(fs_find_path path, std::size_t piece_blocks)
{
    forced_path = path;
    forced_piece_blocks = piece_blocks;
}

void fs_find_set_window(std::size_t bytes, bool slow_maps)
{
    forced_window = bytes;
    forced_slow_maps = slow_maps;
}

long fs_find_block(fs_file* f, std::size_t block, std::size_t blocks_per_read, long end, fs_block_test_fn accepts,
                   void* context)
{
    if (!f) {
        fs_set_last_error(fs_err_invalid_handle);
        return fs_find_failed;
    }
    if (block == 0 || !accepts) return -1;
    blocks_per_read = std::max<std::size_t>(blocks_per_read, 1);
    const long origin = fs_tell(f);
    if (origin < 0) return fs_find_failed;

    const bool host_file = f->kind == &fs_host_kind && f->seekable && !f->text && f->can_read;
    const bool large = end - origin >= parallel_minimum;
    unsigned workers = 1;
    if (host_file && (forced_path == fs_find_parallel || (forced_path == fs_find_auto && large)))
        workers = fs_cpus_of_process();
    const bool mapped = host_file && end > origin &&
                        (forced_path == fs_find_mapped || (forced_path == fs_find_auto && end - origin >= mapped_minimum));
    if (workers <= 1 || end <= origin) {
        if (mapped) return find_mapped(f, origin, block, blocks_per_read, end, accepts, context);
        return find_sequential(f, block, blocks_per_read, end, accepts, context);
    }

    // As a read would: pending writes out, what was read ahead dropped.
    if (!fs_settle(f)) return fs_find_failed;

    auto j = std::make_unique<find_job>();
    j->fd = f->host.fd.get();
    j->origin = origin;
    j->end = end;
    j->block = block;
    // The workers share the one read's memory, so that the search's peak
    // stays that of the sequential path whatever the CPUs.
    j->read_bytes = std::max<std::size_t>(blocks_per_read / workers, 1) * block;
    const std::size_t piece_blocks = forced_path == fs_find_parallel && forced_piece_blocks > 0
                                         ? forced_piece_blocks
                                         : std::max<std::size_t>(piece_bytes / block, 1);
    j->piece = piece_blocks * block;
    j->accepts = accepts;
    j->context = context;
    const std::size_t pieces = (static_cast<std::size_t>(end - origin) + j->piece - 1) / j->piece;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, pieces));
    for (unsigned w = 0; w < workers; ++w) {
        page_buffer b = page_aligned(j->read_bytes);
        if (!b) break;
        j->buffers.push_back(std::move(b));
    }
    if (j->buffers.empty()) return find_sequential(f, block, blocks_per_read, end, accepts, context);

    fs_crew crew;
    const std::size_t hands = j->buffers.size();
    fs_crew_begin(crew, work_pieces, j.get(), hands);
    fs_crew_grow(crew, static_cast<unsigned>(hands - 1));
    for (std::size_t h = 0; h < hands; ++h) fs_crew_hand(crew, fs_crew_free_slice(crew));
    fs_crew_finish(crew);

    const long best = j->best.load();
    if (best >= 0 && before(best, j->cut)) {
        f->file_pos = best;
        return best;
    }
    f->file_pos = j->cut >= 0 ? j->cut : end;
    if (j->cut >= 0 && j->error != 0) {
        fs_fail_stream(*f, fs_error_of_errno(j->error, fs_err_read_fault));
        return fs_find_failed;
    }
    return -1;
}
