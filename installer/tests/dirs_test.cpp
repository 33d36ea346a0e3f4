/*
 * Tests the directory choice from its parts up: splitting, number reading and path building are
 * called directly on tables of inputs, then choose_install_dir runs whole on scripted keys and
 * clicks. The window tests set PATH, queue the input and only then make the call, which uses up
 * the queue until an answer is taken or Esc ends it. Results are compared with the returned
 * directory and with snapshots of the screen, one for each scripted key, showing what stood there
 * before that key was read. Pictures use screen positions, so cell 1,1 of the dialog's interior is
 * column 3, row 3.
 */
#include "installer/dirs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "installer/screens.h"
#include "test_support.h"
#include "textwin.h"

namespace {

// path_of(1, 3) gives "C:\D1;C:\D2;C:\D3". Counted from 0, each directory carries its own entry
// number, so a wrong pick shows in its name.
std::string path_of(int first, int count)
{
    std::string value;
    for (int i = first; i < first + count; ++i) value += (i > first ? ";C:\\D" : "C:\\D") + std::to_string(i);
    return value;
}

// Works on its own copy. A text longer than width is cut, so the result has exactly width
// characters and fits the attribute string beside it.
std::string pad(std::string s, std::size_t width)
{
    s.resize(width, ' ');
    return s;
}

TEST(path_split, pieces_between_semicolons)
{
    struct row {
        const char* value;
        std::vector<std::string> entries;
    };
    // Null stands for an unset variable. Only empty pieces vanish: in the last row the single
    // blank behind the semicolon is an entry of its own.
    const std::vector<row> rows = {
        {nullptr, {}},
        {"", {}},
        {";;", {}},
        {"C:\\DOS", {"C:\\DOS"}},
        {"C:\\;C:\\DOS;;C:\\UTIL", {"C:\\", "C:\\DOS", "C:\\UTIL"}},
        {";C:\\A;", {"C:\\A"}},
        {" C:\\X ; ", {" C:\\X ", " "}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        // Its count starts out undefined, so the split has to set it even when it finds nothing.
        path_dir_table table;
        dirs_split_path(r.value, table);
        // Has to stop the test on a mismatch: the loop below indexes the expected entries by count
        // and could run past their end.
        ASSERT_EQ(table.count, static_cast<int>(r.entries.size()));
        for (int i = 0; i < table.count; ++i) EXPECT_EQ(table.entries[i], r.entries[static_cast<std::size_t>(i)]);
    }
}

TEST(path_split, entries_after_the_fortieth_are_dropped)
{
    // Five more than the table holds; the checks below show that the first forty stay and the tail
    // is lost.
    std::string value = path_of(0, 45);
    path_dir_table table;
    dirs_split_path(value.c_str(), table);
    ASSERT_EQ(table.count, 40);
    EXPECT_EQ(table.entries[0], "C:\\D0");
    EXPECT_EQ(table.entries[39], "C:\\D39");
}

TEST(number_reading, decimal_prefix_of_the_answer)
{
    struct row {
        const char* text;
        int value;
    };
    // In "- 1" the blank after the sign ends the number before a digit is seen, hence 0. An empty
    // text also gives 0, which is why a bare Enter picks the first directory. "40" is read as it
    // stands, since the range is checked by choose_install_dir.
    const row rows[] = {
        {" 12", 12}, {"1x", 1}, {"", 0}, {"x1", 0}, {"-1", -1}, {"+7", 7},
        {"\t3", 3},  {"- 1", 0}, {"007", 7}, {"40", 40},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(dirs_read_number(r.text), r.value);
    }
}

TEST(dest_path, directory_and_name)
{
    // The longest directory that takes the longest name: 68 + 1 backslash + 12 = 81, which with
    // the terminator fills dest_path.
    const std::string d68 = "C:\\" + std::string(65, 'A');  // 68 characters
    struct row {
        std::string dir;
        const char* name;
        int fits;
        std::string path;
    };
    // With 69 characters the result depends on the name: "pellimor.exe" needs 69 + 1 + 12 = 82 and
    // is refused, while "quorix.exe" needs 80 and fits.
    const row rows[] = {
        {"C:\\UTIL", "pellimor.exe", 1, "C:\\UTIL\\pellimor.exe"},
        {"C:\\", "pellimor.exe", 1, "C:\\pellimor.exe"},
        {"C:", "quorix.exe", 1, "C:\\quorix.exe"},
        {"C:\\UTIL\\\\", "pellimor.sus", 1, "C:\\UTIL\\\\pellimor.sus"},  // only one backslash goes
        {d68, "pellimor.exe", 1, d68 + "\\pellimor.exe"},                 // 81 characters
        {d68 + "\\", "pellimor.exe", 1, d68 + "\\pellimor.exe"},
        {d68 + "B", "pellimor.exe", 0, ""},
        {d68 + "B", "quorix.exe", 1, d68 + "B\\quorix.exe"},
        {std::string(300, 'X'), "quorix.exe", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.dir + " + " + r.name);
        // Leftover text makes a refusal prove that it empties the buffer.
        std::strcpy(dest_path, "stale");
        EXPECT_EQ(make_dest_path(r.dir.c_str(), r.name), r.fits);
        EXPECT_EQ(std::string(dest_path), r.path);
        // A directory that can be chosen takes every product file.
        if (r.fits == 0) {
            // The reverse can't be asserted for rows that fit: 69 characters take "quorix.exe",
            // yet dirs_dest_fits refuses them because it reckons with 12-character names.
            EXPECT_FALSE(dirs_dest_fits(r.dir.c_str()));
        }
    }
    EXPECT_TRUE(dirs_dest_fits(d68.c_str()));
    EXPECT_FALSE(dirs_dest_fits((d68 + "B").c_str()));
}

using choose_dir_test = installer_test;

// The directory window, columns 2..79 and rows 2..24: its frame (F) with
// the title and the maker's notice, and the interior's 21 lines, each
// padded to the interior's width, in the panel's colours (P).
screen_picture dir_window(const std::vector<std::string>& lines)
{
    // Columns 2 to 79 make 78 cells. The title has 18 characters and the notice 21, so with two
    // corners the bars take 29 + 29 above and 27 + 28 below.
    const std::string frame(78, 'F');
    screen_picture p{2, 2, {}, {{'F', 0x03}, {'P', 0x71}}};
    p.rows.push_back(
        {"\xD5" + std::string(29, '\xCD') + " Specify Directory" + std::string(29, '\xCD') + "\xB8", frame});
    // Lines not given are expected blank, so stray text anywhere in the interior fails the match.
    for (std::size_t i = 0; i < 21; ++i) {
        const std::string line = i < lines.size() ? lines[i] : "";
        p.rows.push_back({"\xB3" + pad(line, 76) + "\xB3", "F" + std::string(76, 'P') + "F"});
    }
    p.rows.push_back({"\xD4" + std::string(27, '\xCD') + maker_notice + std::string(28, '\xCD') + "\xBE", frame});
    return p;
}

// Text at a place of the screen, whatever its attributes.
// The prompt, its answer field and what was said about the last answer,
// from the interior's first column.
std::string prompt_line(const char* said)
{
    // Nine blanks lead to column 10, the 25-character prompt ends at 34, the empty field takes 35
    // to 37, and two more blanks put the answer at column 40, as choose_install_dir places it.
    return std::string(9, ' ') + "Enter Directory Number - " + "   " + "  " + said;
}

TEST_F(choose_dir_test, the_answer_picks_the_entry)
{
    // One character over the limit for a choice from the list. As the only entry it is still
    // returned, because that branch asks nothing and checks no length.
    const std::string long_dir = "C:\\" + std::string(66, 'L');  // 69 characters
    const std::string with_long = "C:\\DOS;" + long_dir;
    struct row {
        const char* path;
        const char* batch;
        std::initializer_list<uint16_t> keys;
        std::string dir;
    };
    // The empty piece is dropped, so C:\UTIL is number 2 and 3 is the first number off the list.
    // In the row with four digits the full field ends without Enter: 123 is refused, and the last
    // 1 with Enter is a fresh answer.
    const row rows[] = {
        {nullptr, "A:\\autoexec.bat", {}, "A:"},
        {"", "C:\\BOOT\\autoexec.bat", {}, "C:\\BOOT"},
        {"C:\\DOS", "C:\\autoexec.bat", {}, "C:\\DOS"},
        {long_dir.c_str(), "C:\\autoexec.bat", {}, long_dir},  // its destination fails later
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {'2', 13}, "C:\\UTIL"},
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {13}, "C:\\"},
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {'x', 13}, "C:\\"},
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {'-', '1', 13, '1', 13}, "C:\\DOS"},
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {'3', 13, ' ', '2', 13}, "C:\\UTIL"},
        {"C:\\;C:\\DOS;;C:\\UTIL", "C:\\autoexec.bat", {'1', '2', '3', '1', 13}, "C:\\DOS"},
        {with_long.c_str(), "C:\\autoexec.bat", {'1', 13, '0', 13}, "C:\\DOS"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.path ? r.path : "(unset)") + " keys " + std::to_string(r.keys.size()));
        set_path(r.path);
        con_memory_script(r.keys, true);
        // The returned pointer leads into path_dirs, which the next row's call fills anew, so the
        // text is compared at once.
        EXPECT_EQ(std::string(choose_install_dir(r.batch)), r.dir);
        // A key left over would mean that an answer was taken a round too early.
        EXPECT_EQ(con_memory_keys_left(), 0u);
        EXPECT_EQ(win_top, nullptr);  // the window is closed again
    }
}

