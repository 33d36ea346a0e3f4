// Disk services on a host that changes under them: a directory swapped
// for a link that leaves the drive while files are opened through it, and
// writers ended by signals while a rewrite is open. Each test runs on a
// temporary DOS machine of its own.
#include <gtest/gtest.h>

#include "console/fs.h"
#include "console/fs_testing.h"
#include "dos_machine.h"
#include "writer_child.h"
#include "test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
using steady = std::chrono::steady_clock;

class fs_race_test : public ::testing::Test {
protected:
    dos_machine machine{"C"};

    void TearDown() override { fs_close_all(); }

    // A host path on C:.
    std::string host(const std::string& rel) const { return machine.root('C') + "/" + rel; }
    // A host path on no drive.
    std::string outside(const std::string& rel) const { return machine.root(dos_machine::outside) + "/" + rel; }

    void put(const std::string& rel, const std::string& bytes) const { host_put(host(rel), bytes); }
    std::string bytes(const std::string& rel) const { return host_bytes(host(rel)); }
};

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Every name a host directory holds, dot files included.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

std::string text_of(const std::set<std::string>& names)
{
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
}

// Exchanges two names until stopped, counting the exchanges made.
class swapper {
public:
    swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
    ~swapper() { stop(); }
    swapper(const swapper&) = delete;
    swapper& operator=(const swapper&) = delete;

    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long swaps() const { return swaps_; }

private:
    void run()
    {
        while (!stop_)
            if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }

    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

TEST_F(fs_race_test, a_directory_swapped_for_a_link_outside_never_opens_the_outside_file)
{
    put("SUB/F.TXT", "inside");
    machine.put(dos_machine::outside, "F.TXT", "outside, not to be touched");
    const std::string out_bytes = machine.bytes(dos_machine::outside, "F.TXT");
    ASSERT_EQ(symlink(machine.root(dos_machine::outside).c_str(), host("LINK").c_str()), 0);
    struct stat inside_st, outside_st;
    ASSERT_EQ(stat(host("SUB/F.TXT").c_str(), &inside_st), 0);
    ASSERT_EQ(stat(outside("F.TXT").c_str(), &outside_st), 0);
    machine_map(machine, "C:\\");
    // Twice: the names end as they began.
    for (int k = 0; k < 2; ++k)
        if (renameat2(AT_FDCWD, host("SUB").c_str(), AT_FDCWD, host("LINK").c_str(), RENAME_EXCHANGE) != 0)
            GTEST_SKIP() << "the file system under /tmp cannot exchange names: " << std::strerror(errno);

    swapper swap(host("SUB"), host("LINK"));
    const auto deadline = steady::now() + std::chrono::seconds(10);
    while (swap.swaps() == 0 && steady::now() < deadline) std::this_thread::yield();
    ASSERT_GT(swap.swaps(), 0) << "the swapping thread never ran";

    // A lookup that checks a name and then follows it may lose only rarely:
    // many tries give a narrow window its chances, and this count keeps
    // the test within seconds in a sanitizer build.
    constexpr int tries = 100000;
    int opened_inside = 0;
    int opened_outside = 0;
    int opened_other = 0;
    for (int i = 0; i < tries; ++i) {
        const bool writes = i % 2 == 1;
        fs_file* f = fs_open("C:\\SUB\\F.TXT", writes ? "r+b" : "rb");
        if (!f) continue;
        struct stat st;
        ASSERT_EQ(fstat(fs_host_fd(f), &st), 0);
        if (same_inode(st, outside_st)) ++opened_outside;
        else if (same_inode(st, inside_st)) ++opened_inside;
        else ++opened_other;
        // A byte read and written back: through the outside file that
        // would move its time.
        int c = fs_getc(f);
        if (writes && c >= 0 && fs_seek(f, 0, fs_seek_set) == 0) fs_putc(c, f);
        fs_close(f);
    }
    swap.stop();

    EXPECT_EQ(opened_outside, 0) << "opens of C:\\SUB\\F.TXT that reached the file outside the drive";
    EXPECT_EQ(opened_other, 0) << "opens of C:\\SUB\\F.TXT that reached neither file";
    EXPECT_GT(opened_inside, 0) << "no open got through while the names were swapped";
    struct stat after;
    ASSERT_EQ(stat(outside("F.TXT").c_str(), &after), 0);
    EXPECT_EQ(machine.bytes(dos_machine::outside, "F.TXT"), out_bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, outside_st.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, outside_st.st_mtim.tv_nsec);
}

// A chain of absolute links that the kernel follows unconfined while a
// name on it is swapped, again and again, for one that leads outside:
// for a bounded time, every open gets the file inside or nothing.
TEST_F(fs_race_test, an_absolute_chain_swapped_to_lead_outside_never_opens_the_outside_file)
{
    struct row {
        const char* what;
        const char* a;  // exchanged with b
        const char* b;
    };
    const row rows[] = {
        {"a directory on the chain swapped for a link to a directory outside", "SUB", "LINK"},
        {"a link of the chain swapped for an absolute link to the file outside", "IN.TXT", "OUT.TXT"},
    };
    put("SUB/F.TXT", "inside");
    machine.put(dos_machine::outside, "F.TXT", "outside, not to be touched");
    ASSERT_EQ(symlink(machine.root(dos_machine::outside).c_str(), host("LINK").c_str()), 0);
    ASSERT_EQ(symlink(host("SUB/F.TXT").c_str(), host("IN.TXT").c_str()), 0);
    ASSERT_EQ(symlink(outside("F.TXT").c_str(), host("OUT.TXT").c_str()), 0);
    ASSERT_EQ(symlink(host("IN.TXT").c_str(), host("ABS.TXT").c_str()), 0);
    struct stat inside_st, outside_st;
    ASSERT_EQ(stat(host("SUB/F.TXT").c_str(), &inside_st), 0);
    ASSERT_EQ(stat(outside("F.TXT").c_str(), &outside_st), 0);
    machine_map(machine, "C:\\");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (int k = 0; k < 2; ++k)
            if (renameat2(AT_FDCWD, host(r.a).c_str(), AT_FDCWD, host(r.b).c_str(), RENAME_EXCHANGE) != 0)
                GTEST_SKIP() << "the file system under /tmp cannot exchange names: " << std::strerror(errno);
        const long looks_before = fs_beneath_shortcuts();
        int opened_inside = 0, opened_outside = 0, opened_other = 0;
        {
            swapper swap(host(r.a), host(r.b));
            const auto until = steady::now() + std::chrono::seconds(2);
            for (int i = 0; i < 100000 && steady::now() < until; ++i) {
                fs_file* f = fs_open("C:\\ABS.TXT", "rb");
                if (!f) continue;
                struct stat st;
                ASSERT_EQ(fstat(fs_host_fd(f), &st), 0);
                if (same_inode(st, outside_st)) ++opened_outside;
                else if (same_inode(st, inside_st)) ++opened_inside;
                else ++opened_other;
                fs_close(f);
            }
            swap.stop();
            EXPECT_GT(swap.swaps(), 0) << "the swapping thread never ran";
            // An odd count leaves the names exchanged: back as they were.
            if (swap.swaps() % 2) {
                ASSERT_EQ(renameat2(AT_FDCWD, host(r.a).c_str(), AT_FDCWD, host(r.b).c_str(), RENAME_EXCHANGE), 0);
            }
        }
        EXPECT_EQ(opened_outside, 0) << "opens of C:\\ABS.TXT that reached the file outside the drive";
        EXPECT_EQ(opened_other, 0) << "opens of C:\\ABS.TXT that reached neither file";
        EXPECT_GT(opened_inside, 0) << "no open got through while the names were swapped";
        EXPECT_GT(fs_beneath_shortcuts(), looks_before) << "the kernel's look never answered";
    }
    EXPECT_EQ(machine.bytes(dos_machine::outside, "F.TXT"), "outside, not to be touched");
}

