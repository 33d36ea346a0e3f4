// The real setup program in tmux on temporary drives: --help and
// --version, the usage lines that stay after it ends, browsing into a
// subdirectory and back, a deep directory's title, the drive chooser, a
// patch that keeps the file's stamp to the nanosecond, one whose stamp
// cannot be kept, Esc, and the round trip with the installer. On drives
// that are FAT images: the listing of what may be patched and a patch
// that keeps the stored stamp words, read back by the reference tools.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "marker_scan.h"
#include "tmux_session.h"

namespace {

using marker_scan::program_file;

struct setup_tmux : ::testing::Test {
    dos_machine machine {"CD"};
    const std::string drive_c = machine.root('C');  // C:'s host directory

    void SetUp() override
    {
        machine.make_dir('C', "util/tools");
        machine.install_program('C', "util/SETUP.EXE", SETUP_BIN);
        machine.put('C', "util/prog.exe", program_file());
        machine.put('C', "util/tools/edit.exe", program_file());
        machine.put('D', "other.exe", program_file());
        // A stamp with nanoseconds, which a stamp of seconds would lose.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'650'000'000, 987'654'321}};
        utimensat(AT_FDCWD, (drive_c + "/util/prog.exe").c_str(), times, 0);
    }

    // The mode letter of a file on C:, '?' for none (and a missing file).
    char letter_of(const std::string& rel) const { return marker_scan::mode_letter(machine.bytes('C', rel)); }

    tmux_options options(std::vector<std::string> command) const
    {
        return tmux_run(std::move(command), machine.env(""), drive_c);
    }
    tmux_options setup_with(const std::string& option) const
    {
        return options({drive_c + "/util/SETUP.EXE", option});
    }
};

std::string title(const std::string& path) { return " " + path + " : Select a File "; }

// The colours of -c in the pictures: r the frames, B the windows, G the
// highlight.
const std::vector<std::pair<char, int>> colours = {{'r', 0x04}, {'B', 0x17}, {'G', 0x71}};

// What the run leaves on the terminal's own screen when it ends: the lines
// it printed, from the top, the rest of the rows blank.
screen_picture printed(const std::vector<std::string>& lines)
{
    screen_picture p;
    for (const std::string& text : lines) p.rows.push_back({picture_line(text), ""});
    return p;
}

TEST_F(setup_tmux, without_an_argument_the_usage_lines_stay_after_the_end)
{
    tmux_session s(options({drive_c + "/util/SETUP.EXE"}));
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(s.wait_for_text(" SETUP [-c] [-b]"));
    EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"", " SETUP [-c] [-b]", " Must have one arguement"})));
}

// "--help" and "--version" as the first argument answer on standard
// output and end with status 0 before the file window opens, with or
// without a terminal and a drive. Anywhere else the argument is one that
// sets nothing, as before.
TEST_F(setup_tmux, help_and_version_answer_before_anything_else)
{
    struct row {
        std::vector<std::string> args;
        std::string first_line;  // none: the file window opens
    };
    const row rows[] = {
        {{"--help"}, "Usage: setup -c | -b"},
        {{"--version"}, "setup (tessaline) " TESSALINE_VERSION},
        {{"-c", "--help"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::vector<std::string> command = {drive_c + "/util/SETUP.EXE"};
        command.insert(command.end(), r.args.begin(), r.args.end());
        tmux_session s(options(command));
        if (r.first_line.empty()) {
            ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
            s.send_keys({"Escape"});
        }
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
        if (!r.first_line.empty()) {
            EXPECT_TRUE(tmux_matches(s.last_screen(), printed({r.first_line})));
        }
        EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    }

    for (const char* arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        int status = -1;
        std::string text = command_output(std::string("env -i ") + SETUP_BIN + " " + arg + " </dev/null 2>&1", status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  arg == std::string("--help") ? "Usage: setup -c | -b" : "setup (tessaline) " TESSALINE_VERSION);
    }
}

TEST_F(setup_tmux, enter_walks_into_a_subdirectory_and_back_and_esc_changes_nothing)
{
    tmux_session s(setup_with("-c"));
    // C:\UTIL lists \.., \TOOLS and PROG.EXE; SETUP.EXE is never offered.
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
        {{"╒════════════════════════ C:\\UTIL\\*.* : Select a File ═════════════════════════╕",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
         {"│-> \\..                 \\TOOLS            PROG.EXE                             │",
          "rGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"},
         {"╘═══════════════════ < F1 > Change Disks | < ESC > to abort ═══════════════════╛",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}},
        colours}));
    EXPECT_FALSE(s.last_screen().contains("SETUP.EXE")) << s.last_screen().dump();
    s.send_keys({"Right", "Enter"});
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\TOOLS\\*.*")));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 24,
        {{"│-> \\..               EDIT.EXE                                                 │",
          "rGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"}},
        colours}));
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    EXPECT_EQ(machine.status('C', "util/prog.exe").mtime.tv_nsec, 987'654'321);
    EXPECT_FALSE(s.capture().contains("Successful")) << s.last_screen().dump();
}

