// Faults of drives that are FAT disk images, against both real programs in
// tmux: a full image, an image file the run may not write, an image another
// program holds, damaged images, and tessaline killed while it copies into
// an image. Whatever happens, an image is never left with less than it had
// (fsck.fat finds at most lost clusters, a file is its old self or whole),
// a failing run writes nothing, and no run hangs.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fat_tools.h"
#include "fault_fixture.h"

namespace {

const std::string missing = "(missing)";  // dos_machine::mtype of a name that is not there
const std::string old_program(10000, 'O');
const std::string new_program(20000, 'N');
const std::string old_batch = "echo off\r\n";
constexpr std::time_t old_stamp = 790'000'000;  // 1995

// The programs' screen as one stream of text: a message longer than a row
// wraps onto the next, and a long host path with it.
std::string all_rows(const tmux_screen& screen)
{
    std::string text;
    for (int row = 1; row <= screen.rows; ++row) text += screen.row_text(row);
    return text;
}

// Waits until the screen, read as one stream, holds text.
testing::AssertionResult wait_for_stream(tmux_session& s, const std::string& text, std::chrono::milliseconds timeout = 5000ms)
{
    return s.wait_for("\"" + text + "\" anywhere on the screen",
                      [&](const tmux_screen& sc) { return all_rows(sc).find(text) != std::string::npos; }, timeout);
}

std::string shown(const std::string& bytes)
{
    if (bytes.size() <= 24) return "\"" + bytes + "\"";
    return std::to_string(bytes.size()) + " bytes starting with '" + bytes.substr(0, 1) + "'";
}

// A file on an image that is one of what it may be after the run.
void expect_one_of(const dos_machine& m, char drive, const std::string& rel, const std::vector<std::string>& allowed)
{
    const std::string got = m.mtype(drive, rel);
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), got) != allowed.end()) << rel << " holds " << shown(got);
}

// tessaline's machine on images: the product files on a diskette image in
// A:, the current drive; C: an image with C:\UTIL holding AUTOEXEC.BAT and
// an old PELLIMOR.EXE, and C:\DOS.
void stock_images(dos_machine& m, const std::string& c_kind)
{
    m.image('A', "fat12-1440");
    m.mcopy('A', "PELLIMOR.EXE", new_program, old_stamp);
    m.mcopy('A', "PELLIMOR.SUS", sus_bytes, old_stamp);
    m.mcopy('A', "QUORIX.EXE", tool_bytes, old_stamp);
    m.image('C', c_kind);
    m.mmd('C', "UTIL");
    m.mmd('C', "DOS");
    m.mcopy('C', "UTIL\\AUTOEXEC.BAT", old_batch, old_stamp);
    m.mcopy('C', "UTIL\\PELLIMOR.EXE", old_program, old_stamp);
}

// The environment of a run on A:\ with PATH.
std::vector<std::string> env_on_a(const dos_machine& m, const std::string& path)
{
    std::vector<std::string> env = m.env(path);
    env.push_back("DOS_CWD=A:\\");
    return env;
}

tmux_options tessaline_on_a(const dos_machine& m, const std::string& path)
{
    return tmux_run({TESSALINE_BIN, "-c"}, env_on_a(m, path), m.base());
}

// setup in C:\UTIL of an image holding PROG.EXE (a program file setup
// patches) as the first file after "\..".
tmux_options setup_in_util(const dos_machine& m)
{
    std::vector<std::string> env = m.env("");
    env.push_back("DOS_CWD=C:\\UTIL");
    return tmux_run({SETUP_BIN, "-c"}, env, m.base());
}

std::string setup_target()
{
    return std::string(6000, 'M') + std::string("Morvel B\0-c\0-b\0", 15) + std::string(3000, 'z');
}

void stock_setup_image(dos_machine& m, const std::string& kind)
{
    m.image('C', kind);
    m.mmd('C', "UTIL");
    m.mcopy('C', "UTIL\\PROG.EXE", setup_target(), old_stamp);
}

