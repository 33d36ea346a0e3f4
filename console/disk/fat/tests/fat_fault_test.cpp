// Damaged images and interrupted writes: every corruption is refused with
// fat_err_bad_image and nothing written; a process killed at any write of
// a rewrite leaves at worst lost clusters and the old or the new content,
// and so does a read the host refuses at any point.
#include "fat/fat_testing.h"
#include "fat_test_util.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

// A 1.44 MB FAT12 layout: FATs at sectors 1 and 10, root at 19, data at 33.
constexpr std::size_t fat1 = 512, fat2 = 10 * 512, root = 19 * 512, data = 33 * 512;

void put16(std::string& s, std::size_t at, unsigned x)
{
    s[at] = static_cast<char>(x);
    s[at + 1] = static_cast<char>(x >> 8);
}
unsigned get16(const std::string& s, std::size_t at) { return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8; }

void set_fat12(std::string& s, unsigned c, unsigned x)
{
    for (std::size_t base : {fat1, fat2}) {
        std::size_t at = base + c * 3 / 2;
        unsigned w = get16(s, at);
        w = c & 1 ? (w & 0x000F) | x << 4 : (w & 0xF000) | x;
        put16(s, at, w);
    }
}

// Root entries: 0 A.TXT (6 clusters from 2), 1 B.TXT (1 cluster), 2 SUB holding DEEP.
std::size_t entry(unsigned i) { return root + 32 * i; }
std::size_t cluster_at(unsigned c) { return data + (c - 2) * 512; }
// Where SUB's entry DEEP (its third) is, and DEEP's own cluster.
std::size_t deep_entry(const std::string& s) { return cluster_at(get16(s, entry(2) + 26)) + 64; }
unsigned deep_cluster(const std::string& s) { return get16(s, deep_entry(s) + 26); }

// DEEP's entry in SUB turned into a file of 10 bytes starting at start:
// the same start as, or a start inside, a file of another directory.
void deep_as_file(std::string& s, unsigned start)
{
    std::size_t at = deep_entry(s);
    s[at + 11] = 0x20;
    put16(s, at + 26, start);
    put16(s, at + 28, 10);
    put16(s, at + 30, 0);
}

struct corruption {
    const char* label;
    void (*damage)(std::string& image);
    const char* victim;  // opened or listed after mounting; null: the mount itself fails
};

const corruption corruptions[] = {
    {"sector_size", [](std::string& s) { put16(s, 11, 300); }, nullptr},
    {"cluster_size", [](std::string& s) { s[13] = 3; }, nullptr},
    {"no_reserved", [](std::string& s) { put16(s, 14, 0); }, nullptr},
    {"no_fats", [](std::string& s) { s[16] = 0; }, nullptr},
    {"fat_too_small", [](std::string& s) { put16(s, 22, 1); }, nullptr},
    {"no_root_entries", [](std::string& s) { put16(s, 17, 0); }, nullptr},
    {"no_signature", [](std::string& s) { s[510] = 0; }, nullptr},
    {"truncated", [](std::string& s) { s.resize(100 * 1024); }, nullptr},
    {"chain_loop", [](std::string& s) { set_fat12(s, 5, 2); }, "A.TXT"},
    {"cluster_out_of_range", [](std::string& s) { set_fat12(s, 3, 0xF00); }, "A.TXT"},
    {"chain_into_free", [](std::string& s) { set_fat12(s, 4, 0); }, "A.TXT"},
    {"start_out_of_range", [](std::string& s) { put16(s, entry(1) + 26, 4000); }, "B.TXT"},
    {"size_beyond_chain", [](std::string& s) { put16(s, entry(1) + 28, 600); }, "B.TXT"},
    {"start_inside_other_chain", [](std::string& s) { put16(s, entry(1) + 26, 4); }, "B.TXT"},
    {"start_shared", [](std::string& s) { put16(s, entry(1) + 26, 2); put16(s, entry(1) + 28, 10); }, "B.TXT"},
    {"directory_loop", [](std::string& s) { unsigned sub = get16(s, entry(2) + 26); put16(s, cluster_at(sub) + 64 + 26, sub); }, "SUB"},
    {"directory_chain_loop", [](std::string& s) { unsigned sub = get16(s, entry(2) + 26); set_fat12(s, sub, sub); }, "SUB"},
    {"dot_not_itself", [](std::string& s) { unsigned sub = get16(s, entry(2) + 26); put16(s, cluster_at(sub) + 26, 2); }, "SUB"},
    // Writers: a chain that another entry anywhere in the volume starts in
    // or runs through is not the file's to change or free.
    {"start_shared_across_directories", [](std::string& s) { deep_as_file(s, 2); }, "A.TXT"},
    {"start_inside_chain_across_directories", [](std::string& s) { deep_as_file(s, 5); }, "A.TXT"},
    {"chain_runs_into_other", [](std::string& s) { set_fat12(s, 8, 3); put16(s, entry(1) + 28, 1000); }, "A.TXT"},
    {"chain_run_into_by_other", [](std::string& s) { set_fat12(s, 8, 3); put16(s, entry(1) + 28, 1000); }, "B.TXT"},
    // DEEP holding a directory that is SUB again, with DEEP's ".." naming
    // the root so that no listing on its own can tell: the walk of the tree
    // finds SUB twice.
    {"directory_loop_below", [](std::string& s) {
        std::size_t d = cluster_at(deep_cluster(s));
        put16(s, d + 32 + 26, 0);
        s.replace(d + 64, 11, "LOOP       ");
        s[d + 64 + 11] = 0x10;
        put16(s, d + 64 + 26, get16(s, entry(2) + 26));
    }, "A.TXT"},
};

