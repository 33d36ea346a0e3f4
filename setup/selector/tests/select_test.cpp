// The file selection window and the browse on temporary drives: the
// window's place for a few counts, walking into a subdirectory and back,
// the drive chooser, and the paths that would not fit their buffers.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "selector/drive.h"
#include "selector/select.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "test_support.h"
#include "textwin/keys.h"

namespace {

constexpr selector_colours colours = {0x17, 0x04, 0x71};

int16_t by_path(const dir_entry& a, const dir_entry& b)
{
    int d = std::strcmp(a.path, b.path);
    return static_cast<int16_t>(d < 0 ? -1 : d > 0);
}

int16_t accept_exe(const find_record& r) { return std::strstr(r.name, ".EXE") ? 1 : 0; }

// What a snapshot shows on top: "DRIVE X" with the highlighted drive while
// the chooser is open, else the file window's title.
std::string view_of(const con_memory_snapshot& s)
{
    // Two bytes a cell, row by row: the character, then the attribute.
    auto at = [&s](int col, int row) { return static_cast<std::size_t>(((row - 1) * con_cols + col - 1) * 2); };
    if (s.cells[at(5, 5)] == '\xD5') {
        for (int row = 6; row <= 20; ++row)
            for (int col : {6, 16})
                if (static_cast<uint8_t>(s.cells[at(col, row) + 1]) == 0x71)
                    return std::string("DRIVE ") + s.cells[at(col + 3, row)];
        return "DRIVE";
    }
    for (int r = 1; r <= con_rows; ++r) {
        std::string row;
        for (int c = 1; c <= con_cols; ++c) row.push_back(s.cells[at(c, r)]);
        if (row[0] != '\xD5') continue;
        std::size_t from = row.find_first_not_of('\xCD', 1);
        std::size_t to = row.find_last_not_of('\xCD', 78);
        return row.substr(from, to - from + 1);
    }
    return "no window";
}

std::vector<std::string> views()
{
    std::vector<std::string> out;
    for (const con_memory_snapshot& s : con_memory_snapshots()) out.push_back(view_of(s));
    return out;
}

std::string title(const std::string& path) { return " " + path + " : Select a File "; }

// A frame row of the full-width window: text centred between the corners
// on the frame line, the odd spare cell on the right.
std::string frame_row(char left, const std::string& text, char right)
{
    const std::size_t spare = 78 - text.size();
    return left + std::string(spare / 2, '\xCD') + text + std::string(spare - spare / 2, '\xCD') + right;
}

const std::vector<std::pair<char, int>> legend = {
    {'f', colours.frame_attr}, {'t', colours.text_attr}, {'h', colours.highlight_attr}};

struct select_test : ::testing::Test {
    dos_machine machine{"CD"};
    char path[select_path_size] = "";

    void SetUp() override
    {
        machine_map(machine, "C:\\");
        con_memory_start();
    }
    void TearDown() override
    {
        scan_release();
        scan_realloc = std::realloc;
        con_memory_start();
    }