// A descriptor closed once, at the end of its scope.
struct owned_fd {
    int fd = -1;
    owned_fd() = default;
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(); }
    void reset()
    {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct owned_pipe {
    owned_fd read_end, write_end;
    bool open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end.fd = fds[0];
        write_end.fd = fds[1];
        return true;
    }
};

// A child that is killed and reaped at the end of its scope unless the
// test reaped it first.
struct owned_child {
    pid_t pid = -1;
    owned_child() = default;
    owned_child(const owned_child&) = delete;
    owned_child& operator=(const owned_child&) = delete;
    ~owned_child()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

// Reads one byte, or gives -1 at the end of the pipe or the deadline.
int read_byte_by(int fd, steady::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        unsigned char c = 0;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1 ? c : -1;
    }
}

// True when the writer's end of the pipe closed (the child is gone)
// before the deadline.
bool pipe_ends_by(int fd, steady::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return false;
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

TEST_F(fs_race_test, a_writer_ended_at_any_moment_leaves_only_the_names_there_before)
{
    struct target_row {
        const char* what;
        const char* dos;
        const char* name;
        const char* other_name;  // a second host name of the old file, or none
    };
    const target_row targets[] = {
        {"a rewrite of a file", "C:\\X.DAT", "X.DAT", nullptr},
        {"a rewrite of a file with a second name", "C:\\X.DAT", "X.DAT", "OTHER.DAT"},
        {"a new file", "C:\\NEW.DAT", "NEW.DAT", nullptr},
    };
    struct end_row {
        const char* what;
        int signal;  // 0: the child closes the stream
    };
    const end_row ends[] = {{"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"a clean close", 0}};

    std::string old_bytes;
    for (int i = 0; i < 10000; ++i) old_bytes += static_cast<char>('A' + i % 26);
    std::string new_bytes;
    for (int i = 0; i < 4000; ++i) new_bytes += static_cast<char>('0' + i % 10);
    // Root can give the old file an owner of its own, which a replacement
    // must then take.
    const bool give_owner = geteuid() == 0;

    for (const target_row& t : targets) {
        for (const end_row& e : ends) {
            SCOPED_TRACE(std::string(t.what) + ", ended by " + e.what);
            dos_machine row_machine("C");  // a drive of its own for each row
            const std::string dir = row_machine.root('C');
            row_machine.put('C', "X.DAT", old_bytes);
            const std::string old_host = dir + "/X.DAT";
            ASSERT_EQ(chmod(old_host.c_str(), 0640), 0);
            if (give_owner) {
                ASSERT_EQ(chown(old_host.c_str(), 4321, 4322), 0);
            }
            if (t.other_name) {
                ASSERT_EQ(link(old_host.c_str(), (dir + "/" + t.other_name).c_str()), 0);
            }
            struct stat old_st;
            ASSERT_EQ(stat(old_host.c_str(), &old_st), 0);
            const std::set<std::string> before = names_in(dir);
            machine_map(row_machine, "C:\\");

            owned_pipe ready, go;
            ASSERT_TRUE(ready.open() && go.open());
            owned_child child;
            child.pid = fork();
            ASSERT_GE(child.pid, 0);
            if (child.pid == 0) {
                ready.read_end.reset();
                go.write_end.reset();
                writer_child(t.dos, new_bytes, ready.write_end.fd, go.read_end.fd);
            }
            ready.write_end.reset();
            go.read_end.reset();

            const auto deadline = steady::now() + std::chrono::seconds(10);
            ASSERT_EQ(read_byte_by(ready.read_end.fd, deadline), 'W') << "the child could not open and write";
            EXPECT_EQ(text_of(names_in(dir)), text_of(before)) << "names while the stream is open";

            if (e.signal) {
                ASSERT_EQ(kill(child.pid, e.signal), 0);
            } else {
                ASSERT_EQ(write(go.write_end.fd, "c", 1), 1);
            }
            ASSERT_TRUE(pipe_ends_by(ready.read_end.fd, deadline)) << "the child did not end";
            int status = 0;
            ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
            child.pid = -1;
            if (e.signal) {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << "wait status " << status;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
            }

            std::set<std::string> expected = before;
            const bool new_file = std::strcmp(t.name, "X.DAT") != 0;
            if (!e.signal && new_file) expected.insert(t.name);
            EXPECT_EQ(text_of(names_in(dir)), text_of(expected)) << "names after the end";
            struct stat now;
            ASSERT_EQ(stat(old_host.c_str(), &now), 0);
            if (e.signal || new_file) {
                // The old file exactly as it was.
                EXPECT_TRUE(row_machine.bytes('C', "X.DAT") == old_bytes) << "X.DAT's bytes changed";
                EXPECT_TRUE(same_inode(now, old_st));
                EXPECT_EQ(now.st_nlink, old_st.st_nlink);
                EXPECT_EQ(now.st_mode, old_st.st_mode);
                EXPECT_EQ(now.st_uid, old_st.st_uid);
                EXPECT_EQ(now.st_gid, old_st.st_gid);
                if (new_file && !e.signal) {
                    EXPECT_TRUE(row_machine.bytes('C', t.name) == new_bytes) << "the new file";
                }
            } else {
                // Rewritten whole, as the same file to every name it had.
                EXPECT_TRUE(row_machine.bytes('C', "X.DAT") == new_bytes) << "X.DAT's bytes after the close";
                if (t.other_name) {
                    EXPECT_TRUE(row_machine.bytes('C', t.other_name) == new_bytes) << "the second name's bytes";
                    EXPECT_TRUE(same_inode(now, old_st));
                }
                EXPECT_EQ(now.st_mode, old_st.st_mode);
                EXPECT_EQ(now.st_uid, old_st.st_uid);
                EXPECT_EQ(now.st_gid, old_st.st_gid);
            }
            fs_close_all();
        }
    }
}

// --- a mapped search under a file that changes ---

constexpr std::size_t find_block_size = 4095;

// The rules of the tests below: a block that holds a K, or one shorter
// than a whole block (which a test of zeros past a cut would miss).
bool holds_k(void*, const uint8_t* bytes, std::size_t size) { return std::memchr(bytes, 'K', size) != nullptr; }
bool is_short(void*, const uint8_t*, std::size_t size) { return size < find_block_size; }

struct find_outcome {
    long found;
    long pos;
    bool operator==(const find_outcome&) const = default;
};

find_outcome find_in(const char* dos, fs_block_test_fn rule, long end)
{
    fs_file* f = fs_open(dos, "rb");
    if (!f) return {-100, -100};
    const long found = fs_find_block(f, find_block_size, 2, end, rule, nullptr);
    const find_outcome out{found, fs_tell(f)};
    fs_close(f);
    return out;
}

struct fs_mapped_test : fs_race_test {
    static inline std::string path;
    static inline long cut_before = -1;  // the window before which the file is cut
    static inline off_t cut_to = 0;
    void SetUp() override
    {
        path = host("F.BIN");
        machine_map(machine, "C:\\");
    }
    void TearDown() override
    {
        fs_test_window_hook = nullptr;
        fs_find_use_path(fs_find_auto);
        fs_find_set_window(0);
        fs_race_test::TearDown();
    }
    // Cuts the file by a descriptor of its own, as another program would.
    static void cut_at_window(long at)
    {
        if (at != cut_before) return;
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ftruncate(fd, cut_to) != 0) std::abort();
        close(fd);
    }
    std::string file_of(long key) const
    {
        std::string data(10 * find_block_size, 'x');
        if (key >= 0) data[static_cast<std::size_t>(key)] = 'K';
        return data;
    }
};

// The file is cut just before a window is mapped, inside a page, on one,
// on a block's edge, and behind blocks already tested: the next window's
// pages past the new end are gone. The search ends as the read loop ends
// on the cut file: the same block, the same position afterwards.
TEST_F(fs_mapped_test, a_file_cut_between_windows_is_searched_as_the_read_loop_searches_the_cut_file)
{
    struct cut_case {
        const char* what;
        off_t cut;
        long key;  // where a K stands, or -1: none
    };
    const long b = find_block_size;
    const cut_case cases[] = {
        {"inside a page, a K before the cut", 2 * b + 1000, 2 * b + 500},
        {"inside a page, a K after it", 2 * b + 1000, 5 * b + 10},
        {"inside a page, no K", 2 * b + 1000, -1},
        {"on a page, no K", 3 * 4096, -1},
        {"on a block's edge, no K", 3 * b, -1},
        {"behind the blocks tested, a K after it", 5000, 2 * b + 10},
        {"behind the blocks tested, no K", 5000, -1},
    };
    const std::pair<const char*, fs_block_test_fn> rules[] = {{"a K", holds_k}, {"a short block", is_short}};
    for (const std::size_t window : {std::size_t{4096}, std::size_t{8192}})
    for (const bool slow_maps : {false, true})
    for (const auto& [rule_name, rule] : rules)
    for (const cut_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", accepting " + rule_name + ", windows of " + std::to_string(window) +
                     (slow_maps ? ", read after maps" : ""));
        const std::string data = file_of(c.key);
        put("F.BIN", data.substr(0, static_cast<std::size_t>(c.cut)));
        fs_find_use_path(fs_find_sequential);
        const find_outcome want = find_in("C:\\F.BIN", rule, static_cast<long>(data.size()));

        put("F.BIN", data);
        fs_find_use_path(fs_find_mapped);
        fs_find_set_window(window, slow_maps);
        cut_before = 8192;
        cut_to = c.cut;
        fs_test_window_hook = cut_at_window;
        const find_outcome got = find_in("C:\\F.BIN", rule, static_cast<long>(data.size()));
        fs_test_window_hook = nullptr;
        EXPECT_EQ(got.found, want.found);
        EXPECT_EQ(got.pos, want.pos);
        EXPECT_EQ(bytes("F.BIN").size(), static_cast<std::size_t>(c.cut));
    }
}

std::atomic<int> sent_seen{0};
void count_sent(int) { ++sent_seen; }

// A SIGBUS sent to the process in the middle of a search is the handler's
// that was there before, each time; the search goes on to its answer and
// gives the handler back at its end.
TEST_F(fs_mapped_test, a_sigbus_sent_meanwhile_reaches_the_handler_before)
{
    struct sigaction mine {}, before {}, after {};
    mine.sa_handler = count_sent;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGBUS, &mine, &before), 0);
    sent_seen = 0;
    put("F.BIN", file_of(7 * static_cast<long>(find_block_size) + 3));
    fs_find_use_path(fs_find_mapped);
    fs_find_set_window(4096);
    // Sent from the rule, while a window is being tested, and between two.
    fs_test_window_hook = [](long at) {
        if (at == 5 * 4096) kill(getpid(), SIGBUS);
    };
    const find_outcome got = find_in(
        "C:\\F.BIN",
        [](void*, const uint8_t* bytes, std::size_t size) {
            static bool sent = false;
            if (!sent && size > 10 && bytes[10] == 'x') {
                sent = true;
                kill(getpid(), SIGBUS);
            }
            return holds_k(nullptr, bytes, size);
        },
        10 * static_cast<long>(find_block_size));
    fs_test_window_hook = nullptr;
    sigaction(SIGBUS, &before, &after);
    EXPECT_EQ(got.found, 7 * static_cast<long>(find_block_size));
    EXPECT_EQ(sent_seen.load(), 2);
    EXPECT_EQ(after.sa_handler, count_sent) << "the search kept SIGBUS";
}