// The files tessaline may leave in C:\UTIL: each its old self, whole, or
// (a new one) not there.
void expect_nothing_cut(const dos_machine& m)
{
    expect_one_of(m, 'C', "UTIL\\AUTOEXEC.BAT", {old_batch, old_batch + "pellimor\r\n"});
    expect_one_of(m, 'C', "UTIL\\PELLIMOR.EXE", {old_program, new_program});
    expect_one_of(m, 'C', "UTIL\\PELLIMOR.SUS", {missing, sus_bytes});
    expect_one_of(m, 'C', "UTIL\\QUORIX.EXE", {missing, tool_bytes});
}

class image_faults : public fault_fixture {
protected:
    dos_machine m {"AC"};
};

// An image with no room, or room for the batch line and not the programs:
// "Disk full" as a full directory drive reports it, and nothing lost.
TEST_F(image_faults, tessaline_on_a_full_image_reports_disk_full_and_loses_nothing)
{
    struct row {
        const char* kind;
        uint64_t left;  // free bytes left on C:
    };
    const row rows[] = {{"fat12-1440", 0}, {"fat12-1440", 1024}, {"disk-fat16", 4096}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " with " + std::to_string(r.left) + " bytes free");
        stock_images(m, r.kind);
        m.fill_image('C', r.left);
        const std::string filler = m.mtype('C', "FILLER.BIN");
        tmux_session fs(tessaline_on_a(m, "C:\\UTIL"));
        EXPECT_TRUE(wait_for_stream(fs, "Disk full"));
        expect_screen_of(fs, " Problem with files");
        expect_screen_of(fs, " Press a Key");
        fs.send_keys({"Enter"});
        expect_end_of(fs, 0);
        std::string said;
        EXPECT_TRUE(m.fsck_clean('C', &said)) << said;
        expect_nothing_cut(m);
        EXPECT_TRUE(m.mtype('C', "FILLER.BIN") == filler) << "the file that filled the disk is whole";
    }
}