    uint16_t browse(const char* start, std::vector<uint16_t> keys)
    {
        std::strcpy(path, start);
        con_memory_script(std::move(keys), true);
        uint16_t result = browse_for_file(path, by_path, accept_exe, colours);
        EXPECT_EQ(con_memory_keys_left(), 0u) << "keys left unread";
        return result;
    }
};

TEST_F(select_test, the_window_stands_on_the_bottom_line_and_grows_with_the_rows)
{
    struct geometry_case {
        int files;
        int top;  // outer top row; the interior is top + 1 .. 24
    };
    const geometry_case cases[] = {{1, 23}, {4, 23}, {5, 22}, {10, 21}, {88, 2}, {89, 1}, {200, 1}};
    char name[16];
    for (const geometry_case& g : cases) {
        SCOPED_TRACE(::testing::Message() << g.files << " files");
        dos_machine fresh{"C"};
        machine_map(fresh, "C:\\");
        for (int i = 0; i < g.files; ++i) {
            std::snprintf(name, sizeof name, "f%03d.exe", i);
            fresh.put('C', name, "x");
        }
        con_memory_start();
        const screen_picture before = screen_as_picture(1, 1, 80, 25);
        dir_entry chosen = {};
        std::strcpy(path, "C:\\*.*");
        con_memory_script({key_esc}, true);
        EXPECT_EQ(select_file(chosen, path, by_path, accept_exe, colours), key_esc);
        EXPECT_TRUE(screen_matches(before)) << "the screen beneath comes back";
        EXPECT_EQ(dir_entries, nullptr);
        // As it showed while the key was read: blank above the window, and
        // each row inside starting with the first column's item, cell 0
        // highlighted.
        const std::vector<con_memory_snapshot>& shots = con_memory_snapshots();
        ASSERT_EQ(shots.size(), 1u);
        screen_picture shown{1, 1, {}, legend};
        for (int r = 1; r < g.top; ++r) shown.rows.push_back({std::string(80, ' '), std::string(80, '.')});
        shown.rows.push_back({frame_row('\xD5', title("C:\\*.*"), '\xB8'), std::string(80, 'f')});
        shown.rows.push_back({"\xB3 F000.EXE ", "fhhhhhhhhhh"});
        for (int r = g.top + 2; r < 25; ++r) shown.rows.push_back({"\xB3 F", "ftt"});
        shown.rows.push_back({frame_row('\xD4', select_footer, '\xBE'), std::string(80, 'f')});
        EXPECT_TRUE(shot_matches(shots[0].cells, shown));
    }
}

TEST_F(select_test, enter_walks_into_a_subdirectory_and_back_with_the_parent_entry)
{
    machine.make_dir('C', "games");
    machine.make_dir('C', "tools/util");
    machine.put('C', "tools/edit.exe", "x");
    machine.put('C', "a.exe", "x");
    // C:\ holds A.EXE, GAMES and TOOLS; C:\TOOLS holds .., EDIT.EXE, UTIL.
    // A key that is neither a navigation key nor Enter, Esc or F1 changes nothing.
    EXPECT_EQ(browse("C:\\*.*", {key_down, 'q', key_down, key_enter, key_enter, key_down, key_enter, key_esc}),
              key_esc);
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\*.*"), title("C:\\*.*"), title("C:\\*.*"), title("C:\\*.*"),
                                                 title("C:\\TOOLS\\*.*"), title("C:\\*.*"), title("C:\\*.*"),
                                                 title("C:\\GAMES\\*.*")}));
    EXPECT_STREQ(path, "C:\\GAMES\\*.*");

    // C:\TOOLS lists .., EDIT.EXE and UTIL in one row; C:\TOOLS\UTIL only ...
    EXPECT_EQ(browse("C:\\TOOLS\\*.*", {key_right, key_right, key_enter, key_enter, key_right, key_enter}),
              key_enter);
    EXPECT_STREQ(path, "C:\\TOOLS\\EDIT.EXE");
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\TOOLS\\*.*"), title("C:\\TOOLS\\*.*"),
                                                 title("C:\\TOOLS\\*.*"), title("C:\\TOOLS\\UTIL\\*.*"),
                                                 title("C:\\TOOLS\\*.*"), title("C:\\TOOLS\\*.*")}));
}

TEST_F(select_test, a_directory_with_a_further_attribute_bit_is_painted_as_a_file_but_entered)
{
    // An image keeps a directory's read-only bit as stored: attribute 0x11.
    dos_machine img{"C"};
    img.image('C', "fat16");
    img.mmd('C', "LOCKED");
    img.mcopy('C', "LOCKED/IN.EXE", "x");
    img.mattrib('C', "LOCKED", {"+r"});
    machine_map(img, "C:\\");
    EXPECT_EQ(browse("C:\\*.*", {key_enter, key_esc}), key_esc);
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\*.*"), title("C:\\LOCKED\\*.*")}));
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, {1, 24, {{"\xB3 LOCKED  ", ".........."}}, {}}));
}

