// The real tessaline in a real terminal, against a drive C: made afresh
// for each test: the screens at the moments that matter, the exit status,
// and the bytes on disk afterwards. Then the same install from a diskette
// image into a hard-disk image, read back by the reference tools.

#include <stdlib.h>
#include <sys/wait.h>

#include <ctime>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "fat_tools.h"
#include "tmux_session.h"

namespace {

// Every byte value, Ctrl-Z, CR, LF and NUL among them.
std::string binary_bytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * seed + i / 256) & 0xFF);
    return bytes;
}

// The colours of -c in the pictures: G grey panels and frames, B the
// blue main window, r the boot-drive question's frame, c the directory
// question's.
const std::vector<std::pair<char, int>> colours = {{'G', 0x71}, {'B', 0x17}, {'r', 0x04}, {'c', 0x03}};
// The maps of an interior row of the directory question (inside the grey
// panel) and of the boot-drive question.
const std::string dir_row = "GcGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGcG";
const std::string boot_row = "rBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBr";

// The main window's top rows once the files are installed, its frame in
// one attribute (F) and its text in another (T).
screen_picture installed_screen(int text, int frame)
{
    return {1, 1,
            {{"╒═══════════════════════════════ Tessaline v3.0════════════════════════════════╕",
              "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
             {"│Loading Files                                                                 │",
              "FTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTF"},
             {"│Files loaded                                                                  │",
              "FTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTF"},
             {"│Copying Files ..                                                              │",
              "FTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTF"},
             {"│Pellimor installed                                                            │",
              "FTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTF"},
             {"│ Press a Key                                                                  │",
              "FTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTF"}},
            {{'F', frame}, {'T', text}}};
}

class tessaline_tmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"dist", "dos", "util"}) machine.make_dir('C', dir);
        machine.put('C', "dist/pellimor.exe", exe);
        machine.put('C', "dist/pellimor.sus", sus);
        machine.put('C', "dist/quorix.exe", tool);
    }
    void TearDown() override { session.reset(); }

    // tessaline (in colour unless told otherwise) in C:\DIST, with the
    // given PATH; drive A: is empty.
    tmux_session& start(const std::string& path, const std::vector<std::string>& args = {"-c"})
    {
        std::vector<std::string> argv = {TESSALINE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        session = std::make_unique<tmux_session>(tmux_run(argv, machine.env(path), machine.root('C') + "/dist"));
        return *session;
    }

    // Waits for text and for the cursor where the program leaves it once
    // the screen is complete (row 0: any row), the same on two captures
    // in a row: a screen caught halfway through its update would show
    // cells that are still to come.
    testing::AssertionResult wait_screen(const std::string& text, int col, int row)
    {
        std::string previous;
        return session->wait_for("\"" + text + "\" with the cursor at " + std::to_string(col) + "," +
                                     std::to_string(row),
                                 [&](const tmux_screen& s) {
                                     if (!s.contains(text) || s.cursor_col != col || (row != 0 && s.cursor_row != row))
                                         return false;
                                     std::string now = s.dump();
                                     bool same = now == previous;
                                     previous = now;
                                     return same;
                                 });
    }

    // The program has ended with status 0.
    void expect_end()
    {
        int status = -1;
        ASSERT_TRUE(session->wait_exit(status));
        EXPECT_EQ(status, 0) << session->last_screen().dump();
    }

    // The final screen (in colour unless told otherwise), a key, the end.
    void expect_installed(bool colour = true)
    {
        ASSERT_TRUE(wait_screen(" Press a Key", 14, 0));
        EXPECT_TRUE(tmux_matches(session->last_screen(), colour ? installed_screen(0x17, 0x71)
                                                                : installed_screen(0x07, 0x07)));
        session->send_text("x");
        expect_end();
    }

    dos_machine machine;  // A: and C:
    std::unique_ptr<tmux_session> session;
    const std::string exe = binary_bytes(5000, 7);
    const std::string sus = "settings\r\n\x1a";
    const std::string tool = binary_bytes(300, 11);
};

