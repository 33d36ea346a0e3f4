// setup's whole run through the memory console on a temporary drive: the
// usage lines, the start path, the selector's colours, the patch and its
// result line, and every exit status.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "console/con_backend.h"
#include "console/con.h"
#include "console/con_memory.h"
#include "console/fs.h"
#include "selector/select.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "setup/setup_flow.h"
#include "test_support.h"
#include "textwin/keys.h"

namespace {

// A program file: some code, its marker as shipped, and more code.
std::string program_file(const char* marker = "Morvel B")
{
    std::string s(5000, 'M');
    s += marker;
    s += std::string("\0-c\0-b\0", 7);
    s += std::string(3000, 'z');
    return s;
}

// Lines of text from a place of the screen, whatever their attributes.
std::string pad(std::string line, std::size_t width = 80)
{
    line.resize(width, ' ');
    return line;
}

// The selector's row of entries at the first key wait: C:\UTIL's parent
// (highlighted), SUB and PROG.EXE, each in its 20-cell column, from the
// frame's left side.
const std::string util_entries = "\xB3" + pad("-> \\.. ", 20) + pad("   \\SUB ", 20) + pad(" PROG.EXE ", 20);

struct setup_test : ::testing::Test {
    dos_machine machine{"C"};
    std::vector<std::string> args;

    void SetUp() override
    {
        machine_map(machine, "C:\\");
        machine.make_dir('C', "util/sub");
        machine.put('C', "util/setup.exe", program_file());
        machine.put('C', "util/prog.exe", program_file());
        con_memory_start();
        fs_set_report_sink(con_write_stderr_text);
    }
    void TearDown() override
    {
        fs_set_report_sink(nullptr);
        fs_close_all();
        con_memory_start();
    }

    // Runs setup with these arguments and keys; the status it ends with.
    int run(std::vector<std::string> arguments, std::vector<uint16_t> keys)
    {
        args = std::move(arguments);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        con_memory_script(std::move(keys), true);
        int status;
        try {
            status = setup_main(static_cast<int>(args.size()), argv.data());
        } catch (const program_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(con_memory_keys_left(), 0u) << "keys left unread";
        return status;
    }
    char letter_of(const std::string& relative) const
    {
        const std::string s = machine.bytes('C', relative);  // "(missing)" is too short
        return s.size() > 5007 ? s[5007] : '?';
    }
};

TEST_F(setup_test, without_an_argument_it_shows_the_usage_lines)
{
    con_write("something already on the screen");
    EXPECT_EQ(run({"C:\\UTIL\\SETUP.EXE"}, {}), 0);
    EXPECT_TRUE(screen_matches(
        picture_text(1, 1, {pad(""), pad(" SETUP [-c] [-b]"), pad(" Must have one arguement"), pad("")})));
}

TEST_F(setup_test, the_chosen_file_gets_the_letter_of_the_mode)
{
    struct run_case {
        std::vector<std::string> args;
        char letter;
        int interior, frame, highlight;  // as seen in the file window
    };
    const run_case cases[] = {
        {{"C:\\UTIL\\SETUP.EXE", "-c"}, 'C', 0x17, 0x04, 0x71},
        {{"C:\\UTIL\\SETUP.EXE", "-b"}, 'B', 0x07, 0x04, 0x0f},
        {{"C:\\UTIL\\SETUP.EXE", "-b", "-c"}, 'B', 0x07, 0x04, 0x0f},
        {{"C:\\UTIL\\SETUP.EXE", "prog", "-c"}, 'C', 0x17, 0x04, 0x71},
        // No option: setup's own marker, "Morvel B" as shipped.
        {{"C:\\UTIL\\SETUP.EXE", "-C"}, 'B', 0x07, 0x04, 0x0f},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        machine.put('C', "util/prog.exe", program_file(c.letter == 'C' ? "Morvel B" : "Morvel C"));
        con_memory_start();
        // C:\UTIL lists .., SUB and PROG.EXE (never SETUP.EXE), one row.
        EXPECT_EQ(run(c.args, {key_end, key_enter}), 0);
        EXPECT_EQ(letter_of("util/prog.exe"), c.letter);
        EXPECT_EQ(letter_of("util/setup.exe"), 'B');
        EXPECT_TRUE(screen_matches(picture_text(1, 1, {"C:\\UTIL\\PROG.EXE    ", " Successful         "})));
        ASSERT_EQ(con_memory_snapshots().size(), 2u);
        // The window's top edge with the title; below it the frame, the
        // highlighted "..", and the interior at column 61.
        const std::string title = " C:\\UTIL\\*.* : Select a File ";
        const screen_picture window{
            1, 23,
            {{"\xD5" + std::string(24, '\xCD') + title + std::string(25, '\xCD') + "\xB8", std::string(80, 'F')},
             {util_entries, "FH" + std::string(58, '.') + "I"}},
            {{'F', c.frame}, {'H', c.highlight}, {'I', c.interior}}};
        EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, window));
    }
}