TEST_F(setup_tmux, f1_changes_drive_and_esc_there_keeps_the_directory)
{
    tmux_session s(setup_with("-c"));
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    s.send_keys({"F1"});
    ASSERT_TRUE(s.wait_for_text(" DRIVE "));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {5, 5,
        {{"╒════ DRIVE ═════╕",
          "rrrrrrrrrrrrrrrrrr"},
         {"│-> A         D  │",
          "rGGGGGBBBBBBBBBBBr"},
         {"│   B         E  │",
          "rBBBBBBBBBBBBBBBBr"},
         {"│   C            │",
          "rBBBBBBBBBBBBBBBBr"},
         {"╘ < ESC > abort ═╛",
          "rrrrrrrrrrrrrrrrrr"}},
        colours}));
    s.send_keys({"Escape"});
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    s.send_keys({"F1"});
    ASSERT_TRUE(s.wait_for_text(" DRIVE "));
    s.send_keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(s.wait_for_text(title("D:\\*.*")));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 24,
        {{"│ OTHER.EXE                                                                    │",
          "rGGGGGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"}},
        colours}));
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
}

TEST_F(setup_tmux, the_chosen_program_gets_the_mode_and_keeps_its_stamp)
{
    struct timespec before = machine.status('C', "util/prog.exe").mtime;
    tmux_session s(setup_with("-c"));
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    s.send_keys({"Right", "Right"});
    // The colours of -c: the frame 0x04, the interior 0x17, the highlight 0x71.
    // PROG.EXE is the third item: " PROG.EXE " from screen column 42.
    ASSERT_TRUE(s.wait_for("PROG.EXE highlighted", [](const tmux_screen& sc) {
        return sc.at(43, 24).text == "P" && sc.pc_attr(43, 24) == 0x71;
    }));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
        {{"╒════════════════════════ C:\\UTIL\\*.* : Select a File ═════════════════════════╕",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
         {"│   \\..                 \\TOOLS            PROG.EXE                             │",
          "rBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBGGGGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"},
         {"╘═══════════════════ < F1 > Change Disks | < ESC > to abort ═══════════════════╛",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}},
        colours}));
    s.send_keys({"Enter"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(s.wait_for_text("C:\\UTIL\\PROG.EXE"));
    EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"C:\\UTIL\\PROG.EXE", " Successful"})));

    std::string want = program_file();
    want[6007] = 'C';
    EXPECT_TRUE(machine.bytes('C', "util/prog.exe") == want) << "only the mode letter changes";
    struct timespec after = machine.status('C', "util/prog.exe").mtime;
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);
}

// A host name beyond ASCII that code page 437 can spell: listed in upper
// case with its own glyph, and patched.
TEST_F(setup_tmux, a_name_beyond_ascii_is_listed_and_patched)
{
    machine.put('C', "util/café.com", program_file());
    tmux_session s(setup_with("-c"));
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 24,
        {{"│-> \\..                 \\TOOLS            CAFÉ.COM            PROG.EXE         │",
          "rGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"}},
        colours}));
    s.send_keys({"Right", "Right", "Enter"});  // \.., \TOOLS, CAFÉ.COM
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(s.wait_for_text("C:\\UTIL\\CAFÉ.COM"));
    EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"C:\\UTIL\\CAFÉ.COM", " Successful"})));
    EXPECT_EQ(letter_of("util/café.com"), 'C');
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
}

// Seven directories deep the search path is 69 characters: the title
// keeps its last 57 behind "..." and fits between the window's corners.
TEST_F(setup_tmux, a_deep_directory_shortens_the_title_within_the_corners)
{
    const std::string deep = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg";
    machine.make_dir('C', deep);
    machine.install_program('C', deep + "/SETUP.EXE", SETUP_BIN);
    machine.put('C', deep + "/prog.exe", program_file());
    // C:\AAAAAAAA\BBBBBBBB\CCCCCCCC\DDDDDDDD\EEEEEEEE\FFFFFFFF\GGGGGGGG\*.*
    tmux_session s(options({drive_c + "/" + deep + "/SETUP.EXE", "-c"}));
    // One row of entries (\.. and PROG.EXE): the window's top is row 23.
    ASSERT_TRUE(s.wait_for_text(" : Select a File "));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
        {{"╒ ...BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\*.* : Select a File ╕",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}},
        colours}));
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
}