class corruption_test : public ::testing::TestWithParam<corruption> {};

TEST_P(corruption_test, refused_with_nothing_written)
{
    temp_dir tmp;
    std::string img = tmp.file("bad.img");
    make_image(img, {}, 1440);
    put_file(img, "A.TXT", pattern(3000, 1));
    put_file(img, "B.TXT", "b");
    ASSERT_EQ(run_tool({"mmd", "-i", img, "::SUB", "::SUB/DEEP"}).status, 0);
    std::string s = read_file_bytes(img);
    ASSERT_EQ(get16(s, entry(1) + 26), 8u);  // the layout the damage assumes
    GetParam().damage(s);
    write_file_bytes(img, s);
    {
        mounted m(img, true);
        if (!GetParam().victim) {
            EXPECT_EQ(m.error, fat_err_bad_image);
        } else {
            ASSERT_EQ(m.error, fat_ok);
            fat_dirent e {};
            ASSERT_EQ(fat_find(*m.v, 0, GetParam().victim, e), fat_ok);
            opened o;
            int error = fat_ok;
            if (e.attrib & 0x10) list_all(*m.v, e.cluster, &error);
            else error = fat_open(*m.v, e, fat_rewrite, o.f);
            EXPECT_EQ(error, fat_err_bad_image) << fat_error_text(error);
        }
    }
    EXPECT_TRUE(read_file_bytes(img) == s);
}

INSTANTIATE_TEST_SUITE_P(fat, corruption_test, ::testing::ValuesIn(corruptions),
    [](const ::testing::TestParamInfo<corruption>& p) { return std::string(p.param.label); });

// The child's count of writes and syncs; it dies at the one numbered kill_at.
unsigned long kill_at = 0, seen = 0;
void kill_here(unsigned long)
{
    if (++seen == kill_at) ::raise(SIGKILL);
}

struct interruption {
    const char* label;
    std::vector<std::string> mkfs;
    int kib;
    bool create;  // a new file rather than a rewrite of OLD.TXT
};

const interruption interruptions[] = {
    {"rewrite_fat12", {}, 1440, false},
    {"new_file_fat12", {}, 1440, true},
    {"rewrite_fat32", {"-F", "32"}, 40000, false},
};

class interruption_test : public ::testing::TestWithParam<interruption> {};

// Runs the write in a child that is killed at write number n; true when it
// ran to the end instead.
bool run_child(const std::string& img, bool create, const std::string& content, unsigned long n)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        kill_at = n;
        fat_test_write_hook = kill_here;
        fat_volume* v = nullptr;
        fat_file* f = nullptr;
        fat_dirent e {};
        if (fat_mount(img.c_str(), 0, true, v) != fat_ok) ::_exit(2);
        int r = create ? fat_create(*v, 0, "NEW.TXT", f) : fat_find(*v, 0, "OLD.TXT", e);
        if (r == fat_ok && !create) r = fat_open(*v, e, fat_rewrite, f);
        for (std::size_t at = 0; r == fat_ok && at < content.size(); at += 1500)
            r = fat_pwrite(*f, static_cast<uint32_t>(at), content.data() + at, std::min<std::size_t>(1500, content.size() - at));
        if (r == fat_ok) r = fat_commit(*f);
        fat_close(f);
        if (fat_unmount(v) != fat_ok || r != fat_ok) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n;
    return true;
}