// A fault on pages that are not the window's (the rule touches a page of
// an empty file's mapping) ends the process by SIGBUS, as it would
// without the search: it is not taken for a cut.
TEST_F(fs_mapped_test, a_fault_outside_the_window_is_not_the_searchs)
{
    put("F.BIN", file_of(-1));
    put("EMPTY.BIN", "");
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGBUS, SIG_DFL);
        const int fd = open(host("EMPTY.BIN").c_str(), O_RDONLY | O_CLOEXEC);
        static const volatile uint8_t* elsewhere = nullptr;
        void* m = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) _exit(3);
        elsewhere = static_cast<const volatile uint8_t*>(m);
        fs_find_use_path(fs_find_mapped);
        fs_find_set_window(8192);
        // Touched once: a fault taken for a cut would let the search end.
        find_in(
            "C:\\F.BIN",
            [](void*, const uint8_t*, std::size_t) {
                static bool touched = false;
                if (touched) return false;
                touched = true;
                return *elsewhere == 1;
            },
            10 * static_cast<long>(find_block_size));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

// With no address room for a window the search reads on from where it
// stands, nothing lost: the K in the last block is found.
TEST_F(fs_mapped_test, a_window_that_cannot_be_mapped_leaves_the_search_to_the_reads)
{
    const long blocks = 800;  // 3.1 MiB: two windows, neither of which fits
    std::string data(static_cast<std::size_t>(blocks) * find_block_size, 'x');
    data[data.size() - 1] = 'K';
    put("F.BIN", data);
    const pid_t child = fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        struct rlimit room = {};
        room.rlim_cur = room.rlim_max = pages * 4096 + (256 << 10);
        fs_find_use_path(fs_find_mapped);
        if (setrlimit(RLIMIT_AS, &room) != 0) _exit(3);
        const find_outcome got = find_in("C:\\F.BIN", holds_k, blocks * static_cast<long>(find_block_size));
        _exit(got.found == (blocks - 1) * static_cast<long>(find_block_size) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the search did not find the K by its reads";
}

}  // namespace
