// Work spread over threads, for the one place the disk services need it:
// a large directory's entries, each a stat that waits on the kernel. The
// caller reads the directory and hands its slices to a crew as they come;
// the crew's threads (and the caller, whenever it has nothing to read)
// work them, so the stats start with the first slice read.
//
// The rule that keeps this safe beside module state that is not thread
// safe: a worker runs plain system calls and pure functions over the slice
// it was given, touches nothing else, and is joined before fs_crew_finish
// returns. Workers start with every signal blocked, so a signal still
// reaches the program's own thread and handlers. When a thread cannot be
// started, the caller's thread does the rest itself.
//
// As many threads as the process may run CPUs at once: its affinity mask,
// capped by its cgroup's CPU quota. One CPU means no thread at all: a
// thread beside the caller on the same CPU only adds its switches.
#include "fs_host.h"

#include "console/fs_testing.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

std::string text_of_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process's cgroup (v2): the path of the line "0::PATH".
std::string cgroup_path()
{
    std::istringstream lines(text_of_file("/proc/self/cgroup"));
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 3, "0::") == 0) return line.substr(3);
    return {};
}

unsigned affinity_cpus()
{
    for (int size = 1024; size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
        if (!set) return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned>(count) : 1;
        }
        CPU_FREE(set);
        if (errno != EINVAL) return 1;
    }
    return 1;
}

// The first queued slice worked on this thread, the lock let go meanwhile
// and held again after; the slice is free again.
void work_first_queued(fs_crew& c, std::unique_lock<std::mutex>& lock)
{
    const std::size_t slice = c.queued.front();
    c.queued.pop_front();
    lock.unlock();
    c.work(c.context, slice);
    lock.lock();
    c.free_slices.push_back(slice);
}

void crew_loop(fs_crew& c)
{
    std::unique_lock<std::mutex> lock(c.m);
    for (;;) {
        c.wake.wait(lock, [&c] { return !c.queued.empty() || c.closing; });
        if (c.queued.empty()) return;
        work_first_queued(c, lock);
        c.freed.notify_one();
    }
}

}  // namespace

unsigned fs_cpus_allowed(unsigned affinity, const std::string& cpu_max)
{
    unsigned cpus = std::max(1u, affinity);
    unsigned long long quota = 0;
    unsigned long long period = 0;
    char more = 0;
    if (std::sscanf(cpu_max.c_str(), "%llu %llu %c", &quota, &period, &more) == 2 && quota > 0 && period > 0) {
        const unsigned long long capped = (quota + period - 1) / period;
        if (capped < cpus) cpus = static_cast<unsigned>(capped);
    }
    return cpus;
}

unsigned fs_cpus_of_process()
{
    const std::string path = cgroup_path();
    std::string cpu_max;
    if (!path.empty() && path != "/") cpu_max = text_of_file("/sys/fs/cgroup" + path + "/cpu.max");
    return fs_cpus_allowed(affinity_cpus(), cpu_max);
}

void fs_crew_begin(fs_crew& c, void (*work)(void* context, std::size_t slice), void* context, std::size_t slices)
{
    c.work = work;
    c.context = context;
    c.slices = slices;
    c.free_slices.clear();
    for (std::size_t i = 0; i < slices; ++i) c.free_slices.push_back(i);
}

void fs_crew_grow(fs_crew& c, unsigned wanted)
{
    if (!c.cpus_known) {
        c.most = fs_cpus_of_process() - 1;
        c.cpus_known = true;
    }
    wanted = std::min(wanted, c.most);
    if (c.threads.size() >= wanted) return;
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &old) != 0) return;
    try {
        while (c.threads.size() < wanted) c.threads.emplace_back(crew_loop, std::ref(c));
    } catch (const std::exception&) {
        c.most = static_cast<unsigned>(c.threads.size());  // no more: the rest is ours
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::size_t fs_crew_free_slice(fs_crew& c)
{
    std::unique_lock<std::mutex> lock(c.m);
    for (;;) {
        if (!c.free_slices.empty()) {
            const std::size_t slice = c.free_slices.back();
            c.free_slices.pop_back();
            return slice;
        }
        if (!c.queued.empty()) {
            // Nothing to read into: work one slice ourselves meanwhile.
            const std::size_t slice = c.queued.front();
            c.queued.pop_front();
            lock.unlock();
            c.work(c.context, slice);
            return slice;
        }
        c.freed.wait(lock);
    }
}

void fs_crew_hand(fs_crew& c, std::size_t slice)
{
    if (c.threads.empty()) {
        c.work(c.context, slice);
        std::lock_guard<std::mutex> lock(c.m);
        c.free_slices.push_back(slice);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c.m);
        c.queued.push_back(slice);
    }
    c.wake.notify_one();
}

namespace {

// What is still queued, worked on this thread; the lock is held again at
// the end.
void work_queued(fs_crew& c, std::unique_lock<std::mutex>& lock)
{
    while (!c.queued.empty()) work_first_queued(c, lock);
}

}  // namespace

void fs_crew_wait(fs_crew& c)
{
    std::unique_lock<std::mutex> lock(c.m);
    work_queued(c, lock);
    c.freed.wait(lock, [&c] { return c.free_slices.size() == c.slices; });
}

void fs_crew_finish(fs_crew& c)
{
    std::unique_lock<std::mutex> lock(c.m);
    work_queued(c, lock);
    c.closing = true;
    lock.unlock();
    c.wake.notify_all();
    for (std::thread& t : c.threads) t.join();
    c.threads.clear();
}

fs_crew::~fs_crew()
{
    if (!threads.empty()) fs_crew_finish(*this);
}