// The image file readable and not writable by the run (the run without
// root, since root may write any file): a write-protected disk. The
// machine's directory opened to the unprivileged user for it.
bool run_unprivileged(tmux_options& o, const dos_machine& m)
{
    if (geteuid() != 0) return true;  // the mode bits already keep us out
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    chmod(m.base().c_str(), 0755);
    o.command.insert(o.command.begin(),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return true;
}

TEST_F(image_faults, an_image_file_not_writable_is_a_write_protected_disk)
{
    struct row {
        const char* program;
        int status;  // as after any failed open of the file it writes
    };
    for (const row& r : {row{"tessaline", 0}, row{"setup", 1}}) {
        SCOPED_TRACE(r.program);
        const bool installer = std::string(r.program) == "tessaline";
        tmux_options o;
        if (installer) {
            stock_images(m, "disk-fat16");
            o = tessaline_on_a(m, "C:\\UTIL");
        } else {
            stock_setup_image(m, "fat16");
            o = setup_in_util(m);
        }
        ASSERT_EQ(chmod(m.image_path('C').c_str(), 0444), 0);
        if (!run_unprivileged(o, m)) GTEST_SKIP() << "needs /usr/bin/setpriv to run without root";
        const std::string before = m.image_bytes('C');
        tmux_session fs(o);
        if (!installer) {
            ASSERT_TRUE(fs.wait_for_text(" C:\\UTIL\\*.* : Select a File "));
            fs.send_keys({"Right", "Enter"});  // \.., PROG.EXE
        }
        EXPECT_TRUE(wait_for_stream(fs, "Write protect error"));
        expect_end_of(fs, r.status);
        EXPECT_TRUE(m.image_bytes('C') == before) << "the image is as it was";
        chmod(m.image_path('C').c_str(), 0644);
    }
}

// Another program holding the image: the run ends at start with status 2
// and says which image is in use, writing nothing.
class holder {
public:
    explicit holder(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~holder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// True once someone holds an exclusive flock on path (we cannot take ours).
bool locked_by_another(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
}

bool wait_locked(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (locked_by_another(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(image_faults, a_second_program_on_a_held_image_ends_at_start)
{
    stock_images(m, "disk-fat16");
    m.mcopy('C', "UTIL\\PROG.EXE", setup_target(), old_stamp);
    const std::string image = m.image_path('C');
    const std::string before = m.image_bytes('C');

    // Held by flock(1): a program of another kind that takes the lock.
    {
        // -o: the lock stays with flock alone, and goes when it is ended.
        holder h({"flock", "-x", "-o", image, "sleep", "30"});
        ASSERT_TRUE(h.started());
        ASSERT_TRUE(wait_locked(image)) << "flock did not take the lock";
        for (const tmux_options& o : {tessaline_on_a(m, "C:\\UTIL"), setup_in_util(m)}) {
            SCOPED_TRACE(o.command.front());
            tmux_session fs(o);
            expect_end_of(fs, 2);
            EXPECT_TRUE(wait_for_stream(fs, image)) << "the message names the image";
            EXPECT_TRUE(wait_for_stream(fs, "in use"));
        }
    }
    EXPECT_TRUE(m.image_bytes('C') == before);

    // Held by setup itself, waiting in its file window: tessaline ends at
    // start, and setup goes on as if nothing had happened.
    tmux_session first(setup_in_util(m));
    ASSERT_TRUE(first.wait_for_text(" C:\\UTIL\\*.* : Select a File "));
    EXPECT_TRUE(locked_by_another(image)) << "setup holds the image it may write";
    {
        // A program holds every image drive it has, the diskette on A: too:
        // the second one stops at the first image it meets held.
        tmux_session second(tessaline_on_a(m, "C:\\UTIL"));
        expect_end_of(second, 2);
        EXPECT_TRUE(wait_for_stream(second, ".img is in use by another program"));
    }
    first.send_keys({"Escape"});
    expect_end_of(first, 0);
    EXPECT_FALSE(locked_by_another(image)) << "the lock goes with the program";
    EXPECT_EQ(m.mtype('C', "UTIL\\AUTOEXEC.BAT"), old_batch) << "the installer wrote nothing";
}

// The layout of a FAT16 superfloppy, from its boot sector, to damage it
// where a test wants.
struct fat16_layout {
    uint64_t bps, spc, fat_at, fat_bytes, fats, data_at, root_at;
    explicit fat16_layout(const std::string& b)
    {
        auto u16 = [&](std::size_t at) {
            return static_cast<uint64_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
        };
        bps = u16(11);
        spc = static_cast<unsigned char>(b[13]);
        fat_at = u16(14) * bps;
        fats = static_cast<unsigned char>(b[16]);
        fat_bytes = u16(22) * bps;
        root_at = fat_at + fats * fat_bytes;
        data_at = root_at + u16(17) * 32;
    }
    uint64_t cluster_at(uint32_t c) const { return data_at + (c - 2) * spc * bps; }
    uint64_t entry_at(uint32_t dir, uint32_t index) const { return (dir ? cluster_at(dir) : root_at) + index * 32; }
    void set_fat(std::string& b, uint32_t cluster, uint16_t value) const
    {
        for (uint64_t f = 0; f < fats; ++f) {
            b[fat_at + f * fat_bytes + cluster * 2] = static_cast<char>(value & 0xFF);
            b[fat_at + f * fat_bytes + cluster * 2 + 1] = static_cast<char>(value >> 8);
        }
    }
};

void put16(std::string& b, uint64_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

// Damage done to a FAT16 image around the file rel (entry e): the image's
// new bytes.
using damage = std::function<void(std::string& image, const fat16_layout& l, const dos_machine::image_entry& e)>;

TEST_F(image_faults, a_damaged_image_is_a_disk_error_and_nothing_is_written)
{
    struct row {
        const char* name;
        bool at_start;  // the mount refuses it: status 2, the image named
        damage spoil;
    };
    const row rows[] = {
        {"bytes per sector 0", true, [](std::string& b, const fat16_layout&, const dos_machine::image_entry&) { put16(b, 11, 0); }},
        {"no boot signature", true, [](std::string& b, const fat16_layout&, const dos_machine::image_entry&) { b[510] = 0; }},
        {"image cut short", true,
         [](std::string& b, const fat16_layout& l, const dos_machine::image_entry& e) {
             b.resize(l.cluster_at(e.cluster) + l.spc * l.bps);
         }},
        {"chain loop", false,
         [](std::string& b, const fat16_layout& l, const dos_machine::image_entry& e) {
             l.set_fat(b, e.cluster + 1, static_cast<uint16_t>(e.cluster));
         }},
        {"cluster out of range", false,
         [](std::string& b, const fat16_layout& l, const dos_machine::image_entry& e) {
             l.set_fat(b, e.cluster, 0xFF00);
         }},
        {"size beyond the chain", false,
         [](std::string& b, const fat16_layout& l, const dos_machine::image_entry& e) {
             const uint64_t at = l.entry_at(e.dir, e.index) + 28;
             put16(b, at, 0);
             put16(b, at + 2, 8);  // 512 KiB
         }},
    };
    // First the control: the undamaged image opens, so that a refusal
    // below is the damage's doing.
    {
        stock_setup_image(m, "fat16");
        tmux_session control(setup_in_util(m));
        ASSERT_TRUE(control.wait_for_text(" C:\\UTIL\\*.* : Select a File ")) << "setup on the undamaged image";
        control.send_keys({"Escape"});
        expect_end_of(control, 0);
    }
    for (const row& r : rows) {
        for (const char* program : {"tessaline", "setup"}) {
            SCOPED_TRACE(std::string(r.name) + ", " + program);
            const bool installer = std::string(program) == "tessaline";
            // The file each program writes first: the batch file, the target.
            const std::string rel = installer ? "UTIL\\AUTOEXEC.BAT" : "UTIL\\PROG.EXE";
            if (installer) {
                stock_images(m, "fat16");
                m.mcopy('C', "UTIL\\AUTOEXEC.BAT", std::string(9000, 'b') + "\r\n", old_stamp);  // a few clusters
            } else {
                stock_setup_image(m, "fat16");
            }
            dos_machine::image_entry e;
            ASSERT_TRUE(m.entry('C', rel, e));
            std::string image = m.image_bytes('C');
            const fat16_layout layout(image);
            ASSERT_GT(e.size, layout.spc * layout.bps) << "the damage needs a file of more than one cluster";
            r.spoil(image, layout, e);
            {
                std::ofstream out(m.image_path('C'), std::ios::binary | std::ios::trunc);
                out.write(image.data(), static_cast<std::streamsize>(image.size()));
            }
            const std::string diskette = installer ? m.image_bytes('A') : "";

            tmux_session fs(installer ? tessaline_on_a(m, "C:\\UTIL") : setup_in_util(m));
            if (r.at_start) {
                expect_end_of(fs, 2);
                EXPECT_TRUE(wait_for_stream(fs, m.image_path('C'))) << "the message names the image";
            } else {
                if (!installer) {
                    ASSERT_TRUE(fs.wait_for_text(" C:\\UTIL\\*.* : Select a File "));
                    fs.send_keys({"Right", "Enter"});  // \.., PROG.EXE
                }
                EXPECT_TRUE(wait_for_stream(fs, "General failure"));
                // A run that goes on to its last key gets one.
                if (fs.capture().contains(" Press a Key")) fs.send_keys({"Enter"});
                ASSERT_TRUE(fs.wait_exit(10000ms)) << "the run must end, not hang";
                EXPECT_EQ(fs.terminal_damage(), "");
            }
            EXPECT_TRUE(m.image_bytes('C') == image) << "nothing written to the damaged image";
            if (installer) {
                EXPECT_TRUE(m.image_bytes('A') == diskette);
            }
        }
    }
}

// tessaline killed at points while it writes the files into C:. Each
// point is a delay after the answer that starts the copying; whatever it
// catches, the image holds at worst lost clusters and no cut file.
TEST_F(image_faults, tessaline_killed_while_copying_into_an_image_cuts_no_file)
{
    for (int delay_ms : {0, 1, 2, 4, 8, 20}) {
        SCOPED_TRACE("killed " + std::to_string(delay_ms) + " ms after the answer");
        stock_images(m, "disk-fat16");
        tmux_session fs(tessaline_on_a(m, "C:\\DOS;C:\\UTIL"));
        ASSERT_TRUE(fs.wait_for_text("Enter Directory Number - "));
        fs.send_text("1");
        fs.send_keys({"Enter"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        fs.signal(SIGKILL);
        ASSERT_TRUE(fs.wait_exit(5000ms));
        std::string said;
        EXPECT_TRUE(m.fsck_at_most_lost('C', &said)) << said;
        expect_nothing_cut(m);
        EXPECT_EQ(m.mtype('C', "DOS\\PELLIMOR.EXE"), missing);
    }
}

}  // namespace
