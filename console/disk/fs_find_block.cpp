// The search of an open stream for the first block a caller's test
// accepts. A large host file on a process with several CPUs is searched
// by a crew: each thread reads pieces of the range with pread into its
// own page-aligned buffer (its share of one read of the sequential path,
// so that the peak does not grow with the CPUs) and tests the blocks
// where they lie, so the host's copies
// run side by side and each thread's bytes stay in its own core's cache.
// The answer is the sequential loop's in every case: the earliest
// accepted block wins, and a failed or short read at X means nothing at
// or after X is seen. Everything else reads through the stream.
#include "fs_host.h"
#include "fs_state.h"

#include "console/fs_testing.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr off_t parallel_minimum = off_t{64} << 20;  // below this the crew costs more than it saves
constexpr std::size_t piece_bytes = std::size_t{8} << 20;
constexpr std::size_t page_size = 4096;

fs_find_path forced_path = fs_find_auto;
std::size_t forced_piece_blocks = 0;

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
        std::size_t got = 0;
        int error = 0;
        while (got < want) {
            const ssize_t r = pread(j.fd, buffer + got, want - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                error = r < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(r);
        }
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

void fs_find_use_path(fs_find_path path, std::size_t piece_blocks)
{
    forced_path = path;
    forced_piece_blocks = piece_blocks;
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
    if (host_file && forced_path != fs_find_sequential && (large || forced_path == fs_find_parallel))
        workers = fs_cpus_of_process();
    if (workers <= 1 || end <= origin) return find_sequential(f, block, blocks_per_read, end, accepts, context);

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
