/*
 * Gives each installer test a known start: a mapped drive C:, no DOS_PATH, a fresh memory console
 * and colour attributes. Afterwards it closes windows and streams and frees the three images,
 * because a test may end on a fatal path that skipped this. It also builds the expected
 * full-screen picture.
 */
#include "installer_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console/con_backend.h"
#include "console/con.h"
#include "console/con_memory.h"
#include "console/fs.h"
#include "installer/dirs.h"
#include "installer/images.h"
#include "installer/screens.h"
#include "test_support.h"
#include "textwin.h"

// The installer's entry reads the program's marker.
TEXTWIN_DEFINE_PROGRAM_MARKER();

namespace {

void release(file_image& image)
{
    std::free(image.data);
    // With the pointer nulled, a later TearDown frees null, which does nothing, instead of the
    // same block twice.
    image = {nullptr, 0};
}

}  // namespace

screen_picture main_window_picture(const std::vector<std::string>& lines, int text, int frame)
{
    screen_picture p{1, 1, {}, {{'F', frame}, {'M', text}}};
    const std::string all_frame(80, 'F');
    p.rows.push_back(
        {"\xD5" + std::string(31, '\xCD') + " Tessaline v3.0" + std::string(32, '\xCD') + "\xB8", all_frame});
    // One top edge, 23 interior rows and one bottom edge make 25 rows; entries past the 23rd are
    // dropped.
    for (std::size_t i = 0; i < 23; ++i) {
        std::string line = i < lines.size() ? lines[i] : "";
        // Pads or cuts to 78 cells, so with both sides the row matches its 80-character map.
        line.resize(78, ' ');
        p.rows.push_back({"\xB3" + line + "\xB3", "F" + std::string(78, 'M') + "F"});
    }
    p.rows.push_back(
        {"\xD4" + std::string(28, '\xCD') + " Press <ESC> to abort" + std::string(29, '\xCD') + "\xBE", all_frame});
    return p;
}

void installer_test::SetUp()
{
    enter_dir("");
    set_path(nullptr);
    con_memory_start();
    con_memory_script({}, true);
    fs_set_report_sink(con_write_stderr_text);
    installer_colours(display_colour);
    edit_insert = edit_upper = edit_numeric = edit_pos = 0;
}

void installer_test::TearDown()
{
    // A fatal path leaves its windows and streams as the program's end
    // would have found them.
    win_close_all();
    fs_close_all();
    main_window = nullptr;
    release(exe_image);
    release(data_image);
    release(tool_image);
    fs_set_report_sink(nullptr);
    set_path(nullptr);
}

void installer_test::enter_dir(const std::string& rel)
{
    // "dist/sub" becomes "C:\dist\sub", and an empty name gives the root "C:\".
    std::string cwd = "C:\\" + rel;
    for (char& c : cwd)
        if (c == '/') c = '\\';
    machine_map(machine, cwd);
}

void installer_test::set_path(const char* value)
{
    if (value)
        setenv("DOS_PATH", value, 1);
    else
        unsetenv("DOS_PATH");
}