TEST_F(tessaline_tmux, full_install_with_both_prompts)
{
    tmux_session& s = start("C:\\DOS;C:\\UTIL");
    ASSERT_TRUE(wait_screen("Enter the Boot Drive (A or C) - ", 43, 11));
    const tmux_screen boot = s.last_screen();
    EXPECT_TRUE(tmux_matches(boot, {1, 1,
        {{"╒═══════════════════════════════ Tessaline v3.0════════════════════════════════╕",
          "GGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGG"},
         {"│Loading Files                                                                 │",
          "GBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBG"},
         {"│Files loaded                                                                  │",
          "GBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBG"}},
        colours}));
    EXPECT_TRUE(tmux_matches(boot, {10, 10,
        {{"╒═══════════════════ Specify Boot Drive ════════════════════╕",
          "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
         {"│Enter the Boot Drive (A or C) -                            │",
          "rGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGGr"}},
        colours}));

    s.send_text("c");
    ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
    const tmux_screen dir = s.last_screen();
    EXPECT_TRUE(tmux_matches(dir, {1, 2,
        {{"│╒═════════════════════════════ Specify Directory═════════════════════════════╕│",
          "GccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccG"},
         {"││ 0 C:\\DOS                                                                   ││",
          dir_row},
         {"││ 1 C:\\UTIL                                                                  ││",
          dir_row}},
        colours}));
    EXPECT_TRUE(tmux_matches(dir, {1, 23,
        {{"││         Enter Directory Number -                                           ││",
          dir_row},
         {"│╘═══════════════════════════ (c) Morvel Software ════════════════════════════╛│",
          "GccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccG"}},
        colours}));

    s.send_text("1");
    s.send_keys({"Enter"});
    expect_installed();

    EXPECT_EQ(machine.bytes('C', "autoexec.bat"), "date\r\npellimor\r\n");
    EXPECT_EQ(machine.bytes('C', "util/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('C', "util/pellimor.sus"), sus);
    EXPECT_EQ(machine.bytes('C', "util/quorix.exe"), tool);
    EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
}

// As shipped the program's marker says monochrome; an option overrides
// it, the first of "-c" and "-b" winning.
TEST_F(tessaline_tmux, display_mode_from_the_marker_or_the_options)
{
    struct row {
        std::vector<std::string> args;
        int main, panel;
    };
    const row rows[] = {
        {{}, 0x07, 0x07}, {{"-b", "-c"}, 0x07, 0x07}, {{"-x", "-c", "-b"}, 0x17, 0x71}, {{"-C"}, 0x07, 0x07}};
    machine.put('C', "dos/autoexec.bat", "");
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        start("C:\\DOS", r.args);
        ASSERT_TRUE(wait_screen(" Press a Key", 14, 6));
        const tmux_screen& s = session->last_screen();
        EXPECT_TRUE(tmux_matches(s, installed_screen(r.main, r.panel)));
        EXPECT_TRUE(tmux_matches(s, {1, 12, {{"│", "F"}}, {{'F', r.panel}}})) << "the frame's side";
        session->send_text("x");
        expect_end();
    }
}

// A batch file along PATH and a single directory: no question at all.
TEST_F(tessaline_tmux, batch_file_found_without_prompt)
{
    machine.put('C', "dos/autoexec.bat", "PATH C:\\DOS\r\n\x1a");
    start("C:\\DOS");
    expect_installed();
    EXPECT_EQ(machine.bytes('C', "dos/autoexec.bat"), "PATH C:\\DOS\r\n pellimor\r\n");
    EXPECT_EQ(machine.bytes('C', "dos/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('C', "dos/quorix.exe"), tool);
    EXPECT_FALSE(machine.exists('C', "autoexec.bat"));
}

// A directory whose UTF-8 name code page 437 can spell, on DOS_PATH in
// UTF-8: listed with its own glyphs, and the files go there.
TEST_F(tessaline_tmux, installs_into_a_directory_named_beyond_ascii)
{
    machine.make_dir('C', "Übung");
    machine.put('C', "Übung/autoexec.bat", "rem\r\n");
    tmux_session& s = start("C:\\DOS;C:\\ÜBUNG");
    ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 3,
        {{"││ 0 C:\\DOS                                                                   ││",
          dir_row},
         {"││ 1 C:\\ÜBUNG                                                                 ││",
          dir_row}},
        colours}));
    s.send_text("1");
    s.send_keys({"Enter"});
    expect_installed();
    EXPECT_EQ(machine.bytes('C', "Übung/autoexec.bat"), "rem\r\npellimor\r\n");
    EXPECT_EQ(machine.bytes('C', "Übung/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('C', "Übung/pellimor.sus"), sus);
    EXPECT_EQ(machine.bytes('C', "Übung/quorix.exe"), tool);
}

TEST_F(tessaline_tmux, existing_data_file_is_left_alone)
{
    machine.put('C', "dist/autoexec.bat", "");
    machine.put('C', "util/pellimor.sus", "the user's data");
    machine.put('C', "util/pellimor.exe", "old program");
    start("C:\\UTIL");
    expect_installed();
    EXPECT_EQ(machine.bytes('C', "util/pellimor.sus"), "the user's data");
    EXPECT_EQ(machine.bytes('C', "util/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('C', "util/quorix.exe"), tool);
    EXPECT_EQ(machine.bytes('C', "dist/autoexec.bat"), "pellimor\r\n");
}

TEST_F(tessaline_tmux, esc_at_each_prompt)
{
    struct row {
        std::vector<std::string> answers;  // before the Esc
        const char* prompt;
        int field_col, field_row;
        const char* batch;  // afterwards; none: not created
    };
    const row rows[] = {
        {{}, "Enter the Boot Drive (A or C) - ", 43, 11, nullptr},
        {{"c"}, "Enter Directory Number - ", 37, 23, "date\r\npellimor\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.prompt);
        machine.remove('C', "autoexec.bat");
        tmux_session& s = start("C:\\DOS;C:\\UTIL");
        for (const std::string& answer : r.answers) {
            ASSERT_TRUE(wait_screen("Enter the Boot Drive (A or C) - ", 43, 11));
            s.send_text(answer);
        }
        ASSERT_TRUE(wait_screen(r.prompt, r.field_col, r.field_row));
        s.send_keys({"Escape"});
        expect_end();
        if (r.batch)
            EXPECT_EQ(machine.bytes('C', "autoexec.bat"), r.batch);
        else
            EXPECT_FALSE(machine.exists('C', "autoexec.bat"));
        EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
        EXPECT_FALSE(machine.exists('C', "util/pellimor.exe"));
    }
}

TEST_F(tessaline_tmux, rejected_answers)
{
    tmux_session& s = start("C:\\DOS;C:\\UTIL");
    ASSERT_TRUE(wait_screen("Enter the Boot Drive (A or C) - ", 43, 11));
    s.send_text("b");
    ASSERT_TRUE(wait_screen("Answer not understood - Please enter again", 43, 11));
    // The interior in the main window's colours, only the field as before.
    EXPECT_TRUE(tmux_matches(s.last_screen(), {10, 11,
        {{"│Enter the Boot Drive (A or C) -                            │",
          "rBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBGBBBBBBBBBBBBBBBBBBBBBBBBBBr"},
         {"│If you use drive A, make sure the boot disk is in drive    │",
          boot_row},
         {"│The Pellimor disk can now be removed if necessary          │",
          boot_row},
         {"│                                                           │",
          boot_row},
         {"│                                                           │",
          boot_row},
         {"│Answer not understood - Please enter again                 │",
          boot_row},
         {"│                                                           │",
          boot_row},
         {"│                                                           │",
          boot_row},
         {"│                                                           │",
          boot_row}},
        colours}));

    s.send_text("a");
    ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
    s.send_text("2");
    s.send_keys({"Enter"});
    ASSERT_TRUE(wait_screen(" Not an acceptable answer", 37, 23));
    // The answer taken off the field, the reason behind it.
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
        {{"││         Enter Directory Number -       Not an acceptable answer            ││",
          dir_row}},
        colours}));
    s.send_text("0");
    s.send_keys({"Enter"});
    expect_installed();
    EXPECT_EQ(machine.bytes('C', "dos/pellimor.exe"), exe);
    EXPECT_EQ(machine.bytes('A', "autoexec.bat"), "date\r\npellimor\r\n");
    EXPECT_FALSE(machine.exists('C', "autoexec.bat"));
}

// "--help" and "--version" as the first argument answer on standard
// output and end with status 0 before anything else: on a machine whose
// PATH holds a batch file nothing is appended, and no terminal or drive is
// needed. Anywhere else the argument is ignored, as any other is.
TEST_F(tessaline_tmux, help_and_version_answer_before_anything_else)
{
    struct row {
        std::vector<std::string> args;
        std::string first_line;  // none: the installer runs
        bool colour;             // when it runs
    };
    const row rows[] = {
        {{"--help"}, "Usage: tessaline [-c | -b]", false},
        {{"--version"}, "tessaline " TESSALINE_VERSION, false},
        {{"--help", "-c"}, "Usage: tessaline [-c | -b]", false},
        {{"-c", "--help"}, "", true},
        {{"-help"}, "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        machine.put('C', "dos/autoexec.bat", "rem\r\n");
        machine.remove('C', "dos/pellimor.exe");
        tmux_session& s = start("C:\\DOS", r.args);
        if (r.first_line.empty()) {
            expect_installed(r.colour);
            EXPECT_EQ(machine.bytes('C', "dos/autoexec.bat"), "rem\r\npellimor\r\n");
            continue;
        }
        int status = -1;
        ASSERT_TRUE(s.wait_exit(status));
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 1, {{picture_line(r.first_line), ""}}, {}}));
        EXPECT_EQ(machine.bytes('C', "dos/autoexec.bat"), "rem\r\n");
        EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
    }

    // Without a terminal and without a single drive variable.
    for (const char* arg : {"--help", "--version"}) {
        SCOPED_TRACE(arg);
        int status = -1;
        std::string text = command_output(std::string("env -i ") + TESSALINE_BIN + " " + arg + " </dev/null 2>&1", status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(text.substr(0, text.find('\n')), arg == std::string("--help") ? "Usage: tessaline [-c | -b]"
                                                                                : "tessaline " TESSALINE_VERSION);
    }
}

// A listed directory of 69 characters cannot take "pellimor.exe" in an
// 81-character path: its number gets the reason behind the prompt, which
// asks again.
TEST_F(tessaline_tmux, a_listed_directory_too_long_says_why)
{
    const std::string long_dir = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH";
    ASSERT_EQ(long_dir.size(), 69u);
    machine.put('C', "dos/autoexec.bat", "");
    tmux_session& s = start("C:\\DOS;" + long_dir);
    ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 4,
        {{"││ 1 C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH    ││",
          dir_row}},
        colours}));
    s.send_text("1");
    s.send_keys({"Enter"});
    ASSERT_TRUE(wait_screen(" Directory name too long", 37, 23));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
        {{"││         Enter Directory Number -       Directory name too long             ││",
          dir_row}},
        colours}));
    s.send_text("0");
    s.send_keys({"Enter"});
    expect_installed();
    EXPECT_EQ(machine.bytes('C', "dos/pellimor.exe"), exe);
}