TEST_P(interruption_test, every_write_point_leaves_old_or_new)
{
    const interruption& c = GetParam();
    temp_dir tmp;
    std::string base = tmp.file("base.img"), img = tmp.file("kill.img");
    make_image(base, c.mkfs, c.kib);
    std::string old = pattern(5000, 4), fresh = pattern(9000, 5);
    put_file(base, "OLD.TXT", old);
    const std::string name = c.create ? "NEW.TXT" : "OLD.TXT";
    bool finished = false;
    for (unsigned long n = 1; !finished && n < 200; ++n) {
        std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
        finished = run_child(img, c.create, fresh, n);
        std::string out;
        EXPECT_TRUE(fsck_at_most_lost(img, &out)) << "killed at write " << n << "\n" << out;
        std::string now = type_file(img, name);
        bool whole = now == fresh || (c.create ? list_dir(img).find("NEW") == std::string::npos : now == old);
        EXPECT_TRUE(whole) << "killed at write " << n << ": " << now.size() << " bytes";
        if (finished) {
            EXPECT_TRUE(fsck_clean(img, &out)) << out;
            EXPECT_TRUE(now == fresh);
        }
    }
    EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(fat, interruption_test, ::testing::ValuesIn(interruptions),
    [](const ::testing::TestParamInfo<interruption>& p) { return std::string(p.param.label); });

// A read the host refuses, at every read of a session that rewrites a
// file and makes a new one: the call that meets it says fat_err_io, and the
// image holds the old or the new state of each file, at worst lost clusters.
unsigned long fail_at = 0, reads = 0;
bool fail_here(unsigned long)
{
    return ++reads == fail_at;
}

int session(const std::string& img, const std::string& content)
{
    fat_volume* v = nullptr;
    if (int e = fat_mount(img.c_str(), 0, true, v)) return e;
    fat_dirent e {};
    fat_file *old = nullptr, *fresh = nullptr;
    int r = fat_find(*v, 0, "OLD.TXT", e);
    if (r == fat_ok) r = fat_open(*v, e, fat_rewrite, old);
    if (r == fat_ok) r = fat_pwrite(*old, 0, content.data(), content.size());
    if (r == fat_ok) r = fat_commit(*old);
    if (r == fat_ok) r = fat_create(*v, 0, "NEW.TXT", fresh);
    if (r == fat_ok) r = fat_pwrite(*fresh, 0, content.data(), content.size());
    if (r == fat_ok) r = fat_commit(*fresh);
    std::size_t got = 0;
    char c = 0;
    if (r == fat_ok) r = fat_pread(*old, 100, &c, 1, got);
    fat_close(old);
    fat_close(fresh);
    int u = fat_unmount(v);
    return r ? r : u;
}

TEST(fat_fault, refused_read_at_every_point_is_an_io_error)
{
    for (const char* type : {"12", "32"}) {
        temp_dir tmp;
        std::string base = tmp.file("base.img"), img = tmp.file("read.img");
        make_image(base, {"-F", type}, std::string(type) == "12" ? 1440 : 40000);
        std::string old = pattern(5000, 4), fresh = pattern(9000, 5);
        put_file(base, "OLD.TXT", old);
        bool finished = false;
        for (unsigned long n = 1; !finished && n < 400; ++n) {
            std::filesystem::copy_file(base, img, std::filesystem::copy_options::overwrite_existing);
            fail_at = n;
            reads = 0;
            fat_test_read_hook = fail_here;
            int r = session(img, fresh);
            fat_test_read_hook = nullptr;
            finished = reads < n;
            EXPECT_EQ(r, finished ? fat_ok : fat_err_io) << "FAT" << type << " read " << n << ": " << fat_error_text(r);
            std::string out;
            EXPECT_TRUE(fsck_at_most_lost(img, &out)) << "FAT" << type << " read " << n << "\n" << out;
            std::string now_old = type_file(img, "OLD.TXT"), now_new = type_file(img, "NEW.TXT");
            EXPECT_TRUE(now_old == old || now_old == fresh) << "read " << n;
            EXPECT_TRUE(now_new == fresh || list_dir(img).find("NEW") == std::string::npos) << "read " << n;
            if (finished) {
                EXPECT_TRUE(fsck_clean(img, &out)) << out;
                EXPECT_TRUE(now_old == fresh && now_new == fresh);
            }
        }
        EXPECT_TRUE(finished) << "FAT" << type;
    }
}

// Only a regular file is an image: a FIFO (which would keep a reader
// waiting for a writer), a character device or a directory is refused at
// once, read-only or not, and nothing is written to it.
TEST(fat_fault, non_files_refused_at_mount)
{
    temp_dir tmp;
    std::string fifo = tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero"), tmp.path}) {
        for (bool writable : {false, true}) {
            fat_volume* v = nullptr;
            EXPECT_EQ(fat_mount(path.c_str(), 0, writable, v), fat_err_bad_image) << path << " " << writable;
            EXPECT_EQ(v, nullptr);
        }
    }
}

}  // namespace