TEST_F(select_test, a_host_directory_without_its_write_bit_is_a_directory)
{
    // The mode of a host directory means nothing to its attribute (0x10),
    // the ".." inside it included: painted and sorted as directories.
    machine.make_dir('C', "ro/sub");
    machine.put('C', "ro/sub/in.exe", "x");
    machine.put('C', "ro/a.exe", "x");
    chmod((machine.root('C') + "/ro").c_str(), 0555);
    chmod((machine.root('C') + "/ro/sub").c_str(), 0555);
    EXPECT_EQ(browse("C:\\*.*", {key_enter, key_esc}), key_esc);
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\*.*"), title("C:\\RO\\*.*")}));
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, {2, 24, {{"-> \\RO ", "......."}}, {}}));
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[1].cells, {2, 24, {{"-> \\..  ", "........"}}, {}}));
    EXPECT_EQ(browse("C:\\RO\\SUB\\*.*", {key_esc}), key_esc);
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, {2, 24, {{"-> \\..  ", "........"}}, {}}));
    chmod((machine.root('C') + "/ro/sub").c_str(), 0755);
    chmod((machine.root('C') + "/ro").c_str(), 0755);
}

TEST_F(select_test, the_wildcard_of_the_start_path_is_kept_for_the_whole_browse)
{
    machine.make_dir('C', "tools");
    machine.put('C', "tools/edit.exe", "x");
    machine.put('C', "tools/x.exe", "x");
    machine.put('C', "d.exe", "x");
    machine.put('D', "x1.exe", "x");
    machine.put('D', "y1.exe", "x");
    // C:\ lists TOOLS alone: the file pass takes only what the wildcard
    // matches, the directory pass every directory.
    EXPECT_EQ(browse("C:\\X*.*", {key_enter, key_f1, key_down, key_down, key_down, key_enter, key_enter}),
              key_enter);
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\X*.*"), title("C:\\TOOLS\\X*.*"), "DRIVE A",
                                                 "DRIVE B", "DRIVE C", "DRIVE D", title("D:\\X*.*")}));
    EXPECT_STREQ(path, "D:\\X1.EXE");
}

TEST_F(select_test, the_drive_chooser_lists_every_drive_from_a_in_two_columns)
{
    machine.put('C', "a.exe", "x");
    machine.put('C', "b.exe", "x");
    EXPECT_EQ(browse("C:\\*.*", {key_right, key_f1, key_right, key_f1, 'x', key_esc, key_esc}), key_esc);
    EXPECT_EQ(views(), (std::vector<std::string>{title("C:\\*.*"), title("C:\\*.*"), "DRIVE A", "DRIVE D",
                                                 "DRIVE D", "DRIVE D", title("C:\\*.*")}));
    const std::vector<con_memory_snapshot>& shots = con_memory_snapshots();
    ASSERT_EQ(shots.size(), 7u);
    // Back from the chooser the same directory is shown anew, the highlight
    // on its first item (" A.EXE " from column 2 of row 24).
    EXPECT_TRUE(shot_matches(shots[6].cells, {2, 24, {{" A.EXE               B.EXE ", "hhhhhhh.............ttttttt"}},
                                              legend}));
    // Five drives: three rows, the window on rows 5 to 9 and columns 5 to 22.
    EXPECT_TRUE(shot_matches(shots[2].cells, {4, 5,
                                              {{" \xD5\xCD\xCD\xCD\xCD DRIVE \xCD\xCD\xCD\xCD\xCD\xB8 ",
                                                ".ffffffffffffffffff."},
                                               {" \xB3" "-> A " "     " "   D " " " "\xB3 ", ".fhhhhhtttttttttttf."},
                                               {" \xB3" "   B " "     " "   E " " " "\xB3 ", ".fttttttttttttttttf."},
                                               {" \xB3" "   C " "     " "     " " " "\xB3 ", ".fttttttttttttttttf."},
                                               {" \xD4 < ESC > abort \xCD\xBE ", ".ffffffffffffffffff."},
                                               {"                    ", "...................."}},
                                              legend}));
    // The current drive is what it was.
    EXPECT_EQ(fs_current_drive(), 2);
}