TEST_F(tessaline_tmux, product_file_missing_empty_or_too_large)
{
    struct row {
        const char* name;
        std::string bytes;  // "-": no such file
        std::string report;
        std::string name_line;
    };
    const row rows[] = {
        {"quorix.exe", "-", "Loading Files Can not find files.: ", ""},
        {"pellimor.sus", "", "Loading Files Trouble reading file : ", "pellimor.sus -- Program aborted"},
        {"pellimor.exe", std::string(65536, 'x'), "Loading Files Trouble reading file : ",
         "pellimor.exe -- Program aborted"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        machine.put('C', "dist/pellimor.exe", exe);
        machine.put('C', "dist/pellimor.sus", sus);
        machine.put('C', "dist/quorix.exe", tool);
        machine.remove('C', std::string("dist/") + r.name);
        if (r.bytes != "-") machine.put('C', std::string("dist/") + r.name, r.bytes);

        tmux_session& s = start("C:\\DOS");
        ASSERT_TRUE(wait_screen(r.report, 2 + static_cast<int>(r.name_line.size()), 3));
        // The report follows the text at the cursor (the host's words on
        // the error after it are not the point); then the name as given,
        // not the path it was found under.
        EXPECT_TRUE(tmux_matches(s.last_screen(), {2, 2, {{r.report, ""}, {picture_line(r.name_line, 32), ""}}, {}}));
        s.send_text("x");
        expect_end();
        EXPECT_FALSE(machine.exists('C', "dos/pellimor.exe"));
        EXPECT_FALSE(machine.exists('C', "autoexec.bat"));
    }
}

TEST_F(tessaline_tmux, destination_directory_missing)
{
    machine.put('C', "dist/autoexec.bat", "");
    tmux_session& s = start("C:\\NODIR");
    ASSERT_TRUE(wait_screen("Program aborted", 17, 6));
    EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 4,
        {{"│Copying Files ..  Trouble opening file : ",
          "GBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
         {"│C:\\NODIR\\pellimor.exe ",
          "GBBBBBBBBBBBBBBBBBBBBBB"},
         {"│Program aborted ",
          "GBBBBBBBBBBBBBBBB"}},
        colours}));
    s.send_text("x");
    expect_end();
    EXPECT_EQ(machine.bytes('C', "dist/autoexec.bat"), "pellimor\r\n");
    EXPECT_FALSE(machine.exists('C', "nodir"));
}

