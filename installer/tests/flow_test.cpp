// The whole run through the memory console, for the paths where the run
// must not claim success and must not open a shortened path.

#include "installer/flow.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "console/con_backend.h"
#include "installer_fixture.h"
#include "installer/screens.h"
#include "test_support.h"
#include "textwin.h"

namespace {

class flow_test : public installer_test {
protected:
    void SetUp() override
    {
        installer_test::SetUp();
        machine.make_dir('C', "dist");
        machine.make_dir('C', "dos");
        machine.make_dir('C', "util");
        machine.put('C', "dist/pellimor.exe", exe);
        machine.put('C', "dist/pellimor.sus", sus);
        machine.put('C', "dist/quorix.exe", tool);
        enter_dir("dist");
    }

    int run(std::initializer_list<uint16_t> keys, const char* option = "-c")
    {
        con_memory_script(keys, true);
        char arg0[] = "C:\\DIST\\TESSALINE.EXE";
        std::string arg1 = option;
        char* argv[] = {arg0, arg1.data(), nullptr};
        try {
            return tessaline_main(2, argv);
        } catch (const program_exit& e) {
            return 1000 + e.status;  // ended on a fatal path
        }
    }

    // The screen at the last key wait compared with a picture.
    ::testing::AssertionResult last_shot_matches(const screen_picture& picture)
    {
        if (con_memory_snapshots().empty()) return ::testing::AssertionFailure() << "no key wait";
        return shot_matches(con_memory_snapshots().back().cells, picture);
    }

    const std::string exe = std::string("MZ\0\x1a\r\nexe", 9);
    const std::string sus = "settings\r\n\x1a";
    const std::string tool = "MZ tool";
};

// Keeps only the first `cells` cells of a picture's screen row `row`:
// the rest of that row is not looked at.
void cut_row(screen_picture& p, int row, std::size_t cells)
{
    auto& [text, map] = p.rows[static_cast<std::size_t>(row - p.row)];
    text.resize(cells);
    map.resize(cells);
}

TEST_F(flow_test, full_install_with_both_prompts)
{
    set_path("C:\\DOS;C:\\UTIL");
    EXPECT_EQ(run({'c', '1', 13, 13}), 0);
    ASSERT_EQ(con_memory_snapshots().size(), 4u);
    EXPECT_TRUE(last_shot_matches(main_window_picture(
        {"Loading Files", "Files loaded", "Copying Files .. ", "Pellimor installed", " Press a Key"}, 0x17, 0x71)));
    EXPECT_EQ(machine.bytes('C', "autoexec.bat"), "date\r\npellimor\r\n");
    EXPECT_EQ(machine.bytes('C', "util/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('C', "util/pellimor.sus"), sus);
    EXPECT_EQ(machine.bytes('C', "util/quorix.exe"), tool);
    EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
    EXPECT_EQ(win_top, nullptr);
    EXPECT_FALSE(con_cursor_hidden());
}

TEST_F(flow_test, monochrome_from_the_option)
{
    machine.put('C', "dos/autoexec.bat", "");
    set_path("C:\\DOS");
    EXPECT_EQ(run({13}, "-b"), 0);
    EXPECT_TRUE(last_shot_matches(main_window_picture(
        {"Loading Files", "Files loaded", "Copying Files .. ", "Pellimor installed", " Press a Key"}, 0x07, 0x07)));
    EXPECT_EQ(machine.bytes('C', "dos/quorix.exe"), tool);
}

// The batch file cannot grow (the disk is full): the product files are
// still written, and the run ends saying that something went wrong.
TEST_F(flow_test, batch_lines_that_were_not_written_are_not_success)
{
    const std::string batch(100, 'x');
    machine.put('C', "dos/autoexec.bat", batch);
    set_path("C:\\DOS");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = batch.size();
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = run({13});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(machine.bytes('C', "dos/autoexec.bat"), batch);
    const std::string report = "C:\\DOS\\autoexec.bat File Write Problem: ";
    screen_picture end = main_window_picture(
        {"Loading Files", "Files loaded", report, "", "Copying Files ..", " Problem with files", " Press a Key"}, 0x17,
        0x71);
    cut_row(end, 4, 1 + report.size());  // the reason is the disk services' wording
    EXPECT_TRUE(last_shot_matches(end));
    EXPECT_EQ(machine.bytes('C', "dos/pellimor.exe"), exe);
}

// The only PATH directory is too long for a destination path: nothing is
// opened under a shortened name, the run ends as for a directory that
// cannot take the files, with the directory in the report and a reason
// that says so (the directory exists: no disk error would be true).
TEST_F(flow_test, directory_too_long_for_a_destination)
{
    const std::string long_dir = "C:\\DOS\\" + std::string(62, 'L');  // 69 characters
    machine.put('C', "dist/autoexec.bat", "");
    set_path(long_dir.c_str());
    EXPECT_EQ(run({13}), 1000);
    ASSERT_EQ(con_memory_snapshots().size(), 1u);
    screen_picture end = main_window_picture(
        {"Loading Files", "Files loaded", "Copying Files ..  Trouble opening file : ", long_dir, "Program aborted"},
        0x17, 0x71);
    cut_row(end, 4, 1 + 41);  // the reason apart: the whole row below
    EXPECT_TRUE(last_shot_matches(end));
    EXPECT_TRUE(last_shot_matches(main_window_picture({"Loading Files", "Files loaded",
                                                       "Copying Files ..  Trouble opening file : Destination path too long",
                                                       long_dir, "Program aborted"},
                                                      0x17, 0x71)));
    EXPECT_TRUE(std::filesystem::is_empty(machine.root('C') + "/dos"));
    EXPECT_EQ(machine.bytes('C', "dist/autoexec.bat"), "pellimor\r\n");
    EXPECT_EQ(win_top, nullptr);
}

}  // namespace