TEST_F(select_test, choose_drive_writes_the_root_search_path_of_the_chosen_drive)
{
    selector_palette = colours;
    struct drive_case {
        std::vector<uint16_t> keys;
        const char* want;
    };
    const drive_case cases[] = {
        {{key_down, key_down, key_enter}, "C:\\*.*"},
        {{key_right, key_down, key_enter}, "E:\\*.*"},
        {{key_end, key_enter}, "E:\\*.*"},
        {{key_down, key_esc}, "C:\\TOOLS\\*.*"},
    };
    for (const drive_case& c : cases) {
        SCOPED_TRACE(c.want);
        std::strcpy(path, "C:\\TOOLS\\*.*");
        con_memory_script(c.keys, true);
        choose_drive(path, "*.*");
        EXPECT_STREQ(path, c.want);
        EXPECT_EQ(con_memory_keys_left(), 0u);
    }
}

// The chooser's five drives with the mouse: A, B, C at columns 6-15 of
// rows 6-8, D and E at columns 16-21 (the frame at 22).
TEST_F(select_test, the_drive_chooser_takes_clicks_and_the_wheel)
{
    selector_palette = colours;
    const auto press = con_mouse_action::press;
    struct click_case {
        std::vector<std::vector<int>> presses;  // col, row, ms
        int wheel_downs;
        const char* want;
    };
    const click_case cases[] = {
        {{{17, 7, 0}, {17, 7, 1000}}, 0, "E:\\*.*"},   // a click, then a click on the highlighted drive
        {{{7, 8, 0}, {7, 8, 150}}, 0, "C:\\*.*"},      // a double click
        {{{6, 6, 0}}, 0, "A:\\*.*"},                   // a click on the highlighted A
        {{{22, 7, 0}, {17, 8, 10}, {7, 9, 20}, {7, 5, 30}}, 0, "C:\\TOOLS\\*.*"},  // frame, empty cell
        {{}, 2, "C:\\TOOLS\\*.*"},                     // the wheel moves only
    };
    for (const click_case& c : cases) {
        SCOPED_TRACE(c.want);
        std::strcpy(path, "C:\\TOOLS\\*.*");
        con_memory_script({}, true);
        for (const std::vector<int>& p : c.presses) con_memory_push_mouse(press, p[0], p[1], p[2]);
        for (int i = 0; i < c.wheel_downs; ++i) con_memory_push_mouse(con_mouse_action::wheel_down, 10, 10, 5000 + i);
        const bool entered = std::strcmp(c.want, "C:\\TOOLS\\*.*") != 0;
        if (!entered) con_memory_push_key(key_esc);
        choose_drive(path, "*.*");
        EXPECT_STREQ(path, c.want);
        EXPECT_EQ(con_memory_keys_left(), 0u);
    }
    // The wheel moved the highlight: Enter after two steps takes C.
    std::strcpy(path, "C:\\TOOLS\\*.*");
    con_memory_script({}, true);
    con_memory_push_mouse(con_mouse_action::wheel_down, 10, 10, 0);
    con_memory_push_mouse(con_mouse_action::wheel_down, 10, 10, 10);
    con_memory_push_mouse(con_mouse_action::wheel_up, 10, 10, 20);
    con_memory_push_key(key_enter);
    choose_drive(path, "*.*");
    EXPECT_STREQ(path, "B:\\*.*");
}

TEST_F(select_test, a_subdirectory_whose_search_path_would_not_fit_is_not_entered)
{
    // C:\, seven directories of 8 letters and one of 3: 70 characters;
    // its subdirectory ABCDEFGH would give a search path of 82.
    std::string host = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    std::string dos = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH\\";
    machine.make_dir('C', host + "/abcdefgh");
    machine.make_dir('C', host + "/abcde");
    std::string start = dos + "*.*";
    // The title keeps the path's last 57 characters behind "...", between
    // whole corners.
    std::string shortened = " ..." + start.substr(start.size() - 57) + " : Select a File ";
    EXPECT_EQ(browse(start.c_str(), {key_down, key_down, key_enter, key_esc}), key_esc);
    EXPECT_EQ(path, start);
    EXPECT_EQ(views(), (std::vector<std::string>{shortened, shortened, shortened, shortened}));
    // One row of entries: the window's top is row 23.
    for (const con_memory_snapshot& s : con_memory_snapshots())
        EXPECT_TRUE(shot_matches(s.cells, {1, 23, {{"\xD5" + shortened + "\xB8", std::string(80, 'f')}}, legend}));

    // ABCDE gives 79 characters and is entered.
    EXPECT_EQ(browse(start.c_str(), {key_down, key_enter, key_esc}), key_esc);
    EXPECT_EQ(std::string(path), dos + "ABCDE\\*.*");
}