// The README's demo: demo/run on the build's sample files.
TEST_F(tessaline_tmux, demo_script)
{
    session = std::make_unique<tmux_session>(
        tmux_run({DEMO_RUN}, {"BUILD_DIR=" BUILD_DIR, "DEMO_DIR=" + machine.root('C') + "/demo"}));
    ASSERT_TRUE(session->wait_for_text("Enter the Boot Drive (A or C) - "));
    session->send_text("c");
    ASSERT_TRUE(session->wait_for_text(" 2 C:\\GAMES"));
    session->send_text("1");
    session->send_keys({"Enter"});
    ASSERT_TRUE(session->wait_for_text("Pellimor installed"));
    session->send_text("x");
    ASSERT_TRUE(session->wait_for_text("installed files:"));
    const std::string c = machine.root('C') + "/demo/drive_c";
    // The build's samples read beside the drives, through a link.
    machine.link(dos_machine::outside, "samples", BUILD_DIR "/samples");
    for (const std::string name : {"pellimor.exe", "pellimor.sus", "quorix.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(machine.bytes(dos_machine::outside, "samples/" + name),
                  machine.bytes('C', "demo/drive_c/util/" + name));
        EXPECT_TRUE(session->last_screen().contains(c + "/util/" + name)) << session->last_screen().dump();
    }
    std::string text = machine.bytes('C', "demo/drive_c/autoexec.bat");
    EXPECT_EQ(text.substr(text.size() - 13), "\r\n pellimor\r\n");
    int status = -1;
    ASSERT_TRUE(session->wait_exit(status));
    EXPECT_EQ(status, 0);
}