TEST_F(setup_test, esc_opens_nothing)
{
    EXPECT_EQ(run({"C:\\UTIL\\SETUP.EXE", "-c"}, {key_right, key_esc}), 0);
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    EXPECT_TRUE(screen_matches(picture_text(1, 1, std::vector<std::string>(25, pad("")))));
}

TEST_F(setup_test, a_file_without_a_marker_is_not_successful)
{
    machine.put('C', "util/prog.exe", std::string(9000, 'M') + "Morvel");
    EXPECT_EQ(run({"C:\\UTIL\\SETUP.EXE", "-c"}, {key_end, key_enter}), 0);
    EXPECT_TRUE(screen_matches(picture_text(1, 1, {"C:\\UTIL\\PROG.EXE ", "Not Successful "})));
}

TEST_F(setup_test, a_directory_with_nothing_to_list_is_tried_as_a_file)
{
    // A root directory has no parent entry, so nothing at all is listed.
    dos_machine bare{"C"};
    machine_map(bare, "C:\\");
    bare.put('C', "setup.exe", program_file());
    bare.put('C', "read.me", "x");
    EXPECT_EQ(run({"C:\\SETUP.EXE", "-c"}, {}), 1);
    EXPECT_TRUE(screen_matches(picture_text(1, 2, {" File Not Available: "})));
}

TEST_F(setup_test, read_only_files_are_not_offered)
{
    machine.put('C', "util/ro.exe", program_file());
    machine.make_read_only('C', "util/ro.exe");
    machine.put('C', "util/notes.txt", program_file());
    EXPECT_EQ(run({"C:\\UTIL\\SETUP.EXE", "-c"}, {key_esc}), 0);
    ASSERT_EQ(con_memory_snapshots().size(), 1u);
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, picture_text(1, 24, {util_entries})));
}

// A process file size limit below the marker's block makes the write-back
// fail, as a full disk would.
TEST_F(setup_test, a_block_that_cannot_be_written_back_is_reported_with_status_one)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 4095;
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = run({"C:\\UTIL\\SETUP.EXE", "-c"}, {key_end, key_enter});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(status, setup_write_failed_status);
    EXPECT_EQ(letter_of("util/prog.exe"), 'B');
    EXPECT_TRUE(
        screen_matches(picture_text(1, 1, {"C:\\UTIL\\PROG.EXE ", "Not Successful ", " Write Failed: Disk full  "})));
}

TEST_F(setup_test, the_start_path_is_the_program_directory_else_the_current_one)
{
    struct start_case {
        const char* cwd;  // the directory the process works in, by its host names
        std::string argv0;
        const char* want;
    };
    const start_case cases[] = {
        {"C:\\", "C:\\UTIL\\SETUP.EXE", "C:\\UTIL\\*.*"},
        {"C:\\", "C:\\SETUP.EXE", "C:\\*.*"},
        {"C:\\util", "SETUP", "C:\\UTIL\\*.*"},
        {"C:\\util\\sub", "/usr/local/bin/setup", "C:\\UTIL\\SUB\\*.*"},
        {"C:\\", "setup", "C:\\*.*"},
        {"C:\\util", "C:\\" + std::string(78, 'A') + "\\SETUP.EXE", "C:\\UTIL\\*.*"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.argv0);
        machine_map(machine, c.cwd);
        if (HasFatalFailure()) return;
        char path[select_path_size];
        setup_start_path(path, c.argv0.c_str());
        EXPECT_STREQ(path, c.want);
    }
}

}  // namespace