// The footer row of the full-width window, in the frame's colour.
screen_picture footer_row(const std::string& footer)
{
    return {1, 25, {{frame_row('\xD4', footer, '\xBE'), std::string(80, 'f')}}, legend};
}

const std::string keys_footer = select_footer;

TEST_F(select_test, a_refused_subdirectory_is_said_in_the_footer_until_the_next_key_and_the_highlight_stays)
{
    // As above: ABCDEFGH's search path would have 82 characters.
    std::string host = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    std::string dos = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH\\";
    machine.make_dir('C', host + "/abcdefgh");
    machine.make_dir('C', host + "/abcde");
    const std::string refused = std::string(select_refused_note) + "|" + keys_footer;
    EXPECT_EQ(refused, " Can Not Enter -- Path Too Long | < F1 > Change Disks | < ESC > to abort ");
    EXPECT_EQ(browse((dos + "*.*").c_str(), {key_down, key_down, key_enter, key_enter, key_left, key_esc}),
              key_esc);
    EXPECT_EQ(path, dos + "*.*");
    const std::vector<con_memory_snapshot>& shots = con_memory_snapshots();
    ASSERT_EQ(shots.size(), 6u) << "one window throughout";
    // Row 24: "\..", "\ABCDE" and "\ABCDEFGH" from columns 2, 22 and 42.
    const auto row_of = [](int highlighted) {
        std::string row;
        for (const char* name : {"\\..", "\\ABCDE", "\\ABCDEFGH"}) {
            std::string cell = (highlighted-- == 0 ? "-> " : "   ") + std::string(name);
            row += cell + std::string(20 - cell.size(), ' ');
        }
        return row;
    };
    const std::string on_abcdefgh = row_of(2), on_abcde = row_of(1);
    struct shot_case {
        std::size_t shot;
        std::string row24, footer;
    };
    const shot_case cases[] = {
        {2, on_abcdefgh, keys_footer},
        {3, on_abcdefgh, refused},  // Enter refused: same place, the word in the footer
        {4, on_abcdefgh, refused},  // and again for a second Enter
        {5, on_abcde, keys_footer}, // the next key puts the footer back
    };
    for (const shot_case& c : cases) {
        SCOPED_TRACE(c.shot);
        EXPECT_TRUE(shot_matches(shots[c.shot].cells, footer_row(c.footer)));
        EXPECT_TRUE(shot_matches(shots[c.shot].cells, {2, 24, {{c.row24, std::string(c.row24.size(), '.')}}, {}}));
    }
}

TEST_F(select_test, the_footer_says_what_the_listing_left_out)
{
    struct footer_case {
        int16_t cut;
        int32_t left_out;
        std::string want;
    };
    const footer_case cases[] = {
        {0, 0, keys_footer},
        {1, 0, " Memory Error -- List Incomplete | < F1 > Change Disks | < ESC > to abort "},
        {0, 2, " 2 Not Listed -- Path Too Long | < F1 > Change Disks | < ESC > to abort "},
        {0, 1000000, " 1000000 Not Listed -- Path Too Long | < F1 > Change Disks | < ESC > to abort "},
        // Both notes leave no room for the keys.
        {1, 2, " Memory Error -- List Incomplete | 2 Not Listed -- Path Too Long "},
        {1, 1000000, " Memory Error -- List Incomplete | 1000000 Not Listed -- Path Too Long "},
    };
    char footer[select_title_size];
    for (const footer_case& c : cases) {
        SCOPED_TRACE(c.want);
        ASSERT_LE(c.want.size(), select_title_width);
        select_make_footer(footer, c.cut, c.left_out);
        EXPECT_EQ(std::string(footer), c.want);
    }
}

