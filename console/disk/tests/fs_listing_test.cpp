// The host listing's own rules beside the plain ones they stand for: the
// threads a listing may start, the stamps of a kept day against the time
// zone's own answer, and the sort key of a name against the order of the
// names and their host spellings as strings.
#include <gtest/gtest.h>
#include "console/fs.h"
#include "console/fs_testing.h"
#include "dos_machine.h"
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(fs_listing_test, threads_follow_the_cpus_the_process_may_use)
{
    struct row {
        unsigned affinity;
        const char* cpu_max;
        unsigned cpus;
    };
    const row rows[] = {
        {15, "", 15},                   // no cgroup file
        {15, "max 100000\n", 15},       // no quota
        {15, "max\n", 15},
        {15, "200000 100000\n", 2},     // two CPUs' worth
        {15, "150000 100000\n", 2},     // a part of one counts as one
        {15, "50000 100000\n", 1},      // less than one: one
        {4, "800000 100000\n", 4},      // the mask is the smaller
        {1, "max 100000\n", 1},
        {0, "", 1},                     // never none
        {8, "garbage", 8},
        {8, "0 100000\n", 8},
        {8, "100000 0\n", 8},
        {8, "100000 100000 extra\n", 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.affinity) + " / " + r.cpu_max);
        EXPECT_EQ(fs_cpus_allowed(r.affinity, r.cpu_max), r.cpus);
    }
}

int tasks_seen = 0;

void count_tasks()
{
    tasks_seen = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++tasks_seen;
        closedir(d);
    }
}

