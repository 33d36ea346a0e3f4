// Faults against the real tessaline in tmux: full disks, small disks out
// of blocks or inodes, read-only and vanishing targets, links out of the
// drive and inside it, drives and directories that cannot be reached, PATH
// and file sizes at their limits, signals, resizes and no terminal. Every
// run must end as the program's manual says, keep whole what was whole,
// leave no cut file or stray name behind, and give the terminal back as it
// found it.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault_fixture.h"

namespace {

const std::string missing = "(missing)";  // dos_machine::bytes of a name that is not there
const std::string old_program(10000, 'O');
const std::string new_program(20000, 'N');

void start_tessaline(tmux_session& fs, const dos_machine& fm, const std::string& path)
{
    fs.start(tmux_run({TESSALINE_BIN, "-c"}, fm.env(path), fm.root('A')));
}

// Bytes as a failure message shows them: short ones whole, long ones by
// their size and first byte.
std::string shown(const std::string& bytes)
{
    if (bytes.size() <= 24) return "\"" + bytes + "\"";
    return std::to_string(bytes.size()) + " bytes starting with '" + bytes.substr(0, 1) + "'";
}

void expect_one_of(const dos_machine& fm, char drive, const std::string& rel, const std::vector<std::string>& allowed)
{
    const std::string got = fm.bytes(drive, rel);
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), got) != allowed.end()) << rel << " holds " << shown(got);
}

// Owner, group, mode, link count and where a link points: what a rewrite
// must not change.
std::string identity(const entry_status& e)
{
    if (!e.exists) return missing;
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o, %u names", e.uid, e.gid, e.mode, e.links);
    return e.is_link ? std::string(text) + ", a link to " + e.link_target : std::string(text);
}

// The names on a drive after a run that were not there before, other than
// those a run may make: what a run must never leave behind.
std::vector<std::string> litter(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                const std::vector<std::string>& may_make)
{
    std::vector<std::string> out;
    for (const std::string& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end() &&
            std::find(may_make.begin(), may_make.end(), name) == may_make.end())
            out.push_back(name);
    return out;
}

std::vector<std::string> products_in(const std::string& dir)
{
    return {dir + "/pellimor.exe", dir + "/pellimor.sus", dir + "/quorix.exe"};
}

// A small disk for drive C: plenty of room for the stock, taken down with
// dos_machine::fill to what a test leaves free.
constexpr std::size_t small_disk_bytes = 256 * 1024;
constexpr std::size_t small_disk_inodes = 64;

// The stock machine with C: on a small disk of its own and a product
// file of 20,000 bytes; false when the disk cannot be mounted (not root).
bool stock_on_a_small_disk(dos_machine& fm)
{
    if (!fm.small_disk('C', small_disk_bytes, small_disk_inodes)) return false;
    stock_installer(fm);
    fm.put('A', "pellimor.exe", new_program);
    return true;
}

constexpr std::size_t block = 4096;
constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// PATH is C:\UTIL alone, so the run asks nothing until " Press a Key".
class installer_faults : public fault_fixture {
protected:
    void SetUp() override
    {
        stock_installer(m);
        path = "C:\\UTIL";
    }

    void start(int cols = 80, int rows = 25)
    {
        s.start(tmux_run({TESSALINE_BIN, "-c"}, m.env(path), m.root('A'), cols, rows));
    }

    void start_on_a_disk_full_at_4096()
    {
        s.start(tmux_run(on_a_disk_full_at_4096({TESSALINE_BIN, "-c"}), m.env(path), m.root('A')));
    }

    // Ends a run at " Press a Key" and checks the end.
    void finish()
    {
        expect_screen(" Press a Key");
        s.send_keys({"Enter"});
        expect_end(0);
    }

    std::string path;
};