// At the edge of the 80 characters of a path: a file whose full path would
// pass them is counted in the footer, not listed; Enter on a directory whose
// search path would not fit says so and stays where it was, and the next
// key brings the footer back.
TEST_F(setup_tmux, paths_too_long_are_said_in_the_footer_and_entering_stays)
{
    const std::string deep = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    machine.make_dir('C', deep + "/subdirxx");
    machine.install_program('C', deep + "/SETUP.EXE", SETUP_BIN);
    machine.put('C', deep + "/prog.exe", program_file());
    machine.put('C', deep + "/longname.exe", program_file());  // 82 characters with the path
    // C:\AAAAAAAA\...\GGGGGGGG\HHH: 69 characters; C:\...\HHH\SUBDIRXX\*.* would be 82.
    tmux_session s(options({drive_c + "/" + deep + "/SETUP.EXE", "-c"}));
    const std::string listed = " 1 Not Listed -- Path Too Long | < F1 > Change Disks | < ESC > to abort ";
    ASSERT_TRUE(s.wait_for_text(listed));
    EXPECT_FALSE(s.last_screen().contains("LONGNAME.EXE"));
    EXPECT_TRUE(s.last_screen().contains("PROG.EXE"));
    s.send_keys({"Down"});
    ASSERT_TRUE(s.wait_for_text("-> \\SUBDIRXX"));
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for_text(" Can Not Enter -- Path Too Long | < F1 > Change Disks | < ESC > to abort "));
    EXPECT_TRUE(s.last_screen().contains("\\HHH\\*.* : Select a File "));
    EXPECT_TRUE(s.last_screen().contains("-> \\SUBDIRXX"));
    s.send_keys({"Up"});
    ASSERT_TRUE(s.wait_for_text(listed));
    EXPECT_TRUE(s.last_screen().contains("-> \\.."));
    s.send_keys({"Escape"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 0);
}

// A file of another owner that the run may write but whose time only its
// owner may set, since the run lacks CAP_FOWNER: the new letter is in the
// file, so the run says " Successful", then that the stamp is lost, and
// ends with status 1.
TEST_F(setup_tmux, a_stamp_that_cannot_be_given_back_follows_the_success_line)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another owner";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/setpriv to run without CAP_FOWNER";
    const std::string prog = drive_c + "/util/prog.exe";
    ASSERT_EQ(chown(prog.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chmod(prog.c_str(), 0666), 0);
    tmux_options o = setup_with("-c");
    o.command.insert(o.command.begin(), {"/usr/bin/setpriv", "--inh-caps=-fowner", "--bounding-set=-fowner"});
    tmux_session s(o);
    ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
    s.send_keys({"Right", "Right", "Enter"});
    int status = -1;
    ASSERT_TRUE(s.wait_exit(status));
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(s.wait_for_text(" Stamp Not Restored: Access denied"));
    EXPECT_TRUE(tmux_matches(s.last_screen(),
                             printed({"C:\\UTIL\\PROG.EXE", " Successful", " Stamp Not Restored: Access denied"})));
    EXPECT_EQ(letter_of("util/prog.exe"), 'C');
}

#ifdef TESSALINE_BIN
// The installer's main window as it starts: its frame (F) and its first
// line of text (T).
screen_picture installer_start(int frame, int text)
{
    return {1, 1,
            {{"╒═══════════════════════════════ Tessaline v3.0════════════════════════════════╕",
              "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
             {"│Loading Files", "FTTTTTTTTTTTTT"}},
            {{'F', frame}, {'T', text}}};
}

TEST_F(setup_tmux, setup_c_makes_a_copy_of_the_installer_start_in_colour)
{
    machine.install_program('C', "util/TESSALIN.EXE", TESSALINE_BIN);
    machine.remove('C', "util/prog.exe");
    {
        // As shipped it starts in monochrome.
        tmux_session before(options({drive_c + "/util/TESSALIN.EXE"}));
        ASSERT_TRUE(before.wait_for_text("Loading Files"));
        EXPECT_TRUE(tmux_matches(before.last_screen(), installer_start(0x07, 0x07)));
    }
    {
        tmux_session s(setup_with("-c"));
        ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
        s.send_keys({"Right", "Right", "Enter"});
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(s.wait_for_text("C:\\UTIL\\TESSALIN.EXE"));
        EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"C:\\UTIL\\TESSALIN.EXE", " Successful"})));
    }
    std::string copy = machine.bytes('C', "util/TESSALIN.EXE");
    EXPECT_NE(copy.find(std::string("Morvel C\0-c\0-b", 13)), std::string::npos);
    tmux_session after(options({drive_c + "/util/TESSALIN.EXE"}));
    ASSERT_TRUE(after.wait_for_text("Loading Files"));
    EXPECT_TRUE(tmux_matches(after.last_screen(), installer_start(0x71, 0x17)));
}
#endif

