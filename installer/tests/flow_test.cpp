// The whole run through the memory console, for the paths where the run
// must not claim success and must not open a shortened path.

#include "flow.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "console/con_backend.h"
#include "installer_fixture.h"
#include "screens.h"
#include "test_support.h"
#include "textwin.h"

namespace {

class flow_test : public installer_test {
protected:
    void SetUp() override
    {
        installer_test::SetUp();
        make_dir("dist");
        make_dir("dos");
        make_dir("util");
        put_file("dist/pellimor.exe", exe);
        put_file("dist/pellimor.sus", sus);
        put_file("dist/quorix.exe", tool);
        enter_dir("dist");
    }

    int run(std::initializer_list<uint16_t> keys, const char* option = "-c")
    {
        shot_keys_start(keys);
        char arg0[] = "C:\\DIST\\TESSALINE.EXE";
        std::string arg1 = option;
        char* argv[] = {arg0, arg1.data(), nullptr};
        try {
            return tessaline_main(2, argv);
        } catch (const program_exit& e) {
            return 1000 + e.status;  // ended on a fatal path
        }
    }

    // The main window's interior row (1-based) at the last key wait.
    std::string main_row(int row) { return shots().back().text(row + 1, 2, 79); }

    const std::string exe = std::string("MZ\0\x1a\r\nexe", 9);
    const std::string sus = "settings\r\n\x1a";
    const std::string tool = "MZ tool";
};

std::string pad(std::string s)
{
    s.resize(78, ' ');
    return s;
}

TEST_F(flow_test, full_install_with_both_prompts)
{
    set_path("C:\\DOS;C:\\UTIL");
    EXPECT_EQ(run({'c', '1', 13, 13}), 0);
    ASSERT_EQ(shots().size(), 4u);
    EXPECT_EQ(main_row(1), pad("Loading Files"));
    EXPECT_EQ(main_row(2), pad("Files loaded"));
    EXPECT_EQ(main_row(3), pad("Copying Files .. "));
    EXPECT_EQ(main_row(4), pad("Pellimor installed"));
    EXPECT_EQ(main_row(5), pad(" Press a Key"));
    EXPECT_TRUE(shots().back().attr_all(6, 2, 79, 0x17));
    EXPECT_EQ(file_bytes("autoexec.bat"), "date\r\npellimor\r\n");
    EXPECT_EQ(file_bytes("util/pellimor.exe"), exe);
    EXPECT_EQ(file_bytes("util/pellimor.sus"), sus);
    EXPECT_EQ(file_bytes("util/quorix.exe"), tool);
    EXPECT_FALSE(file_exists("dos/pellimor.exe"));
    EXPECT_EQ(win_top, nullptr);
    EXPECT_FALSE(con_cursor_hidden());
}

TEST_F(flow_test, monochrome_from_the_option)
{
    put_file("dos/autoexec.bat", "");
    set_path("C:\\DOS");
    EXPECT_EQ(run({13}, "-b"), 0);
    const screen_shot& end = shots().back();
    EXPECT_TRUE(end.attr_all(1, 1, 80, 0x07)) << end.attrs_hex(1, 1, 80);
    EXPECT_TRUE(end.attr_all(5, 2, 79, 0x07)) << end.attrs_hex(5, 2, 79);
    EXPECT_EQ(main_row(4), pad("Pellimor installed"));
    EXPECT_EQ(file_bytes("dos/quorix.exe"), tool);
}

// The batch file cannot grow (the disk is full): the product files are
// still written, and the run ends saying that something went wrong.
TEST_F(flow_test, batch_lines_that_were_not_written_are_not_success)
{
    const std::string batch(100, 'x');
    put_file("dos/autoexec.bat", batch);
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
    EXPECT_EQ(file_bytes("dos/autoexec.bat"), batch);
    EXPECT_EQ(main_row(3).substr(0, 40), "C:\\DOS\\autoexec.bat File Write Problem: ");
    EXPECT_EQ(main_row(6), pad(" Problem with files"));
    EXPECT_EQ(main_row(7), pad(" Press a Key"));
    EXPECT_EQ(file_bytes("dos/pellimor.exe"), exe);
}

// The only PATH directory is too long for a destination path: nothing is
// opened under a shortened name, the run ends as for a directory that
// cannot take the files, with the directory in the report.
TEST_F(flow_test, directory_too_long_for_a_destination)
{
    const std::string long_dir = "C:\\DOS\\" + std::string(62, 'L');  // 69 characters
    put_file("dist/autoexec.bat", "");
    set_path(long_dir.c_str());
    EXPECT_EQ(run({13}), 1000);
    ASSERT_EQ(shots().size(), 1u);
    EXPECT_EQ(main_row(3).substr(0, 41), "Copying Files ..  Trouble opening file : ");
    EXPECT_EQ(main_row(4), pad(long_dir));
    EXPECT_EQ(main_row(5), pad("Program aborted"));
    EXPECT_TRUE(std::filesystem::is_empty(drive + "/dos"));
    EXPECT_EQ(file_bytes("dist/autoexec.bat"), "pellimor\r\n");
    EXPECT_EQ(win_top, nullptr);
}

}  // namespace