TEST_F(choose_dir_test, window_list_prompt_and_rejection)
{
    set_path("C:\\;C:\\DOS;;C:\\UTIL");
    // Two rounds of two keys: 7 is refused, 1 is taken. Snapshot 0 is the untouched prompt, and
    // snapshot 2 is the screen waiting after the refusal.
    con_memory_script({'7', 13, '1', 13}, true);
    choose_install_dir("C:\\autoexec.bat");
    ASSERT_EQ(con_memory_snapshots().size(), 4u);
    std::vector<std::string> first(21);
    first[0] = " 0 C:\\";
    first[1] = " 1 C:\\DOS";
    first[2] = " 2 C:\\UTIL";
    first[20] = prompt_line("");
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, dir_window(first)));
    // After 7 and Enter: the message behind the field, the field empty again.
    const screen_picture again{
        3, 23, {{pad(prompt_line(" Not an acceptable answer"), 76), std::string(76, 'P')}}, {{'P', 0x71}}};
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[2].cells, again));
}

// A listed directory of 69 characters leaves no room for the file names:
// the answer behind the prompt says so, and each answer covers the one
// before it whole.
TEST_F(choose_dir_test, a_listed_directory_too_long_says_why)
{
    const std::string long_dir = "C:\\" + std::string(66, 'L');
    set_path(("C:\\DOS;" + long_dir).c_str());
    // Refusals come short, long, short, so the last one shows whether the padding wipes the tail
    // of the longer text.
    con_memory_script({'1', 13, '7', 13, '1', 13, '0', 13}, true);
    EXPECT_EQ(std::string(choose_install_dir("C:\\autoexec.bat")), "C:\\DOS");
    ASSERT_EQ(con_memory_snapshots().size(), 8u);
    // The short text has 24 characters; its closing blank is the padding up to dir_answer_width,
    // 25.
    const char* answers[] = {" Directory name too long ", " Not an acceptable answer", " Directory name too long "};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // An answer takes two keys, so snapshots 2, 4 and 6 are those taken right after the three
        // refusals.
        const con_memory_snapshot& s = con_memory_snapshots()[static_cast<std::size_t>(2 * i + 2)];
        EXPECT_TRUE(shot_matches(s.cells, picture_text(3, 23, {pad(prompt_line(answers[i]), 76)})));
    }
}