// Drive C: an image whose C:\UTIL holds program files in each state that
// the filter looks at: read-only, hidden and system ones are never
// offered, on an image as on a directory. The stamp is one the patch could
// not give by chance: years before the run.
struct setup_images_tmux : ::testing::Test {
    dos_machine machine {"C"};
    static constexpr std::time_t old_stamp = 780'000'000;  // 1994

    void stock(const std::string& kind)
    {
        machine.image('C', kind);
        machine.mmd('C', "UTIL");
        machine.mmd('C', "UTIL\\TOOLS");
        for (const char* name : {"PROG.EXE", "ZED.COM", "RO.EXE", "HIDDEN.COM", "SYS.EXE"})
            machine.mcopy('C', std::string("UTIL\\") + name, program_file(), old_stamp);
        machine.mcopy('C', "UTIL\\README.TXT", "read me\r\n", old_stamp);
        machine.mattrib('C', "UTIL\\RO.EXE", {"+r"});
        machine.mattrib('C', "UTIL\\HIDDEN.COM", {"+h"});
        machine.mattrib('C', "UTIL\\SYS.EXE", {"+s"});
    }
};

TEST_F(setup_images_tmux, lists_what_may_be_patched_and_keeps_the_stored_stamp)
{
    struct row {
        const char* kind;
        const char* partition;  // DOS_PARTITION_C, or null
    };
    const row rows[] = {{"fat16", nullptr}, {"fat32", nullptr}, {"disk-fat32", "1"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        stock(r.kind);
        dos_machine::image_entry before;
        ASSERT_TRUE(machine.entry('C', "UTIL\\PROG.EXE", before));
        const std::string image = machine.image_bytes('C');

        std::vector<std::string> env = machine.env("");
        env.push_back("DOS_CWD=C:\\UTIL");
        if (r.partition) env.push_back(std::string("DOS_PARTITION_C=") + r.partition);
        tmux_session s(tmux_run({SETUP_BIN, "-c"}, env, machine.base()));
        ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
        EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
            {{"╒════════════════════════ C:\\UTIL\\*.* : Select a File ═════════════════════════╕",
              "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
             {"│-> \\..                 \\TOOLS            PROG.EXE            ZED.COM          │",
              "rGGGGGGGBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr"},
             {"╘═══════════════════ < F1 > Change Disks | < ESC > to abort ═══════════════════╛",
              "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"}},
            colours}));
        EXPECT_TRUE(machine.image_bytes('C') == image) << "listing writes nothing";

        s.send_keys({"Right", "Right", "Enter"});  // \.., \TOOLS, PROG.EXE
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(s.wait_for_text("C:\\UTIL\\PROG.EXE"));
        EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"C:\\UTIL\\PROG.EXE", " Successful"})));

        std::string want = program_file();
        want[6007] = 'C';
        EXPECT_TRUE(machine.mtype('C', "UTIL\\PROG.EXE") == want) << "only the mode letter changes";
        dos_machine::image_entry after;
        ASSERT_TRUE(machine.entry('C', "UTIL\\PROG.EXE", after));
        EXPECT_EQ(after.time, before.time) << "the stored time word";
        EXPECT_EQ(after.date, before.date) << "the stored date word";
        EXPECT_EQ(after.attrib, before.attrib);
        EXPECT_EQ(after.size, before.size);
        for (const char* name : {"ZED.COM", "RO.EXE", "HIDDEN.COM", "SYS.EXE"}) {
            EXPECT_EQ(marker_scan::mode_letter(machine.mtype('C', std::string("UTIL\\") + name)), 'B') << name;
        }
        std::string said;
        EXPECT_TRUE(machine.fsck_clean('C', &said)) << said;
    }
}


