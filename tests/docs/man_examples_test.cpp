// The manual pages' EXAMPLES and the README's example on directories of
// one's own, done as a reader would do them: the page is
// rendered by man, its "$ " lines run as they stand in a shell in a real
// terminal on a fresh machine (HOME, the programs on PATH, the product
// files in the current directory), the keys the prose names are pressed at
// the screens it describes, and the result is checked on the disk. The
// colours the OPTIONS name are checked against the cells on those screens,
// and the version each page names against what the programs answer. The
// README's block runs at the top of a tree whose build/ is this build.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(const std::string& line)
{
    std::size_t from = line.find_first_not_of(' ');
    std::size_t to = line.find_last_not_of(' ');
    return from == std::string::npos ? "" : line.substr(from, to - from + 1);
}

// Runs of blanks and line ends as one blank: prose as it reads.
std::string as_prose(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        while (words >> word) out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// A page as man shows it on an 80-column terminal, split into the lines
// of one section (its heading left out).
struct rendered_page {
    std::vector<std::string> all;

    explicit rendered_page(const std::string& name)
    {
        int status = -1;
        std::string text =
            command_output("MANWIDTH=80 LANG=C.UTF-8 man -l '" MAN_DIR "/" + name + ".1' 2>/dev/null", status);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) all.push_back(line);
    }
    std::vector<std::string> section(const std::string& heading) const
    {
        std::vector<std::string> out;
        bool inside = false;
        for (const std::string& line : all) {
            if (!line.empty() && line[0] != ' ') {
                inside = line == heading;
                continue;
            }
            if (inside) out.push_back(line);
        }
        return out;
    }
    // The "$ " lines, without the prompt.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const std::string& line : section("EXAMPLES"))
            if (trimmed(line).rfind("$ ", 0) == 0) out.push_back(trimmed(line).substr(2));
        return out;
    }
};