// In a terminal smaller than 80x25 demo/run says so, with what to do, and
// ends before it makes the machine or starts the installer.
TEST_F(tessaline_tmux, demo_script_in_a_small_terminal_says_what_to_do)
{
    const int sizes[][2] = {{80, 24}, {79, 25}};
    for (const auto& size : sizes) {
        const std::string shown = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        SCOPED_TRACE(shown);
        session = std::make_unique<tmux_session>(tmux_run(
            {DEMO_RUN}, {"BUILD_DIR=" BUILD_DIR, "DEMO_DIR=" + machine.root('C') + "/demo"}, "", size[0], size[1]));
        int status = -1;
        ASSERT_TRUE(session->wait_exit(status));
        EXPECT_EQ(status, 1);
        ASSERT_TRUE(session->wait_for_text("this one is " + shown + ". Make the window larger"));
        const tmux_screen& s = session->last_screen();
        EXPECT_TRUE(s.contains("needs a terminal of at least 80 columns and 25 rows")) << s.dump();
        EXPECT_FALSE(s.alternate) << s.dump();
        EXPECT_FALSE(machine.exists('C', "demo"));
    }
}

// Drive A: a 1.44 MB diskette image holding the product files, the
// current drive; C: an image of a hard disk (or a superfloppy) with
// C:\DOS and C:\UTIL on DOS_PATH and perhaps a batch file in its root.
class tessaline_images_tmux : public tessaline_tmux {
protected:
    void SetUp() override {}

    void stock(const std::string& c_kind)
    {
        machine.image('A', "fat12-1440");
        machine.mcopy('A', "PELLIMOR.EXE", exe, product_stamp);
        machine.mcopy('A', "PELLIMOR.SUS", sus, product_stamp);
        machine.mcopy('A', "QUORIX.EXE", tool, product_stamp);
        machine.image('C', c_kind);
        machine.mmd('C', "DOS");
        machine.mmd('C', "UTIL");
    }