// Downs that arrive together, as from a held key, a paste or a slow link:
// tmux's own repeat (send-keys -N) and one write of the escape sequences,
// in both forms a terminal sends. Every one moves the highlight one entry
// down the column-major listing of \.., \TOOLS, F00.EXE to F59.EXE and
// PROG.EXE, nothing ends the program, and Enter then patches the entry
// the last Down reached.
TEST_F(setup_tmux, a_burst_of_downs_moves_the_highlight_by_exactly_as_many)
{
    struct burst_row {
        int downs;
        const char* how;  // "repeat", or the bytes of one Down
    };
    const burst_row rows[] = {
        {3, "repeat"}, {25, "repeat"}, {40, "repeat"}, {61, "repeat"},
        {25, "\x1b[B"}, {40, "\x1b[B"}, {61, "\x1b[B"}, {40, "\x1bOB"},
    };
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "util/f%02d.exe", i);
        machine.put('C', name, program_file());
    }
    // The listing's entry under the highlight (colour 0x71), "" for none
    // or more than one.
    const auto highlighted = [](const tmux_screen& sc) {
        std::string names;
        int runs = 0;
        for (int row = 9; row <= 24; ++row)
            for (int col = 2; col <= 79; ++col) {
                if (sc.pc_attr(col, row) != 0x71) continue;
                if (col == 2 || sc.pc_attr(col - 1, row) != 0x71) ++runs;
                names += sc.at(col, row).text;
            }
        if (runs != 1) return std::string();
        const std::size_t first = names.find_first_not_of(' '), last = names.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : names.substr(first, last - first + 1);
    };
    for (const burst_row& row : rows) {
        const std::string how = row.how;
        SCOPED_TRACE(testing::Message() << row.downs << " Downs, " << (how == "repeat" ? how : "one write"));
        char name[32];
        std::snprintf(name, sizeof name, "F%02d.EXE", row.downs - 2);
        const std::string wanted = row.downs == 62 ? "PROG.EXE" : name;
        tmux_session s(setup_with("-c"));
        ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
        ASSERT_EQ(highlighted(s.last_screen()), "-> \\..");
        if (how == "repeat") {
            s.send_keys({"-N", std::to_string(row.downs), "Down"});
        } else {
            std::string bytes;
            for (int i = 0; i < row.downs; ++i) bytes += how;
            s.send_bytes(bytes);
        }
        ASSERT_TRUE(s.wait_for(wanted + " highlighted",
                               [&](const tmux_screen& sc) { return highlighted(sc) == wanted; }));
        EXPECT_EQ(s.exit_status(), -1) << "still running";
        EXPECT_TRUE(s.last_screen().contains(title("C:\\UTIL\\*.*"))) << s.last_screen().dump();
        s.send_keys({"Enter"});
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(s.wait_for_text("C:\\UTIL\\" + wanted));
        EXPECT_TRUE(tmux_matches(s.last_screen(), printed({"C:\\UTIL\\" + wanted, " Successful"})));
        std::string lower = wanted;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(letter_of("util/" + lower), 'C');
        machine.put('C', "util/" + lower, program_file());  // as it was, for the next row
    }
}