// The colours of a PC text attribute in the words of the pages.
std::string colour_name(int attr)
{
    static const char* const names[16] = {"black",      "blue",        "green",      "cyan",
                                          "red",        "magenta",     "brown",      "light grey",
                                          "dark grey",  "light blue",  "light green", "light cyan",
                                          "light red",  "light magenta", "yellow",   "white"};
    if (attr < 0) return "no PC colours";
    return std::string(names[attr & 15]) + " on " + names[attr >> 4 & 7];
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The PC attribute whose colours a phrase ends in (the longest name that
// fits: "light blue on black" is not "blue on black"), -1 for none.
int attr_named(const std::string& phrase)
{
    int found = -1;
    std::size_t longest = 0;
    for (int attr = 0; attr < 128; ++attr) {
        const std::string name = colour_name(attr);
        if (name.size() > longest && ends_with(phrase, name)) {
            found = attr;
            longest = name.size();
        }
    }
    return found;
}

// A phrase of the OPTIONS that ends in the colours of a screen cell, and
// the character the cell shows.
struct colour_claim {
    const char* phrase;
    int col, row;
    const char* text;
};

// The installer's main window as it starts: its frame (F) and its first
// line of text (T) in colour.
const screen_picture installer_in_colour = {1, 1,
    {{"╒═══════════════════════════════ Tessaline v3.0════════════════════════════════╕",
      "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
     {"│Loading Files", "FTTTTTTTTTTTTT"}},
    {{'F', 0x71}, {'T', 0x17}}};

// One moment of the example: the screen it waits for, what the prose says
// to do there, and the keys that does.
struct example_step {
    std::string screen;              // text the screen shows when the keys are due
    std::vector<std::string> shown;  // more of it, as the prose gives it
    const char* instruction;         // in the EXAMPLES prose
    std::string text;                // typed
    std::vector<std::string> keys;   // then pressed
    std::vector<colour_claim> colours;
};

class man_examples : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = top + "/home";
        cwd = top + "/cwd";
        fs::create_directories(home);
        fs::create_directories(cwd);
        for (const char* name : {"pellimor.exe", "pellimor.sus", "quorix.exe"})
            fs::copy_file(std::string(SAMPLES_DIR) + "/" + name, cwd + "/" + name);
    }
    void TearDown() override
    {
        session.reset();
    }

    // The page's commands as one shell script, stopped by the first that
    // fails, in a terminal of 80x25; then each step in turn. The status
    // the last command ends with.
    int run_example(const rendered_page& page, const std::vector<example_step>& steps)
    {
        return run_examples({&page}, steps);
    }

    // Several pages' examples one after the other in the one shell, as a
    // reader does them page after page: what one exports and where it
    // leaves the shell holds for the next.
    int run_examples(const std::vector<const rendered_page*>& pages, const std::vector<example_step>& steps)
    {
        std::vector<std::string> commands;
        std::string prose, options;
        for (const rendered_page* page : pages) {
            const std::vector<std::string> own = page->commands();
            EXPECT_FALSE(own.empty()) << "no \"$ \" lines in EXAMPLES";
            commands.insert(commands.end(), own.begin(), own.end());
            prose += as_prose(page->section("EXAMPLES")) + "\n";
            options += as_prose(page->section("OPTIONS")) + "\n";
        }
        return run_commands(commands, prose, options, steps, cwd);
    }

    // The commands as one shell script, stopped by the first that fails,
    // run in WHERE; each step's instruction must stand in the prose and
    // its colours in the options.
    int run_commands(const std::vector<std::string>& commands, const std::string& prose, const std::string& options,
                     const std::vector<example_step>& steps, const std::string& where)
    {
        std::ofstream script(top + "/example.sh");
        script << "set -e\n";
        for (const std::string& c : commands) script << c << "\n";
        script.close();

        // The reader's HOME and PATH, given to the script itself.
        session = std::make_unique<tmux_session>(tmux_run({"/usr/bin/env", "HOME=" + home,
                                                           "PATH=" BIN_DIR ":/usr/bin:/bin", "/bin/bash",
                                                           "--noprofile", "--norc", top + "/example.sh"},
                                                          {}, where));
        for (const example_step& step : steps) {
            SCOPED_TRACE(step.instruction);
            EXPECT_NE(prose.find(step.instruction), std::string::npos) << "EXAMPLES reads: " << prose;
            if (!session->wait_for_text(step.screen)) {
                ADD_FAILURE() << session->last_screen().dump();
                return -1;
            }
            const tmux_screen s = session->last_screen();
            for (const std::string& text : step.shown) EXPECT_TRUE(s.contains(text)) << text << "\n" << s.dump();
            for (const colour_claim& c : step.colours) {
                SCOPED_TRACE(c.phrase);
                EXPECT_NE(options.find(c.phrase), std::string::npos) << "OPTIONS reads: " << options;
                const int attr = attr_named(c.phrase);
                EXPECT_GE(attr, 0) << "the phrase names no colours";
                EXPECT_TRUE(tmux_matches(s, {c.col, c.row, {{c.text, "c"}}, {{'c', attr}}}))
                    << "the cell shows " << colour_name(s.pc_attr(c.col, c.row));
            }
            if (!step.text.empty()) session->send_text(step.text);
            if (!step.keys.empty()) session->send_keys(step.keys);
        }
        int status = -1;
        EXPECT_TRUE(session->wait_exit(status));
        return status;
    }

    // No drives: the manual's commands make their own under HOME.
    dos_machine machine{""};
    const std::string top = machine.base();
    std::string home, cwd;
    std::unique_ptr<tmux_session> session;
};

// What tessaline(1)'s example has the reader do, screen by screen.
std::vector<example_step> tessaline_steps()
{
    return {
        {"Enter the Boot Drive (A or C) - ",
         {},
         "asks for the boot drive: type c.",
         "c",
         {},
         {{"the main window light grey on blue", 2, 2, "L"},
          {"its frame blue on light grey", 1, 1, "╒"},
          {"the two questions' windows and the answer fields blue on light grey", 11, 11, "E"},
          {"the frames of the boot-drive question red on black", 10, 10, "╒"}}},
        {"Enter Directory Number - ",
         {" 0 C:\\DOS", " 1 C:\\UTIL"},
         "then lists 0 C:\\DOS 1 C:\\UTIL and asks for the directory number: type 1 and Enter.",
         "1",
         {"Enter"},
         {{"of the directory question cyan on black", 2, 2, "╒"}}},
        {" Press a Key",
         {"Pellimor installed"},
         "shows \"Pellimor installed\" and \" Press a Key\"; any key ends it with status 0.",
         "x",
         {},
         {}},
    };
}

// What setup(1)'s example has the reader do.
std::vector<example_step> setup_steps()
{
    return {
        {" C:\\TOOLS\\*.* : Select a File ",
         {"-> \\..", " TESSALIN.EXE"},
         "with two entries, \\.. and TESSALIN.EXE (setup's own file is not listed), the highlight on \\..: press "
         "Right, then Enter.",
         "",
         {"Right", "Enter"},
         {{"the current entry blue on light grey", 2, 24, "-"},
          {"the windows are light grey on blue", 23, 24, "T"},
          {"with frames red on black", 1, 25, "╘"}}},
    };
}

std::vector<example_step> joined(std::vector<example_step> a, const std::vector<example_step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What tessaline(1)'s example leaves on the disk.
void expect_tessaline_result(const std::string& home)
{
    const std::string c = home + "/pc/c";
    EXPECT_EQ(read_file(c + "/autoexec.bat"), "date\r\npellimor\r\n");
    for (const char* name : {"pellimor.exe", "pellimor.sus", "quorix.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(c + "/util/" + name) == read_file(std::string(SAMPLES_DIR) + "/" + name));
    }
    EXPECT_TRUE(fs::is_empty(c + "/dos"));
}

// What setup(1)'s example leaves on the screen and the disk, and what the
// installer patched does afterwards.
void expect_setup_result(const rendered_page& page, const tmux_screen& s, const std::string& home)
{
    // The lines the page shows, as the program leaves them.
    std::vector<std::string> block;
    for (const std::string& line : page.section("EXAMPLES")) {
        if (line.rfind("           ", 0) == 0 && trimmed(line).rfind("$ ", 0) != 0) block.push_back(line.substr(11));
    }
    ASSERT_EQ(block.size(), 2u) << "the result lines in EXAMPLES";
    // Where they stand depends on what the commands before printed.
    int row = 1;
    while (row < s.rows && s.row_trimmed(row) != block[0]) ++row;
    EXPECT_TRUE(tmux_matches(s, {1, row, {{picture_line(block[0]), ""}, {picture_line(block[1]), ""}}, {}}));

    // Only the installer copy's mode letter changed, to C.
    const std::string tools = home + "/pc/c/tools";
    const std::string before = read_file(BIN_DIR "/tessaline");
    const std::string after = read_file(tools + "/tessalin.exe");
    ASSERT_EQ(after.size(), before.size());
    std::size_t changed = 0, at = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) ++changed, at = i;
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(after.compare(at - 7, 8, "Morvel C"), 0);
    EXPECT_TRUE(read_file(tools + "/setup.exe") == read_file(BIN_DIR "/setup"));

    // "From now on tessalin.exe started without options draws in colour."
    tmux_session installer(tmux_run({tools + "/tessalin.exe"}, {"DOS_DRIVE_C=" + home + "/pc/c"}, tools));
    ASSERT_TRUE(installer.wait_for_text("Loading Files"));
    EXPECT_TRUE(tmux_matches(installer.last_screen(), installer_in_colour));
}

TEST_F(man_examples, tessaline_installs_onto_the_machine_it_describes)
{
    const rendered_page page("tessaline");
    EXPECT_EQ(run_example(page, tessaline_steps()), 0) << session->last_screen().dump();
    expect_tessaline_result(home);
}

TEST_F(man_examples, setup_patches_the_installer_it_describes)
{
    const rendered_page page("setup");
    const int status = run_example(page, setup_steps());
    EXPECT_EQ(status, 0) << session->last_screen().dump();
    expect_setup_result(page, session->last_screen(), home);
}

// A reader who does tessaline(1)'s example and then setup(1)'s in the same
// shell: the second still finds what its page describes, and patches the
// installer, not a product file the first one installed.
TEST_F(man_examples, both_pages_one_after_the_other)
{
    const rendered_page tessaline("tessaline"), setup("setup");
    const int status = run_examples({&tessaline, &setup}, joined(tessaline_steps(), setup_steps()));
    EXPECT_EQ(status, 0) << session->last_screen().dump();
    expect_tessaline_result(home);
    expect_setup_result(setup, session->last_screen(), home);
    for (const char* name : {"pellimor.exe", "quorix.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(home + "/pc/c/util/" + name) == read_file(std::string(SAMPLES_DIR) + "/" + name));
    }
}

// setup(1): without arguments the usage is shown on the program's screen;
// with an alternate screen the shell's lines stay above it, without one
// the screen is cleared first.
TEST(man_pages, setup_without_arguments_shows_its_usage_as_described)
{
    const rendered_page page("setup");
    const std::string description = as_prose(page.section("DESCRIPTION"));
    EXPECT_NE(description.find("on a terminal with an alternate screen (most do) that is the alternate one, so the "
                               "usage is left below the shell's lines"),
              std::string::npos)
        << description;
    EXPECT_NE(description.find("on one without (such as vt100) the terminal's screen is cleared"), std::string::npos)
        << description;
    struct row {
        const char* term;
        bool shell_line_kept;
    };
    const row rows[] = {{"xterm-256color", true}, {"vt100", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.term);
        tmux_options o = tmux_run({"/bin/sh", "-c", "echo a-shell-line; \"$0\"; echo \"exit=$?\"", BIN_DIR "/setup"});
        o.term = r.term;
        tmux_session s(o);
        ASSERT_TRUE(s.wait_for_text("exit=0"));
        const tmux_screen& screen = s.last_screen();
        EXPECT_TRUE(screen.contains(" SETUP [-c] [-b]")) << screen.dump();
        EXPECT_TRUE(screen.contains(" Must have one arguement")) << screen.dump();
        EXPECT_EQ(screen.contains("a-shell-line"), r.shell_line_kept) << screen.dump();
    }
}

// The README's lines, and the "```sh" blocks among them in order.
struct readme_text {
    std::vector<std::string> lines;

    readme_text()
    {
        std::istringstream in(read_file(README_FILE));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // The NTH block after the first line that starts with LEAD, and the
    // prose from that line to the next heading.
    std::vector<std::string> block_after(const std::string& lead, int nth) const
    {
        std::vector<std::string> out;
        bool after = false, inside = false;
        for (const std::string& line : lines) {
            if (!after) {
                after = line.rfind(lead, 0) == 0;
                continue;
            }
            if (inside) {
                if (line == "```") {
                    if (nth == 0) return out;
                    --nth;
                    inside = false;
                    out.clear();
                    continue;
                }
                out.push_back(line);
            } else if (line == "```sh") {
                inside = true;
            }
        }
        ADD_FAILURE() << "no such block after " << lead;
        return {};
    }
    std::string prose_after(const std::string& lead) const
    {
        std::vector<std::string> out;
        bool after = false, code = false;
        for (const std::string& line : lines) {
            if (!after) {
                after = line.rfind(lead, 0) == 0;
                if (!after) continue;
            } else if (line.rfind("#", 0) == 0) {
                break;
            }
            if (line.rfind("```", 0) == 0) code = !code;
            else if (!code) out.push_back(line);
        }
        return as_prose(out);
    }
};

// The README's own-directories example, its machine block as printed, at
// the top of a tree whose build/ is this one (the block before it builds
// that), with the keys its prose names.
TEST_F(man_examples, readme_own_directories_example_runs_as_written)
{
    const std::string lead = "To run the programs on your own directories";
    const readme_text readme;
    const std::vector<std::string> commands = readme.block_after(lead, 1);
    ASSERT_FALSE(commands.empty());
    const std::string tree = top + "/tree";
    fs::create_directories(tree);
    fs::create_directory_symlink(fs::path(SAMPLES_DIR).parent_path(), tree + "/build");

    const std::vector<example_step> steps = {
        {"Enter the Boot Drive (A or C) - ", {}, "so `tessaline` asks for the boot drive: type c.", "c", {}, {}},
        {"Enter Directory Number - ",
         {" 0 C:\\DOS", " 1 C:\\UTIL"},
         "then asks for the directory number: type 1 and Enter for C:\\UTIL.",
         "1",
         {"Enter"},
         {}},
        {" Press a Key", {"Pellimor installed"}, "ends at \"Press a Key\" on any key", "x", {}, {}},
        {" C:\\*.* : Select a File ",
         {"\\DIST", "\\DOS", "\\UTIL"},
         "`setup -c` opens on C:\\ with `\\DIST`, `\\DOS` and `\\UTIL`: Esc ends it, nothing changed.",
         "",
         {"Escape"},
         {}},
    };
    EXPECT_EQ(run_commands(commands, readme.prose_after(lead), "", steps, tree), 0) << session->last_screen().dump();

    const std::string pc = home + "/pc";
    EXPECT_EQ(read_file(pc + "/autoexec.bat"), "date\r\npellimor\r\n");
    for (const char* name : {"pellimor.exe", "pellimor.sus", "quorix.exe"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(pc + "/util/" + name) == read_file(std::string(SAMPLES_DIR) + "/" + name));
        EXPECT_TRUE(read_file(pc + "/dist/" + name) == read_file(std::string(SAMPLES_DIR) + "/" + name));
    }
    EXPECT_TRUE(fs::is_empty(pc + "/dos"));
    EXPECT_TRUE(session->last_screen().contains("quorix.exe")) << "ls of the installed files";
}

// Both pages name the version that both programs answer.
TEST(man_pages, name_the_version_the_programs_answer)
{
    struct program {
        const char* name;
        std::string version_line;
    };
    const program programs[] = {
        {"tessaline", "tessaline " TESSALINE_VERSION "\n"},
        {"setup", "setup (tessaline) " TESSALINE_VERSION "\n"},
    };
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        int status = -1;
        EXPECT_EQ(command_output(std::string(BIN_DIR "/") + p.name + " --version </dev/null", status), p.version_line);
        EXPECT_EQ(status, 0);
        const std::string source = read_file(std::string(MAN_DIR "/") + p.name + ".1");
        EXPECT_NE(source.find("\"tessaline " TESSALINE_VERSION "\""), std::string::npos)
            << "the .TH line of " << p.name << ".1";
    }
}

}  // namespace