    tmux_session& start_on_a()
    {
        std::vector<std::string> env = machine.env("C:\\DOS;C:\\UTIL");
        env.push_back("DOS_CWD=A:\\");
        session = std::make_unique<tmux_session>(tmux_run({TESSALINE_BIN, "-c"}, env, machine.base()));
        return *session;
    }

    static constexpr std::time_t product_stamp = 760'000'000;  // 1994
};

TEST_F(tessaline_images_tmux, installs_from_a_diskette_image_into_a_disk_image)
{
    struct row {
        const char* c_kind;
        const char* batch;  // C:\AUTOEXEC.BAT before; null: none
        std::string after;
    };
    const row rows[] = {
        {"disk-fat16", nullptr, "date\r\npellimor\r\n"},
        {"disk-fat16", "@echo off\r\n\x1a", "@echo off\r\n pellimor\r\n"},
        {"fat32", "rem\r\n", "rem\r\npellimor\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.c_kind) + (r.batch ? " with a batch file" : " without a batch file"));
        stock(r.c_kind);
        if (r.batch) machine.mcopy('C', "AUTOEXEC.BAT", r.batch);
        const std::string diskette = machine.image_bytes('A');

        tmux_session& s = start_on_a();
        ASSERT_TRUE(wait_screen("Enter the Boot Drive (A or C) - ", 43, 11));
        s.send_text("c");
        ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
        EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 2,
            {{"│╒═════════════════════════════ Specify Directory═════════════════════════════╕│",
              "GccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccG"},
             {"││ 0 C:\\DOS                                                                   ││",
              dir_row},
             {"││ 1 C:\\UTIL                                                                  ││",
              dir_row}},
            colours}));
        s.send_text("1");
        s.send_keys({"Enter"});
        expect_installed();

        std::string said;
        EXPECT_TRUE(machine.fsck_clean('A', &said)) << said;
        EXPECT_TRUE(machine.fsck_clean('C', &said)) << said;
        EXPECT_TRUE(machine.image_bytes('A') == diskette) << "the diskette is only read";
        EXPECT_EQ(machine.mtype('C', "AUTOEXEC.BAT"), r.after);
        EXPECT_EQ(machine.mtype('C', "UTIL\\PELLIMOR.EXE"), exe);
        EXPECT_EQ(machine.mtype('C', "UTIL\\PELLIMOR.SUS"), sus);
        EXPECT_EQ(machine.mtype('C', "UTIL\\QUORIX.EXE"), tool);
        EXPECT_EQ(machine.image_names('C', "UTIL"),
                  (std::vector<std::string>{"PELLIMOR.EXE", "PELLIMOR.SUS", "QUORIX.EXE"}))
            << "stored short names, nothing else";
        EXPECT_EQ(machine.image_names('C', "DOS"), std::vector<std::string>{});
        for (const char* name : {"UTIL\\PELLIMOR.EXE", "UTIL\\PELLIMOR.SUS", "UTIL\\QUORIX.EXE"}) {
            dos_machine::image_entry e;
            ASSERT_TRUE(machine.entry('C', name, e)) << name;
            EXPECT_EQ(e.attrib, 0x20) << name << ": a new file has the archive bit alone";
        }
    }
}