// setup -b's highlight (0x0F) beside the other entries (0x07) on each kind
// of terminal: the PC's white and light grey wherever the terminal takes
// colours of its own (a theme draws its two almost alike), the theme's
// two with DOS_TERM_THEME, bold in 8 colours and without colours.
TEST_F(setup_tmux, the_monochrome_highlight_stands_apart_on_every_terminal)
{
    struct kind_row {
        const char* what;
        const char* term;
        std::vector<std::string> env;
        int highlight_fg, other_fg;  // as the terminal has them
        bool colours;                // the picture's attributes read back
    };
    const int rgb = tmux_rgb_colour, none = tmux_default_colour;
    const kind_row kinds[] = {
        {"direct colour", "xterm-256color", {"COLORTERM=truecolor"}, rgb | 0xFFFFFF, rgb | 0xAAAAAA, true},
        {"256 colours", "xterm-256color", {}, 231, 248, true},
        {"the theme's", "xterm-256color", {"DOS_TERM_THEME=1"}, 15, 7, true},
        {"8 colours", "xterm", {}, 7, 7, true},
        {"no colours", "vt100", {}, none, none, false},
    };
    const std::vector<std::pair<char, int>> mono = {{'r', 0x04}, {'w', 0x07}, {'W', 0x0F}};
    for (const kind_row& k : kinds) {
        SCOPED_TRACE(k.what);
        tmux_options o = setup_with("-b");
        o.term = k.term;
        o.env.insert(o.env.end(), k.env.begin(), k.env.end());
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text(title("C:\\UTIL\\*.*")));
        const tmux_screen& screen = s.last_screen();
        if (k.colours) {
            EXPECT_TRUE(tmux_matches(screen, {1, 24,
                {{"│-> \\..                 \\TOOLS            PROG.EXE                             │",
                  "rWWWWWWWwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwr"}},
                mono}));
        }
        const tmux_cell &highlight = screen.at(3, 24), other = screen.at(25, 24);
        EXPECT_EQ(highlight.text, ">");
        EXPECT_EQ(other.text, "\\");
        EXPECT_EQ(highlight.fg, k.highlight_fg);
        EXPECT_EQ(other.fg, k.other_fg);
        EXPECT_EQ(highlight.bold, k.highlight_fg == k.other_fg) << "bold only where the colours are the same";
        EXPECT_FALSE(other.bold);
        s.send_keys({"Escape"});
        ASSERT_TRUE(s.wait_exit());
    }
}
// Empty program files F000000.EXE ... in dir, made at host speed.
void make_program_files(const std::string& dir, int count)
{
    char path[512];
    for (int i = 0; i < count; ++i) {
        std::snprintf(path, sizeof path, "%s/f%06d.exe", dir.c_str(), i);
        const int fd = ::open(path, O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
}

// The text under the highlight (colour 0x71) inside the file window,
// trimmed; "" for none or more than one run of it.
std::string highlighted_text(const tmux_screen& sc)
{
    std::string text;
    int runs = 0;
    for (int row = 2; row <= 24; ++row)
        for (int col = 2; col <= 79; ++col) {
            if (sc.pc_attr(col, row) != 0x71) continue;
            if (col == 2 || sc.pc_attr(col - 1, row) != 0x71) ++runs;
            text += sc.at(col, row).text;
        }
    if (runs != 1) return "";
    const std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Directories past the 32,767 entries of a 16-bit count: End reaches the
// last name, and so does PgDn pressed page after page from the top.
TEST(setup_big_tmux, every_entry_of_a_big_directory_is_reached_by_end_and_by_paging)
{
    struct stat st;
    dos_machine machine{"C", ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp"};
    struct big_row {
        const char* dir;
        int files;
    };
    const big_row rows[] = {{"d40000", 40000}, {"d200000", 200000}};
    for (const big_row& r : rows) {
        machine.make_dir('C', r.dir);
        machine.install_program('C', std::string(r.dir) + "/SETUP.EXE", SETUP_BIN);
        make_program_files(machine.root('C') + "/" + r.dir, r.files);
    }
    for (const big_row& r : rows) {
        SCOPED_TRACE(r.dir);
        std::string upper = r.dir;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        char last[32];
        std::snprintf(last, sizeof last, "F%06d.EXE", r.files - 1);
        const auto on = [](const std::string& name) {
            return [name](const tmux_screen& sc) { return highlighted_text(sc) == name; };
        };
        tmux_options o = tmux_run({machine.root('C') + "/" + r.dir + "/SETUP.EXE", "-c"}, machine.env(""),
                                  machine.root('C'));
        o.timeout = 30000ms;
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text(title("C:\\" + upper + "\\*.*")));
        ASSERT_TRUE(s.wait_for("\\.. highlighted", on("-> \\..")));
        s.send_keys({"End"});
        ASSERT_TRUE(s.wait_for(std::string(last) + " highlighted by End", on(last)));
        // The last page: the last name at the foot of the fourth column.
        EXPECT_TRUE(tmux_matches(s.last_screen(), {62, 24, {{std::string(" ") + last + " ", "GGGGGGGGGGGGG"}}, colours}));
        s.send_keys({"Home"});
        ASSERT_TRUE(s.wait_for("\\.. highlighted by Home", on("-> \\..")));
        // 92 entries a page: one more PgDn than the pages after the first.
        const int pages = (r.files + 1 + 91) / 92;
        s.send_keys({"-N", std::to_string(pages), "NPage"});
        ASSERT_TRUE(s.wait_for(std::string(last) + " highlighted by PgDn", on(last)));
        s.send_keys({"Up", "Down"});
        ASSERT_TRUE(s.wait_for(std::string(last) + " again after Up, Down", on(last)));
        s.send_keys({"Escape"});
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