TEST_F(choose_dir_test, forty_entries_in_two_columns)
{
    std::string value = path_of(0, 45);
    set_path(value.c_str());
    // 40 is one past the last number and is refused, although PATH names 45 directories; 39 is the
    // last one taken.
    con_memory_script({'4', '0', 13, '3', '9', 13}, true);
    EXPECT_EQ(std::string(choose_install_dir("C:\\autoexec.bat")), "C:\\D39");
    // Twenty rows a column, twenty columns wide.
    screen_picture list{3, 3, {}, {}};
    // Entry i + 20 stands beside entry i. Two columns of 20 and 36 blanks fill the 76 cells of the
    // interior.
    for (int i = 0; i < 20; ++i) {
        const std::string left = " " + std::to_string(i) + " C:\\D" + std::to_string(i);
        const std::string right = " " + std::to_string(i + 20) + " C:\\D" + std::to_string(i + 20);
        list.rows.push_back({pad(left, 20) + pad(right, 20) + std::string(36, ' '), std::string(76, '.')});
    }
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, list));
    // Snapshot 3 follows the three keys of the refused answer. Screen column 42 is interior column
    // 40.
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[3].cells, picture_text(42, 23, {" Not an acceptable answer"})));
}

// A click on an entry's text answers with its number, as if typed with
// Enter; a click anywhere else does nothing. The list starts at screen
// column 3, row 3 (entry i of a column at row 3 + i % 20, the second
// column at column 23); the prompt is on row 23.
TEST_F(choose_dir_test, a_click_on_an_entry_answers_its_number)
{
    const std::string three = "C:\\;C:\\DOS;;C:\\UTIL";
    std::string forty = path_of(0, 40);
    // Entry 0 long enough to run under entry 20, whose text covers only
    // its own cells of it.
    std::string overlapped = "C:\\" + std::string(30, 'L') + ";" + path_of(1, 19) + ";C:\\X";
    const auto press = con_mouse_action::press;
    struct event {
        con_mouse_action action;
        int col, row;
        uint8_t button;
    };
    struct row {
        const char* what;
        // A reference, so the strings have to be named variables that outlive the table.
        const std::string& path;
        std::vector<uint16_t> keys_before;
        std::vector<event> events;
        std::vector<uint16_t> keys_after;
        std::string dir;
    };
    // " 2 C:\UTIL" is ten cells long, columns 3 to 12: a press at 12 counts, one at 13 doesn't. In
    // the last row no event may answer, so the typed 2 decides.
    const row rows[] = {
        {"the last cell of entry 2", three, {}, {{press, 12, 5, con_mouse_left}}, {}, "C:\\UTIL"},
        {"the first cell of entry 1", three, {}, {{press, 3, 4, con_mouse_left}}, {}, "C:\\DOS"},
        {"over a number half typed", three, {'2'}, {{press, 3, 3, con_mouse_left}}, {}, "C:\\"},
        {"entry 39, in the second column", forty, {}, {{press, 23, 22, con_mouse_left}}, {}, "C:\\D39"},
        {"entry 20 over entry 0", overlapped, {}, {{press, 25, 3, con_mouse_left}}, {}, "C:\\X"},
        {"what entry 20 leaves of entry 0", overlapped, {}, {{press, 35, 3, con_mouse_left}}, {}, overlapped.substr(0, 33)},
        {"nothing: past the text, the frame, above, no entry, the prompt, beyond the screen, a release, "
         "another button",
         three,
         {},
         {{press, 13, 5, con_mouse_left}, {press, 2, 4, con_mouse_left}, {press, 5, 2, con_mouse_left},
          {press, 5, 6, con_mouse_left}, {press, 12, 23, con_mouse_left}, {press, 90, 4, con_mouse_left},
          {press, 5, 30, con_mouse_left}, {con_mouse_action::release, 5, 4, con_mouse_left},
          {press, 5, 4, con_mouse_right}, {con_mouse_action::wheel_down, 5, 4, con_mouse_left}},
         {'2', 13},
         "C:\\UTIL"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        set_path(r.path.c_str());
        // Starts with no scripted keys, so the pushes below alone set the order: keys, mouse
        // events, keys.
        con_memory_script({}, true);
        for (uint16_t k : r.keys_before) con_memory_push_key(k);
        long long ms = 0;
        for (const event& e : r.events) con_memory_push_mouse(e.action, e.col, e.row, ms += 1000, e.button);
        for (uint16_t k : r.keys_after) con_memory_push_key(k);
        EXPECT_EQ(std::string(choose_install_dir("C:\\autoexec.bat")), r.dir);
        EXPECT_EQ(con_memory_keys_left(), 0u);
        EXPECT_EQ(edit_mouse, nullptr);  // the other prompts take no clicks
    }
}

TEST_F(choose_dir_test, esc_ends_the_program_with_every_window_closed)
{
    set_path("C:\\DOS;C:\\UTIL");
    // With the main window open beneath the dialog, Esc has two windows to close; closing just the
    // dialog would leave win_top set.
    open_main_window();
    // The 1 already typed is a valid number, yet Esc must end the program instead of taking it.
    con_memory_script({'1', 27}, true);
    try {
        choose_install_dir("C:\\autoexec.bat");
        FAIL() << "returned after Esc";
    } catch (const program_exit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(win_top, nullptr);
}

}  // namespace
