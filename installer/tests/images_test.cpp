#include "installer/images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer_fixture.h"
#include "installer/screens.h"
#include "test_support.h"
#include "textwin.h"

namespace {

// Every byte value, Ctrl-Z, CR, LF and NUL among them.
std::string sample_bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// Text from the first cell of the main window's interior, line by line,
// whatever its attributes. What follows a report's colon is the disk
// services' reason, left out.
screen_picture interior(const std::vector<std::string>& lines)
{
    screen_picture p{2, 2, {}, {{'M', 0x17}}};
    for (const std::string& line : lines) p.rows.push_back({line, std::string(line.size(), '.')});
    return p;
}

// A line over the interior's whole width.
std::string whole(std::string line)
{
    line.resize(78, ' ');
    return line;
}

class image_test : public installer_test {
protected:
    void SetUp() override
    {
        installer_test::SetUp();
        open_main_window();
    }

    // Runs a call that must end the program after one key wait; the
    // screen of that wait is in con_memory_snapshots()[0].
    template <typename F>
    void expect_fatal(F call)
    {
        con_memory_script({13}, true);
        try {
            call();
            ADD_FAILURE() << "returned from a fatal path";
        } catch (const program_exit& e) {
            EXPECT_EQ(e.status, 0);
        }
        ASSERT_EQ(con_memory_snapshots().size(), 1u);  // callers look at it: check HasFatalFailure()
        EXPECT_EQ(win_top, nullptr);  // the main window was closed
        EXPECT_TRUE(screen_matches({1, 2, {{std::string(80, ' '), std::string(80, '.')}}, {}}));
    }
};

TEST_F(image_test, sizes_that_load_and_sizes_that_end_the_program)
{
    struct row {
        std::size_t size;
        bool loads;
    };
    const row rows[] = {{0, false}, {1, true}, {65535, true}, {65536, false}, {70000, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        machine.put('C', "pellimor.exe", sample_bytes(r.size));
        file_image image = {nullptr, 0};
        if (r.loads) {
            con_memory_script({}, true);
            load_file_image("pellimor.exe", image);
            ASSERT_EQ(image.size, r.size);
            EXPECT_EQ(std::memcmp(image.data, sample_bytes(r.size).data(), r.size), 0);
            std::free(image.data);
            continue;
        }
        expect_fatal([&] { load_file_image("pellimor.exe", image); });
        if (HasFatalFailure()) return;
        // The file's line across the interior in the main window's colours.
        screen_picture report = interior({" Trouble reading file : ", whole("pellimor.exe -- Program aborted ")});
        report.rows[1].second = std::string(78, 'M');
        EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, report));
        open_main_window();
    }
}

TEST_F(image_test, found_along_path_and_reported_by_the_name_given)
{
    machine.make_dir('C', "dist");
    machine.put('C', "dist/quorix.exe", "MZ tool");
    machine.put('C', "dist/pellimor.sus", "");
    set_path("C:\\NONE;C:\\DIST");
    file_image image = {nullptr, 0};
    load_file_image("quorix.exe", image);
    ASSERT_EQ(image.size, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data), image.size), "MZ tool");
    std::free(image.data);

    expect_fatal([&] { load_file_image("pellimor.sus", image); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(
        shot_matches(con_memory_snapshots()[0].cells, interior({" Trouble reading file : ", "pellimor.sus -- Program aborted "})));
}

TEST_F(image_test, missing_file)
{
    set_path("C:\\");
    file_image image = {nullptr, 0};
    expect_fatal([&] { load_file_image("pellimor.exe", image); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, interior({" Can not find files.: ", whole("")})));
}

TEST_F(image_test, no_memory_for_the_block)
{
    machine.put('C', "pellimor.exe", "MZ");
    image_alloc = [](std::size_t) -> void* { return nullptr; };
    file_image image = {nullptr, 0};
    expect_fatal([&] { load_file_image("pellimor.exe", image); });
    if (HasFatalFailure()) return;
    image_alloc = [](std::size_t size) { return std::malloc(size); };
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells, interior({"Memory Error -- Program Aborted "})));
}

TEST_F(image_test, stored_byte_for_byte_and_released)
{
    const std::string bytes = sample_bytes(65535);
    machine.put('C', "pellimor.exe", bytes);
    machine.make_dir('C', "util");
    file_image image = {nullptr, 0};
    load_file_image("pellimor.exe", image);
    EXPECT_EQ(store_file_image("C:\\UTIL\\PELLIMOR.EXE", image), 1);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.size, 0);
    // Under either spelling, not both.
    const bool upper = machine.exists('C', "util/PELLIMOR.EXE");
    EXPECT_NE(upper, machine.exists('C', "util/pellimor.exe"));
    EXPECT_EQ(machine.bytes('C', upper ? "util/PELLIMOR.EXE" : "util/pellimor.exe"), bytes);
}

TEST_F(image_test, destination_that_cannot_be_opened)
{
    machine.put('C', "quorix.exe", "MZ");
    file_image image = {nullptr, 0};
    load_file_image("quorix.exe", image);
    expect_fatal([&] { store_file_image("C:\\NOPE\\quorix.exe", image); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(shot_matches(con_memory_snapshots()[0].cells,
                             interior({" Trouble opening file : ", "C:\\NOPE\\quorix.exe  ", "Program aborted "})));
    EXPECT_FALSE(machine.exists('C', "nope"));
    std::free(image.data);
}

// A full disk: the destination is a device that acts as /dev/full. A small image
// stays in the stream's buffer until the close, a large one goes straight
// to the file; either way the result says the file is short.
TEST_F(image_test, full_disk_gives_a_short_file)
{
    if (!machine.make_device('C', "full.exe", "/dev/full")) GTEST_SKIP() << device_skip;
    for (std::size_t size : {std::size_t{100}, std::size_t{65535}}) {
        SCOPED_TRACE(size);
        machine.put('C', "pellimor.exe", sample_bytes(size));
        file_image image = {nullptr, 0};
        load_file_image("pellimor.exe", image);
        EXPECT_EQ(store_file_image("C:\\FULL.EXE", image), 0);
        EXPECT_EQ(image.data, nullptr);
    }
}

}  // namespace
