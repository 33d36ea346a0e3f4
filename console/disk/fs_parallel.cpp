// Work spread over a few threads, for the one place the disk services need
// it: the stat of every entry of a large directory, where each call waits
// on the kernel and a listing of ten thousand entries would otherwise spend
// most of its time in them one after another.
//
// The rule that keeps this safe beside module state that is not thread
// safe: a worker runs plain system calls and pure functions over the slice
// of the caller's data it was given, touches nothing else, and is joined
// before fs_in_parallel returns. Workers start with every signal blocked,
// so a signal still reaches the program's own thread and handlers. When a
// thread cannot be started, the caller's thread does the rest itself.
#include "fs_host.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Work below this many items a thread does faster than threads start.
constexpr std::size_t fs_parallel_minimum = 1024;
constexpr std::size_t fs_parallel_chunk = 256;
constexpr unsigned fs_parallel_threads = 8;

struct shared_work {
    std::size_t count;
    void (*work)(void* context, std::size_t from, std::size_t to);
    void* context;
    std::atomic<std::size_t> next {0};
};

void take_chunks(shared_work& w)
{
    for (;;) {
        std::size_t from = w.next.fetch_add(fs_parallel_chunk, std::memory_order_relaxed);
        if (from >= w.count) return;
        w.work(w.context, from, std::min(w.count, from + fs_parallel_chunk));
    }
}

}  // namespace

void fs_in_parallel(std::size_t count, void (*work)(void* context, std::size_t from, std::size_t to), void* context)
{
    shared_work w {count, work, context};
    std::vector<std::thread> workers;
    if (count >= fs_parallel_minimum) {
        unsigned wanted = std::min<unsigned>(fs_parallel_threads, std::max(1u, std::thread::hardware_concurrency()));
        wanted = static_cast<unsigned>(std::min<std::size_t>(wanted, count / fs_parallel_minimum + 1));
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        if (wanted > 1 && pthread_sigmask(SIG_BLOCK, &all, &old) == 0) {
            try {
                workers.reserve(wanted - 1);
                for (unsigned i = 1; i < wanted; ++i) workers.emplace_back(take_chunks, std::ref(w));
            } catch (const std::exception&) {
                // Fewer threads than wanted (none at worst): the rest is ours.
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    }
    take_chunks(w);
    for (std::thread& t : workers) t.join();
}
