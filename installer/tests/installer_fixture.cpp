#include "installer_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/con.h"
#include "console/con_memory.h"
#include "console/fs.h"
#include "dirs.h"
#include "images.h"
#include "screens.h"
#include "test_support.h"
#include "textwin.h"

// The installer's entry reads the program's marker.
TEXTWIN_DEFINE_PROGRAM_MARKER();

namespace {

std::deque<uint16_t> keys_left;
std::vector<screen_shot> taken;

void shot_present() {}

uint16_t shot_read_key()
{
    const uint8_t* bytes = con_screen_bytes_ptr();
    taken.push_back({std::string(reinterpret_cast<const char*>(bytes), con_screen_bytes)});
    if (keys_left.empty()) {
        ADD_FAILURE() << "the installer waited for a key the test did not script";
        throw script_exhausted{};
    }
    uint16_t key = keys_left.front();
    keys_left.pop_front();
    return key;
}

const con_backend shot_backend = {shot_present, shot_read_key};

void release(file_image& image)
{
    std::free(image.data);
    image = {nullptr, 0};
}

}  // namespace

std::string screen_shot::text(int row, int from, int to) const
{
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(cells[static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2)]);
    return s;
}

std::string screen_shot::attrs_hex(int row, int from, int to) const
{
    std::string s;
    char buf[4];
    for (int c = from; c <= to; ++c) {
        uint8_t a = static_cast<uint8_t>(cells[static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2 + 1)]);
        std::snprintf(buf, sizeof buf, c == from ? "%02x" : " %02x", a);
        s += buf;
    }
    return s;
}

bool screen_shot::attr_all(int row, int from, int to, int attr) const
{
    for (int c = from; c <= to; ++c)
        if (static_cast<uint8_t>(cells[static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2 + 1)]) != attr)
            return false;
    return true;
}

void shot_keys_start(std::initializer_list<uint16_t> keys)
{
    keys_left.assign(keys.begin(), keys.end());
    taken.clear();
    con_set_backend(&shot_backend);
}

const std::vector<screen_shot>& shots() { return taken; }

std::size_t shot_keys_left() { return keys_left.size(); }

void installer_test::SetUp()
{
    enter_dir("");
    set_path(nullptr);
    con_memory_start();
    shot_keys_start({});
    fs_error_report_to_console(true);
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
    fs_error_report_to_console(false);
    set_path(nullptr);
}

void installer_test::put_file(const std::string& rel, const std::string& bytes)
{
    std::ofstream out(drive + "/" + rel, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << rel;
}

std::string installer_test::file_bytes(const std::string& rel)
{
    std::ifstream in(drive + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool installer_test::file_exists(const std::string& rel) { return std::filesystem::exists(drive + "/" + rel); }

void installer_test::make_dir(const std::string& rel) { std::filesystem::create_directories(drive + "/" + rel); }

void installer_test::enter_dir(const std::string& rel)
{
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