// demo/run --images: the README's demo on disk images, read back by mtools.
TEST_F(tessaline_tmux, demo_script_on_images)
{
    const std::string demo = machine.root('C') + "/demo";
    session = std::make_unique<tmux_session>(
        // Wide enough that the long host paths of the closing lines stay whole.
        tmux_run({DEMO_RUN, "--images"}, {"BUILD_DIR=" BUILD_DIR, "DEMO_DIR=" + demo}, "", 200));
    ASSERT_TRUE(session->wait_for_text("Enter the Boot Drive (A or C) - ", 15000ms));
    session->send_text("c");
    ASSERT_TRUE(session->wait_for_text(" 2 C:\\GAMES"));
    session->send_text("2");
    session->send_keys({"Enter"});
    ASSERT_TRUE(session->wait_for_text("Pellimor installed"));
    session->send_text("x");
    ASSERT_TRUE(session->wait_for_text("installed files (mdir):"));
    int status = -1;
    ASSERT_TRUE(session->wait_exit(status));
    EXPECT_EQ(status, 0) << session->last_screen().dump();
    const tmux_screen& shown = session->last_screen();
    EXPECT_TRUE(shown.contains("The demo machine's drive C: is the disk image " + demo + "/drive_c.img")) << shown.dump();

    const std::string c_img = demo + "/drive_c.img@@1M";
    machine.link(dos_machine::outside, "samples", BUILD_DIR "/samples");
    for (const std::string name : {"PELLIMOR.EXE", "PELLIMOR.SUS", "QUORIX.EXE"}) {
        SCOPED_TRACE(name);
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const tool_result typed = run_tool({"mtype", "-i", c_img, "::GAMES/" + name});
        EXPECT_EQ(typed.status, 0) << typed.output;
        EXPECT_TRUE(typed.output == machine.bytes(dos_machine::outside, "samples/" + lower))
            << "GAMES\\" << name << " is the sample's copy";
        EXPECT_TRUE(shown.contains(name.substr(0, name.find('.')))) << shown.dump();
    }
    const tool_result batch = run_tool({"mtype", "-i", c_img, "::AUTOEXEC.BAT"});
    EXPECT_EQ(batch.output, "@echo off\r\nprompt $p$g\r\npath C:\\DOS;C:\\UTIL;C:\\GAMES\r\n pellimor\r\n");
    EXPECT_EQ(run_tool({"mdir", "-b", "-i", c_img, "::DOS"}).output, "") << "nothing in C:\\DOS";
    EXPECT_EQ(run_tool({"mdir", "-b", "-i", c_img, "::UTIL"}).output, "") << "nothing in C:\\UTIL";
}

}  // namespace

// Typed characters that arrive together at the directory prompt, with
// editing keys among them: the field holds exactly what they make,
// nothing made up from a cut escape sequence (an Esc would end the
// prompt), and Enter installs into the directory of that number.
TEST_F(tessaline_tmux, a_burst_typed_at_the_directory_prompt_is_the_answer)
{
    struct burst_row {
        std::string bytes;  // one write
        std::string field;  // what the field then shows
        int number;
    };
    const burst_row rows[] = {
        {"7", "7", 7},
        {"11", "11", 11},
        {"9\x7f" "3", "3", 3},
        {"\x1b[H1\x1b[F0", "10", 10},
        {"4\x1b[D\x1b[3~" "5", "5", 5},
        {"2\x1b[D\x1b[C" "\x1bOH" "\x1bOF", "2", 2},
    };
    std::string path = "C:\\DOS;C:\\UTIL";
    for (int i = 2; i < 12; ++i) {
        machine.make_dir('C', "d" + std::to_string(i));
        path += ";C:\\D" + std::to_string(i);
    }
    const bool had_batch = machine.exists('C', "autoexec.bat");
    const std::string batch = had_batch ? machine.bytes('C', "autoexec.bat") : "";
    for (const burst_row& row : rows) {
        SCOPED_TRACE(testing::Message() << "answer " << row.number);
        if (had_batch) machine.put('C', "autoexec.bat", batch);  // as it was before the last row's install
        tmux_session& s = start(path);
        ASSERT_TRUE(wait_screen("Enter the Boot Drive (A or C) - ", 43, 11));
        s.send_text("c");
        ASSERT_TRUE(wait_screen("Enter Directory Number - ", 37, 23));
        s.send_bytes(row.bytes);
        ASSERT_TRUE(wait_screen("Enter Directory Number - " + row.field, 37 + static_cast<int>(row.field.size()), 23));
        EXPECT_EQ(s.exit_status(), -1) << "still running";
        EXPECT_TRUE(tmux_matches(s.last_screen(), {1, 23,
            {{picture_line("││         Enter Directory Number - " + row.field, 78) + "││", dir_row}}, colours}));
        s.send_keys({"Enter"});
        expect_installed();
        const std::string dir = row.number == 0 ? "dos" : row.number == 1 ? "util" : "d" + std::to_string(row.number);
        EXPECT_EQ(machine.bytes('C', dir + "/pellimor.exe"), exe);
    }
}