// The threads running while a listing of a large directory is read: in a
// child held to one CPU, none beside its own.
TEST(fs_listing_test, one_cpu_lists_on_the_calling_thread_alone)
{
    dos_machine m("C");
    m.make_dir('C', "BIG");
    for (int i = 0; i < 5000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "BIG/F%04d.TXT", i);
        m.put('C', name, "");
    }
    machine_map(m, "C:\\");
    auto listed_in_child = [](bool one_cpu) {
        pid_t child = fork();
        if (child == 0) {
            if (one_cpu) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(static_cast<int>(sched_getcpu()), &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(200);
            }
            fs_test_listing_hook = count_tasks;
            find_record r;
            int found = 0;
            for (int rc = fs_find_first("C:\\BIG\\*.*", r, 0); rc == 0; rc = fs_find_next(r)) ++found;
            _exit(found == 5000 ? tasks_seen : 201);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(listed_in_child(true), 1);
    if (fs_cpus_of_process() > 1) {
        EXPECT_GT(listed_in_child(false), 1);
    }
}

struct zone_guard {
    std::string old;
    bool had;
    zone_guard() : had(std::getenv("TZ") != nullptr)
    {
        if (had) old = std::getenv("TZ");
    }
    ~zone_guard()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// Every second around each edge, walked up and down and jumping between
// edges with one cache, gives the plain conversion's words.
TEST(fs_listing_test, kept_days_give_the_stamps_of_the_time_zone)
{
    zone_guard guard;
    struct zone {
        const char* tz;
        std::vector<int64_t> edges;  // host seconds near which to look
    };
    // Besides these, every change of offset in 2021, found hour by hour.
    const zone zones[] = {
        {"UTC0", {315532800 /* 1980 begins */, 4354819200 /* 2108 begins */, 1600000000}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {315529200}},
        {"EST5EDT,M3.2.0,M11.1.0", {4354837200}},
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", {}},      // half an hour forward and back
        {"XST-3XDT,M3.5.0/1:30,M10.5.0/2:30", {}},     // changes inside an hour
        {"NPT-5:45", {1600000000, 1600003600, 1598465700 /* local midnight */}},  // a quarter-hour offset
    };
    for (const zone& z : zones) {
        SCOPED_TRACE(z.tz);
        setenv("TZ", z.tz, 1);
        tzset();
        std::vector<int64_t> edges = z.edges;
        long last_offset = 0;
        for (std::time_t t = 1609459200; t < 1640995200; t += 3600) {
            std::tm tm {};
            localtime_r(&t, &tm);
            if (t != 1609459200 && tm.tm_gmtoff != last_offset) edges.push_back(t);
            last_offset = tm.tm_gmtoff;
        }
        if (std::strcmp(z.tz, "UTC0") != 0 && std::strcmp(z.tz, "NPT-5:45") != 0) {
            EXPECT_GE(edges.size(), z.edges.size() + 2);
        }
        fs_stamp_cache cache;
        std::vector<int64_t> times;
        for (int64_t edge : edges) {
            for (int64_t d = -4000; d <= 4000; ++d) times.push_back(edge + d);
            for (int64_t d = 4000; d >= -4000; d -= 7) times.push_back(edge + d);
            for (int64_t d = -30; d <= 30; d += 3) times.insert(times.end(), 3, edge + d);  // seconds shared
        }
        for (int64_t t : times) {
            uint16_t time = 0, date = 0, plain_time = 0, plain_date = 0;
            fs_stamp_words_cached(cache, t, time, date);
            const struct timespec at {static_cast<std::time_t>(t), 0};
            fs_stamp_words(at, plain_time, plain_date);
            if (time != plain_time || date != plain_date) {
                ADD_FAILURE() << "at " << t << ": " << time << "/" << date << " instead of " << plain_time << "/"
                              << plain_date;
                break;
            }
        }
    }
}

// The old comparison: the upper-case DOS names as strings, then the host
// spellings as strings.
bool old_before(const std::string& a, const std::string& b)
{
    std::string da, db;
    fs_dos_name_of_host(a, da);
    fs_dos_name_of_host(b, db);
    const int by_name = std::strcmp(fs_upper_text(da).c_str(), fs_upper_text(db).c_str());
    if (by_name != 0) return by_name < 0;
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

bool key_before(const std::string& a, const std::string& b)
{
    char ka[12], kb[12];
    uint16_t oa = 0, ob = 0;
    fs_dos_key_of_host(a.c_str(), ka, oa);
    fs_dos_key_of_host(b.c_str(), kb, ob);
    const int by_key = std::memcmp(ka, kb, 12);
    if (by_key != 0) return by_key < 0;
    return oa < ob;
}

const char* const tricky_names[] = {
    "A", "a", "A!", "A.B", "a.b", "A.b", "AB", "AB.C", "ABC", "A-B", "A#", "A$.TXT", "A(1)", "A)", "A'",
    "ABCDEFGH", "ABCDEFGH.IJK", "abcdefgh.ijk", "AbCdEfGh.IjK", "aBcDeFgH.iJk", "ABCDEFG", "ABCDEFGH.I",
    "ÜBUNG", "übung", "Übung.exe", "ÜBUNG.EXE", "UBUNG", "éTé.TXT", "ÉTÉ.TXT", "Été.txt", "été.txt",
    "ΣIGMA", "σIGMA", "ΦI", "φi", "ÑANDU", "ñandu", "ÆBLE", "æble", "ÅR", "år", "ÇA", "ça", "ÖL", "öl",
    "ÄÄÄÄÄÄÄÄ.EXE", "ääääääää.exe", "ÄäÄäÄäÄä.ExE", "£.TXT", "\u00A0.TXT", "~1", "Z~", "Z", "z", "0", "9",
    "_", "@", "{", "}", "^X", "`Y",
};

// Every pair of the table, both ways: the key orders as the old rule
// does, and the key is the DOS name upper-cased as the old rule made it.
TEST(fs_listing_test, the_sort_key_orders_as_names_and_spellings_do)
{
    for (const char* name : tricky_names) {
        SCOPED_TRACE(name);
        std::string dos;
        char key[12];
        uint16_t order = 0;
        const bool visible = fs_dos_name_of_host(name, dos);
        ASSERT_EQ(fs_dos_key_of_host(name, key, order), visible);
        ASSERT_TRUE(visible);
        std::string shown = fs_upper_text(dos);
        shown.resize(12, '\0');
        EXPECT_EQ(std::string(key, 12), shown);
    }
    for (const char* a : tricky_names)
        for (const char* b : tricky_names) {
            SCOPED_TRACE(std::string(a) + " against " + b);
            EXPECT_EQ(key_before(a, b), old_before(a, b));
        }
    // The names no listing shows, the key refuses too.
    for (const char* name : {".", "..", "ABCDEFGHI", "A.BCDE", ".A", "A.", "A.B.C", "A B", "日本.TXT", "caf\xE9.com",
                             "ABCDEFGHIJKLM", "ÄÄÄÄÄÄÄÄÄ.EXE", "A*", "A?", "a+b"}) {
        SCOPED_TRACE(name);
        std::string dos;
        char key[12];
        uint16_t order = 0;
        EXPECT_FALSE(fs_dos_name_of_host(name, dos));
        EXPECT_FALSE(fs_dos_key_of_host(name, key, order));
    }
}

// Every ASCII byte (and one letter beyond) at every place of names of
// each length: the key sees a DOS name exactly where the whole
// conversion does, upper-cased as it does.
TEST(fs_listing_test, the_key_takes_every_byte_as_the_conversion_does)
{
    for (const char* base : {"ABCDEFGH.IJK", "abcdefgh.ijk", "AB.C", "ABCDEFGHI", "A.BC.", "X"}) {
        const std::string shape = base;
        for (std::size_t place = 0; place <= shape.size(); ++place)
            for (int b = 1; b <= 0x80; ++b) {
                // Each ASCII byte, and a small é of the code page in UTF-8.
                const std::string put = b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\xC3\xA9");
                std::string name = shape;
                name.replace(place, place < shape.size() ? 1 : 0, put);
                SCOPED_TRACE(name);
                std::string dos;
                char key[12];
                uint16_t order = 0;
                const bool visible = fs_dos_name_of_host(name, dos);
                ASSERT_EQ(fs_dos_key_of_host(name.c_str(), key, order), visible);
                if (!visible) continue;
                std::string shown = fs_upper_text(dos);
                shown.resize(12, '\0');
                ASSERT_EQ(std::string(key, 12), shown);
            }
    }
}

// Files of names (names[i] sizes[i] bytes long) on a drive C: list in the
// old rule's order, each DOS name once, as its smallest spelling's file
// (its size says which it is); in this process, whose crew sorts by runs
// merged, and in a child held to one CPU, whose one thread sorts the
// listing whole.
void expect_the_old_order(const std::vector<std::string>& names, const std::vector<std::size_t>& sizes)
{
    dos_machine m("C");
    for (std::size_t i = 0; i < names.size(); ++i) m.put('C', names[i], std::string(sizes[i], 'x'));
    machine_map(m, "C:\\");
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return old_before(names[a], names[b]); });
    std::string expected;
    std::string last;
    for (std::size_t i : order) {
        std::string dos;
        fs_dos_name_of_host(names[i], dos);
        const std::string shown = fs_upper_text(dos);
        if (shown == last) continue;
        last = shown;
        expected += shown + ":" + std::to_string(sizes[i]) + " ";
    }
    auto listed = [] {
        std::string all;
        find_record r;
        for (int rc = fs_find_first("C:\\*.*", r, 0xFFFF); rc == 0; rc = fs_find_next(r))
            all += std::string(r.name) + ":" + std::to_string(r.size) + " ";
        return all;
    };
    // The child first, so that it reads the directory itself.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(sched_getcpu()), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(200);
        _exit(listed() == expected ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held to one CPU, status " << status;
    EXPECT_EQ(listed(), expected);
}

// The same names in a directory list in the old rule's order, each name
// once, as the smallest of its spellings (its size says which it is).
TEST(fs_listing_test, a_listing_of_tricky_names_keeps_the_old_order)
{
    const std::vector<std::string> names(std::begin(tricky_names), std::end(tricky_names));
    std::vector<std::size_t> sizes(names.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = i;
    expect_the_old_order(names, sizes);
}

// Enough names for many slices, runs merged over several levels and a
// last merge cut in pieces; case variants of one name lie far apart in
// the directory. Each name shows once, as its smallest spelling's file.
TEST(fs_listing_test, a_large_listing_with_case_variants_keeps_the_old_order)
{
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    // Each spelling: its first letter, then its extension.
    const char* const forms[][3][2] = {
        {{"q", ".txt"}}, {{"q", ".txt"}, {"Q", ".TXT"}}, {{"Q", ".tXt"}, {"q", ".TXT"}, {"q", ".txt"}}};
    for (int j = 11999; j >= 0; --j) {
        for (std::size_t v = 0; v < 3 && forms[j % 3][v][0]; ++v) {
            char number[8];
            std::snprintf(number, sizeof number, "%05d", j);
            names.push_back(forms[j % 3][v][0] + std::string(number) + forms[j % 3][v][1]);
            sizes.push_back(v);
        }
    }
    expect_the_old_order(names, sizes);
}

// Names drawn at random from a small alphabet of letters, digits, marks
// and code page letters, of every length an 8.3 name has from three on:
// places that take a few values or many, one that every name shares
// between them, with and without an extension, and case variants of one
// another.
TEST(fs_listing_test, random_names_keep_the_old_order)
{
    const std::vector<std::string> letters = {"A", "b", "Z", "q", "0", "7", "_", "~", "$", "é", "É", "ü", "Σ"};
    std::mt19937 random(20261226);
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; names.size() < 3000 && i < 100000; ++i) {
        std::string name;
        const std::size_t base = 3 + random() % 6;
        for (std::size_t k = 0; k < base; ++k) name += k == 2 ? "_" : letters[random() % (k < 2 ? 3 : letters.size())];
        if (random() % 3 != 0) {
            name += ".";
            const std::size_t ext = 1 + random() % 3;
            for (std::size_t k = 0; k < ext; ++k) name += letters[random() % letters.size()];
        }
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
        sizes.push_back(names.size() % 7);
    }
    expect_the_old_order(names, sizes);
}

}  // namespace