TEST_F(select_test, a_listing_cut_by_memory_is_shown_and_said_in_the_footer)
{
    char name[16];
    for (int i = 0; i < 60; ++i) {
        std::snprintf(name, sizeof name, "f%03d.exe", i);
        machine.put('C', name, "x");
    }
    // The entries whose full path would pass 80 characters: in a
    // directory of 70, names of 11 and 12.
    std::string host = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhh";
    std::string dos = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHH\\";
    machine.make_dir('C', host);
    machine.put('C', host + "/abcdefg.exe", "x");
    machine.put('C', host + "/abcdefgh.exe", "x");
    machine.put('C', host + "/a.exe", "x");
    static int allowed;
    scan_realloc = +[](void* block, std::size_t size) { return allowed-- > 0 ? std::realloc(block, size) : nullptr; };
    struct cut_case {
        const char* what;
        std::string start;
        int allowed;
        int top;  // the window's outer top row
        std::string footer;
    };
    const cut_case cases[] = {
        {"the first 50 of 60 files", "C:\\*.*", 1, 11,
         " Memory Error -- List Incomplete | < F1 > Change Disks | < ESC > to abort "},
        {"all 60", "C:\\*.*", 2, 8, keys_footer},
        {"two names too long", dos + "*.*", 1, 23,
         " 2 Not Listed -- Path Too Long | < F1 > Change Disks | < ESC > to abort "},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        allowed = c.allowed;
        EXPECT_EQ(browse(c.start.c_str(), {key_end, key_esc}), key_esc);
        const std::vector<con_memory_snapshot>& shots = con_memory_snapshots();
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_TRUE(shot_matches(shots[1].cells, footer_row(c.footer)));
        EXPECT_TRUE(shot_matches(shots[1].cells,
                                 {1, c.top, {{"\xD5", "f"}, {"\xB3", "f"}}, legend}));
        EXPECT_TRUE(shot_matches(shots[0].cells, {1, c.top - 1, {{std::string(80, ' '), std::string(80, '.')}}, {}}));
    }
    scan_realloc = std::realloc;
    // With End on the last of the 50: F049.EXE, at the foot of the last column.
    allowed = 1;
    scan_realloc = +[](void* block, std::size_t size) { return allowed-- > 0 ? std::realloc(block, size) : nullptr; };
    EXPECT_EQ(browse("C:\\*.*", {key_end, key_enter}), key_enter);
    scan_realloc = std::realloc;
    EXPECT_EQ(std::string(path).substr(0, 4), "C:\\F");
    EXPECT_EQ(std::strlen(path), 11u);
}

TEST_F(select_test, titles_keep_the_tail_of_a_long_path)
{
    struct title_case {
        std::string path, want;
    };
    // 60 characters of path fill the 78 between the corners.
    std::string p60 = "C:\\" + std::string(53, 'A') + "\\*.*";
    std::string p61 = "C:\\" + std::string(54, 'A') + "\\*.*";
    std::string p81 = "C:\\" + std::string(74, 'A') + "\\*.*";
    const title_case cases[] = {
        {"C:\\*.*", " C:\\*.* : Select a File "},
        {p60, " " + p60 + " : Select a File "},
        {p61, " ..." + p61.substr(4) + " : Select a File "},
        {p81, " ..." + p81.substr(24) + " : Select a File "},
    };
    char buffer[select_title_size];
    for (const title_case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_LE(c.want.size(), 78u);
        select_make_title(buffer, c.path.c_str());
        EXPECT_EQ(std::string(buffer), c.want);
    }
}

TEST_F(select_test, nothing_to_list_ends_the_browse_with_zero)
{
    machine.make_dir('C', "tools");
    struct empty_case {
        const char* start;
        std::vector<uint16_t> keys;
        const char* why;
    };
    const empty_case cases[] = {
        {"C:*.*", {}, "no backslash"},
        {"X:\\*.*", {}, "no drive behind the letter"},
        {"C:\\ABCDEFGHIJKLMN", {}, "a wildcard of 14 characters"},
        {"C:\\TOOLS\\*.EXE", {key_f1, key_down, key_down, key_down, key_enter}, "an empty drive chosen"},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(browse(c.start, c.keys), 0);
    }
    EXPECT_STREQ(path, "D:\\*.EXE");
}

}  // namespace