// Destinations that are the full device, made on the drive itself: a
// link to the host's /dev/full would lead out of the drive.
TEST_F(installer_faults, destinations_on_a_full_disk_are_reported_and_the_rest_is_written)
{
    if (!m.make_device('C', "UTIL/pellimor.exe", "/dev/full") || !m.make_device('C', "UTIL/quorix.exe", "/dev/full"))
        GTEST_SKIP() << device_skip;
    start();
    expect_screen(" Pellimor.exe");
    expect_screen(" Quorix.exe");
    expect_screen(" Problem with files");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.sus"), sus_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
    EXPECT_EQ(m.bytes('A', "pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, batch_file_on_a_full_disk_is_reported_and_the_files_are_copied)
{
    m.remove('C', "UTIL/autoexec.bat");
    if (!m.make_device('C', "UTIL/autoexec.bat", "/dev/full")) GTEST_SKIP() << device_skip;
    start();
    expect_screen(" File Write Problem");
    expect_screen(" Problem with files");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.sus"), sus_bytes);
    EXPECT_EQ(m.bytes('C', "UTIL/quorix.exe"), tool_bytes);
}

// What a full disk must not do to files that were whole: the batch file
// ends with its old bytes or with the whole new line, and a program that
// was to be replaced is either the old one or the whole new one.
TEST_F(installer_faults, full_disk_leaves_no_half_written_file)
{
    const std::string old_batch(4094, 'b');
    m.put('A', "pellimor.exe", new_program);
    m.put('C', "UTIL/autoexec.bat", old_batch);
    m.put('C', "UTIL/pellimor.exe", old_program);
    start_on_a_disk_full_at_4096();
    expect_screen(" File Write Problem");
    expect_screen(" Problem with files");
    finish();
    std::string batch = m.bytes('C', "UTIL/autoexec.bat");
    EXPECT_TRUE(batch == old_batch || batch == old_batch + "pellimor\r\n")
        << "the batch file ends in \"" << batch.substr(old_batch.size()) << "\"";
    std::string program = m.bytes('C', "UTIL/pellimor.exe");
    EXPECT_TRUE(program == old_program || program == new_program)
        << "pellimor.exe holds " << program.size() << " bytes starting with " << program.substr(0, 1);
}

// Read-only by the owner's write bit, refused although the tests run as root.
TEST_F(installer_faults, read_only_destination_ends_the_run_and_stays_as_it_was)
{
    m.put('C', "UTIL/pellimor.exe", "old program");
    m.make_read_only('C', "UTIL/pellimor.exe");
    start();
    expect_screen(" Trouble opening file ");
    expect_screen("Program aborted");
    s.send_keys({"Enter"});
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), "old program");
    EXPECT_FALSE(m.exists('C', "UTIL/quorix.exe"));
}

TEST_F(installer_faults, read_only_batch_file_is_reported_and_stays_as_it_was)
{
    m.make_read_only('C', "UTIL/autoexec.bat");
    start();
    expect_screen(" File Open Problem");
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

// Install directories that cannot take the files: each is entry 1 of PATH
// and chosen by number; the run must end on " Trouble opening file ".
TEST_F(installer_faults, install_directories_that_cannot_be_reached)
{
    struct row {
        const char* name;
        const char* entry;
        std::function<void(dos_machine&)> prepare;
        std::function<void(dos_machine&)> after_choice;  // between the number and Enter
    };
    const std::vector<row> rows = {
        {"removed after the choice", "C:\\DOS", nullptr, [](dos_machine& fm) { fm.remove('C', "DOS"); }},
        {"drive letter with no directory", "Q:\\DOS", nullptr, nullptr},
        {"directory that cannot be read (a link loop)", "C:\\LOOP",
         [](dos_machine& fm) { fm.link('C', "LOOP", fm.root('C') + "/LOOP"); }, nullptr},
        {"a file where the directory should be", "C:\\UTIL\\AUTOEXEC.BAT", nullptr, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        stock_installer(fm);
        if (r.prepare) r.prepare(fm);
        tmux_session fs;
        fs.start(tmux_run({TESSALINE_BIN, "-c"}, fm.env(std::string("C:\\UTIL;") + r.entry), fm.root('A')));
        EXPECT_TRUE(fs.wait_for_text("Enter Directory Number - "));
        fs.send_text("1");
        if (r.after_choice) r.after_choice(fm);
        fs.send_keys({"Enter"});
        EXPECT_TRUE(fs.wait_for_text(" Trouble opening file "));
        fs.send_keys({"Enter"});
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
        EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
    }
}

TEST_F(installer_faults, path_of_45_entries_lists_40_and_installs_into_the_last_listed)
{
    path.clear();
    for (int i = 0; i < 45; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", i);
        m.make_dir('C', name);
        path += std::string(i ? ";" : "") + "C:\\" + name;
    }
    m.put('C', "D44/autoexec.bat", batch_bytes);
    start();
    expect_screen("39 C:\\D39");
    EXPECT_EQ(s.screen().find("40 C:\\D40"), std::string::npos) << s.screen();
    expect_screen("Enter Directory Number - ");
    s.send_text("40");
    s.send_keys({"Enter"});
    expect_screen(" Not an acceptable answer");
    s.send_text("39");
    s.send_keys({"Enter"});
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "D39/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', "D39/quorix.exe"), tool_bytes);
}

TEST_F(installer_faults, path_entries_of_68_and_69_characters)
{
    std::string dir68 = m.make_long_dir('C', 68);
    std::string dir69 = m.make_long_dir('C', 69);
    ASSERT_EQ(dir68.size(), 68u);
    ASSERT_EQ(dir69.size(), 69u);
    path = "C:\\UTIL;" + dir69 + ";" + dir68;
    start();
    expect_screen("Enter Directory Number - ");
    s.send_text("1");
    s.send_keys({"Enter"});
    expect_screen(" Directory name too long");
    s.send_text("2");
    s.send_keys({"Enter"});
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', m.host_rel(dir68) + "/pellimor.exe"), exe_bytes);
    EXPECT_EQ(m.bytes('C', m.host_rel(dir68) + "/quorix.exe"), tool_bytes);
    EXPECT_FALSE(m.exists('C', m.host_rel(dir69) + "/pellimor.exe"));
}

TEST_F(installer_faults, product_files_of_the_limit_sizes)
{
    struct row {
        std::size_t size;
        bool installs;
    };
    for (row r : {row{0, false}, row{65535, true}, row{65536, false}}) {
        SCOPED_TRACE(r.size);
        dos_machine fm;
        stock_installer(fm);
        std::string big(r.size, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
        fm.put('A', "pellimor.exe", big);
        tmux_session fs;
        fs.start(tmux_run({TESSALINE_BIN, "-c"}, fm.env("C:\\UTIL"), fm.root('A')));
        const char* expected = r.installs ? " Press a Key" : " Trouble reading file ";
        EXPECT_TRUE(fs.wait_for_text(expected));
        fs.send_keys({"Enter"});
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_EQ(fs.terminal_damage(), "");
        if (r.installs) {
            EXPECT_EQ(fm.bytes('C', "UTIL/pellimor.exe"), big);
        } else {
            EXPECT_FALSE(fm.exists('C', "UTIL/pellimor.exe"));
            EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
        }
    }
}

// A file whose length says more than a read gives, as one that shrinks
// while it is read: a sysfs file has a length of 4096 and holds a line.
// It is mounted onto the drive, since a link to it would leave the drive.
TEST_F(installer_faults, product_file_that_reads_short)
{
    const std::string sysfs = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(sysfs.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no sysfs file of 4096 bytes here";
    m.remove('A', "quorix.exe");
    if (!m.bind_file('A', "quorix.exe", sysfs)) GTEST_SKIP() << bind_skip;
    start();
    expect_screen(" Trouble reading file ");
    s.send_keys({"Enter"});
    expect_end(0);
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

TEST_F(installer_faults, resize_during_the_prompt_keeps_the_answer_going)
{
    path = "C:\\UTIL;C:\\DOS";
    start();
    expect_screen("Enter Directory Number - ");
    s.resize(70, 20);
    expect_screen("80x25");
    s.resize(80, 25);
    expect_screen("Enter Directory Number - ");
    expect_screen(" 1 C:\\DOS");
    s.send_text("1");
    s.send_keys({"Enter"});
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "DOS/pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, terminal_smaller_than_80x25_waits_until_it_is_enlarged)
{
    start(60, 20);
    expect_screen("80x25");
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
    s.resize(80, 25);
    expect_screen("Pellimor installed");
    finish();
    EXPECT_EQ(m.bytes('C', "UTIL/pellimor.exe"), exe_bytes);
}

TEST_F(installer_faults, no_terminal_ends_at_once_and_changes_nothing)
{
    tmux_options o = tmux_run({TESSALINE_BIN, "-c"}, m.env(path), m.root('A'));
    o.with_terminal = false;
    s.start(o);
    ASSERT_TRUE(s.wait_exit());
    EXPECT_EQ(s.exit_status(), 2);
    EXPECT_NE(s.screen(), "");
    EXPECT_EQ(s.terminal_damage(), "");
    EXPECT_EQ(m.bytes('C', "UTIL/autoexec.bat"), batch_bytes);
    EXPECT_FALSE(m.exists('C', "UTIL/pellimor.exe"));
}

// Links on drive C: one that leaves the drive is not there for the
// program, so the file behind it is neither read nor written (its bytes and
// time stay), and its name cannot be taken for a new file either; one that
// stays inside reaches its target as any name does. Either way the link
// stays a link to the same place.
TEST_F(installer_faults, links_out_of_the_drive_are_not_there_and_links_inside_work)
{
    struct row {
        const char* name;
        const char* link;       // on C:, in C:\UTIL
        char target_drive;      // dos_machine::outside, or C: for a target inside
        const char* target;     // the file the link points at
        std::string old_bytes;  // the target's, before the run
        std::string new_bytes;  // after it; old_bytes when it must not be written at all
        bool asks_boot_drive;   // answered with C
        std::vector<const char*> reports;  // on the screen in this order, then a key ends the run
        std::vector<std::pair<std::string, std::string>> files;  // other files on C: afterwards
    };
    const char outside = dos_machine::outside;
    const std::string old_batch = "echo off\r\n\x1a";
    const std::vector<row> rows = {
        {"batch file linked out of the drive: the boot drive is asked for", "UTIL/autoexec.bat", outside,
         "autoexec.bat", old_batch, old_batch, true, {"Pellimor installed"},
         {{"autoexec.bat", "date\r\npellimor\r\n"}, {"UTIL/pellimor.exe", exe_bytes}}},
        {"batch file linked inside the drive", "UTIL/autoexec.bat", 'C', "DOS/boot.bat", old_batch,
         "echo off\r\n pellimor\r\n", false, {"Pellimor installed"},
         {{"autoexec.bat", missing}, {"UTIL/pellimor.exe", exe_bytes}}},
        {"program linked out of the drive: its name cannot be created", "UTIL/pellimor.exe", outside,
         "pellimor.exe", "old program", "old program", false, {" Trouble opening file ", "Program aborted"},
         {{"UTIL/autoexec.bat", batch_bytes + "pellimor\r\n"},
          {"UTIL/pellimor.sus", missing},
          {"UTIL/quorix.exe", missing}}},
        {"last file linked out of the drive: the files before it are written", "UTIL/quorix.exe", outside,
         "quorix.exe", "MZ old quorix", "MZ old quorix", false, {" Trouble opening file ", "Program aborted"},
         {{"UTIL/pellimor.exe", exe_bytes}, {"UTIL/pellimor.sus", sus_bytes}}},
        {"program linked inside the drive", "UTIL/pellimor.exe", 'C', "DOS/real.exe", "old program", exe_bytes, false,
         {"Pellimor installed"}, {{"UTIL/quorix.exe", tool_bytes}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        stock_installer(fm);
        fm.remove('C', r.link);
        fm.put(r.target_drive, r.target, r.old_bytes);
        const std::string target_text =
            r.target_drive == 'C' ? std::string("../") + r.target : fm.root(r.target_drive) + "/" + r.target;
        fm.link('C', r.link, target_text);
        const entry_status target_before = fm.status(r.target_drive, r.target);

        tmux_session fs;
        start_tessaline(fs, fm, "C:\\UTIL");
        if (r.asks_boot_drive) {
            expect_screen_of(fs, "Enter the Boot Drive (A or C) - ");
            fs.send_text("C");
        }
        for (const char* report : r.reports) expect_screen_of(fs, report);
        fs.send_keys({"Enter"});
        expect_end_of(fs, 0);

        EXPECT_EQ(fm.bytes(r.target_drive, r.target), r.new_bytes);
        if (r.new_bytes == r.old_bytes) {
            const entry_status target_after = fm.status(r.target_drive, r.target);
            EXPECT_TRUE(target_after.mtime.tv_sec == target_before.mtime.tv_sec &&
                        target_after.mtime.tv_nsec == target_before.mtime.tv_nsec)
                << "the target was written to";
        }
        const entry_status link = fm.status('C', r.link);
        EXPECT_TRUE(link.is_link && link.link_target == target_text) << identity(link);
        for (const auto& [rel, bytes] : r.files) EXPECT_EQ(fm.bytes('C', rel), bytes) << rel;
    }
}

// A rewrite that does not fit on the disk keeps the old file exactly as it
// was under every name that reaches it: its bytes, owner, mode and link
// count, a link still a link, and nothing new beside it (a dot name among
// them). With room, every name reaches the new bytes and the names stay as
// they were: the hard-linked file is rewritten in place, the linked one
// through its link. The old data file and an old quorix.exe stand in the
// directory already, so that the run goes on to its end on every disk.
TEST_F(installer_faults, a_rewrite_that_does_not_fit_keeps_the_old_file)
{
    struct row {
        const char* name;
        void (*names)(const dos_machine&);  // gives the old program its names
        std::vector<std::string> old_names;   // every name that reads the old program
        std::size_t bytes_left;
        std::size_t inodes_left;
        bool fits;
    };
    auto one_name = [](const dos_machine& fm) { fm.put('C', "UTIL/pellimor.exe", old_program); };
    auto hard_linked = [](const dos_machine& fm) {
        fm.put('C', "UTIL/pellimor.exe", old_program);
        fm.hard_link('C', "DOS/keep.exe", "UTIL/pellimor.exe");
    };
    auto linked = [](const dos_machine& fm) {
        fm.put('C', "DOS/real.exe", old_program);
        fm.link('C', "UTIL/pellimor.exe", "../DOS/real.exe");
    };
    const std::vector<std::string> one = {"UTIL/pellimor.exe"};
    const std::vector<std::string> two_hard = {"UTIL/pellimor.exe", "DOS/keep.exe"};
    const std::vector<std::string> via_link = {"UTIL/pellimor.exe", "DOS/real.exe"};
    const std::vector<row> rows = {
        {"one name, a block free", one_name, one, block, no_limit, false},
        {"a second hard link in C:\\DOS, a block free", hard_linked, two_hard, block, no_limit, false},
        {"a link inside the drive, a block free", linked, via_link, block, no_limit, false},
        {"no free inode, a block free", one_name, one, block, 0, false},
        {"no free inode, no block free", one_name, one, 0, 0, false},
        {"one name, room", one_name, one, no_limit, no_limit, true},
        {"a second hard link in C:\\DOS, room", hard_linked, two_hard, no_limit, no_limit, true},
        {"a link inside the drive, room", linked, via_link, no_limit, no_limit, true},
    };
    const std::string old_tool = "MZ old quorix";
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        if (!stock_on_a_small_disk(fm)) GTEST_SKIP() << small_disk_skip;
        fm.put('C', "UTIL/pellimor.sus", "old settings");
        fm.put('C', "UTIL/quorix.exe", old_tool);
        r.names(fm);
        fm.fill('C', "filler", r.bytes_left, r.inodes_left);
        std::vector<std::string> identities;
        for (const std::string& name : r.old_names) identities.push_back(identity(fm.status('C', name)));
        const std::vector<std::string> before = fm.names('C');

        tmux_session fs;
        start_tessaline(fs, fm, "C:\\UTIL");
        if (!r.fits) expect_screen_of(fs, " Pellimor.exe");
        expect_screen_of(fs, r.fits ? "Pellimor installed" : " Problem with files");
        expect_screen_of(fs, " Press a Key");
        fs.send_keys({"Enter"});
        expect_end_of(fs, 0);

        for (std::size_t i = 0; i < r.old_names.size(); ++i) {
            const std::string& name = r.old_names[i];
            EXPECT_EQ(shown(fm.bytes('C', name)), shown(r.fits ? new_program : old_program)) << name;
            EXPECT_EQ(identity(fm.status('C', name)), identities[i]) << name;
        }
        EXPECT_EQ(litter(before, fm.names('C'), {}), std::vector<std::string>{});
        EXPECT_EQ(fm.bytes('C', "UTIL/pellimor.sus"), "old settings");
        expect_one_of(fm, 'C', "UTIL/quorix.exe", {old_tool, tool_bytes});
        expect_one_of(fm, 'C', "UTIL/autoexec.bat", {batch_bytes, batch_bytes + "pellimor\r\n"});
    }
}

// As root a rewrite gives the new file the old one's owner and group, and
// then its mode: a set-user-id program of nobody stays one, and a plain
// file of nobody stays nobody's.
TEST_F(installer_faults, a_rewrite_keeps_owner_group_and_mode)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to nobody";
    unsigned nobody = 65534;
    unsigned nogroup = 65534;
    if (const passwd* pw = getpwnam("nobody")) {
        nobody = pw->pw_uid;
        nogroup = pw->pw_gid;
    }
    struct row {
        const char* rel;
        unsigned mode;
        std::string new_bytes;
    };
    const row rows[] = {
        {"UTIL/pellimor.exe", 04755, exe_bytes},
        {"UTIL/quorix.exe", 0644, tool_bytes},
    };
    for (const row& r : rows) {
        m.put('C', r.rel, "old bytes");
        m.set_owner('C', r.rel, nobody, nogroup, r.mode);
    }
    start();
    expect_screen("Pellimor installed");
    finish();
    for (const row& r : rows) {
        SCOPED_TRACE(r.rel);
        const entry_status e = m.status('C', r.rel);
        EXPECT_EQ(e.uid, nobody);
        EXPECT_EQ(e.gid, nogroup);
        EXPECT_EQ(e.mode, r.mode) << std::oct << e.mode;
        EXPECT_EQ(m.bytes('C', r.rel), r.new_bytes);
    }
}

// A new file takes its name only when it is whole: on a disk without room
// for it there is no file of that name afterwards, while smaller ones that
// fit are written whole; once there is room, a second run writes it. The
// batch file too, when the run creates it in the root of the boot drive.
TEST_F(installer_faults, a_new_file_appears_only_when_whole)
{
    using files = std::vector<std::pair<std::string, std::string>>;
    struct row {
        const char* name;
        bool asks_boot_drive;  // no batch file in C:\UTIL; answered with C, twice
        std::size_t bytes_left;
        std::vector<const char*> reports;  // of the first run
        files after_first;
        files after_second;
    };
    const std::vector<row> rows = {
        {"product files on a disk with 8 KB free", false, 2 * block, {" Pellimor.exe", " Problem with files"},
         {{"UTIL/pellimor.exe", missing}, {"UTIL/pellimor.sus", sus_bytes}, {"UTIL/quorix.exe", tool_bytes}},
         {{"UTIL/pellimor.exe", new_program},
          {"UTIL/pellimor.sus", sus_bytes},
          {"UTIL/quorix.exe", tool_bytes},
          {"UTIL/autoexec.bat", batch_bytes + "pellimor\r\npellimor\r\n"}}},
        {"a new batch file on a full disk", true, 0, {" File Write Problem", " Problem with files"},
         {{"autoexec.bat", missing}, {"UTIL/pellimor.exe", missing}, {"UTIL/pellimor.sus", missing},
          {"UTIL/quorix.exe", missing}},
         {{"autoexec.bat", "date\r\npellimor\r\n"},
          {"UTIL/pellimor.exe", new_program},
          {"UTIL/pellimor.sus", sus_bytes},
          {"UTIL/quorix.exe", tool_bytes}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        dos_machine fm;
        if (!stock_on_a_small_disk(fm)) GTEST_SKIP() << small_disk_skip;
        if (r.asks_boot_drive) fm.remove('C', "UTIL/autoexec.bat");
        fm.fill('C', "filler", r.bytes_left, no_limit);
        const std::vector<std::string> before = fm.names('C');
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run == 1 ? "without room" : "with room");
            tmux_session fs;
            start_tessaline(fs, fm, "C:\\UTIL");
            if (r.asks_boot_drive) {
                expect_screen_of(fs, "Enter the Boot Drive (A or C) - ");
                fs.send_text("C");
            }
            if (run == 1)
                for (const char* report : r.reports) expect_screen_of(fs, report);
            else
                expect_screen_of(fs, "Pellimor installed");
            expect_screen_of(fs, " Press a Key");
            fs.send_keys({"Enter"});
            expect_end_of(fs, 0);
            for (const auto& [rel, bytes] : run == 1 ? r.after_first : r.after_second)
                EXPECT_EQ(shown(fm.bytes('C', rel)), shown(bytes)) << rel;
            if (run == 1) {
                EXPECT_EQ(litter(before, fm.names('C'), products_in("UTIL")), std::vector<std::string>{});
                fm.remove('C', "filler");
            }
        }
    }
}

// Ended while it copies, by a signal it cannot catch or by ones it
// catches, at moments spread over the copying: afterwards the drive holds
// what it held before plus product files that are whole - each absent, its
// old bytes or the new ones - never a cut file or a temporary name. The
// product files are as large as they may be, so that the copying takes a
// while. The delays are the moments to hit, measured on a run that is not
// ended: they are no stand-in for waiting on something.
//
// A file that replaces another needs a name of its own for the moment
// between being made whole and the rename over the old one; only a signal
// that can be put off (a caught one) cannot fall into that moment. So the
// kills go to a directory without an old program, the caught signals to
// one with it.
TEST_F(installer_faults, no_litter_whatever_ends_the_copying)
{
    auto product = [](std::size_t seed) {
        std::string bytes(65535, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
        return bytes;
    };
    const std::string new_exe = product(1), new_sus = product(2), new_tool = product(3);
    const std::string old_exe(30000, 'O');
    auto prepare = [&](const dos_machine& fm, bool with_old) {
        stock_installer(fm);
        fm.put('A', "pellimor.exe", new_exe);
        fm.put('A', "pellimor.sus", new_sus);
        fm.put('A', "quorix.exe", new_tool);
        if (with_old) fm.put('C', "DOS/pellimor.exe", old_exe);
    };
    // Starts a run, chooses C:\DOS and gives the moment the choice was sent.
    auto run_to_the_copying = [](tmux_session& fs, const dos_machine& fm) {
        start_tessaline(fs, fm, "C:\\UTIL;C:\\DOS");
        EXPECT_TRUE(fs.wait_for_text("Enter Directory Number - "));
        fs.send_text("1");
        fs.send_keys({"Enter"});
        return std::chrono::steady_clock::now();
    };

    // How long the copying takes here, from the choice to the last file.
    std::chrono::steady_clock::duration copying{};
    {
        dos_machine fm;
        prepare(fm, true);
        tmux_session fs;
        const auto sent = run_to_the_copying(fs, fm);
        const auto deadline = sent + std::chrono::seconds(5);
        while (fm.bytes('C', "DOS/quorix.exe") != new_tool && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        copying = std::chrono::steady_clock::now() - sent;
        ASSERT_EQ(shown(fm.bytes('C', "DOS/quorix.exe")), shown(new_tool)) << fs.screen();
        expect_screen_of(fs, "Pellimor installed");
    }

    struct row {
        int sig;
        bool with_old;  // C:\DOS holds an old pellimor.exe to replace
    };
    const row rows[] = {{SIGKILL, false}, {SIGINT, true}, {SIGTERM, true}};
    const int rounds = 12;
    for (int i = 0; i < rounds * 3; ++i) {
        const row& r = rows[i % 3];
        // From just after the choice to a little past the last file.
        const auto delay = copying * (i / 3) * 5 / 4 / (rounds - 1);
        SCOPED_TRACE(std::string(strsignal(r.sig)) + " after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us");
        dos_machine fm;
        prepare(fm, r.with_old);
        const std::vector<std::string> before = fm.names('C');
        tmux_session fs;
        const auto sent = run_to_the_copying(fs, fm);
        std::this_thread::sleep_until(sent + delay);
        fs.signal(r.sig);
        ASSERT_TRUE(fs.wait_exit());
        EXPECT_EQ(fs.exit_status(), 128 + r.sig);
        // A kill leaves the terminal raw: only a caught signal gives it back.
        if (r.sig != SIGKILL) {
            EXPECT_EQ(fs.terminal_damage(), "");
        }

        EXPECT_EQ(litter(before, fm.names('C'), products_in("DOS")), std::vector<std::string>{});
        expect_one_of(fm, 'C', "DOS/pellimor.exe", {r.with_old ? old_exe : missing, new_exe});
        expect_one_of(fm, 'C', "DOS/pellimor.sus", {missing, new_sus});
        expect_one_of(fm, 'C', "DOS/quorix.exe", {missing, new_tool});
        EXPECT_EQ(fm.bytes('C', "UTIL/autoexec.bat"), batch_bytes + "pellimor\r\n");
    }
}

}  // namespace
