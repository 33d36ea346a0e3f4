// Opening by mode on a temporary drive: which file each class opens with
// and without the PATH lookup and creation, the Ctrl-Z strip, and the
// fatal report.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "console/con_backend.h"
#include "console/con_memory.h"
#include "console/fs.h"
#include "setup/open_mode.h"
#include "dos_machine.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

// Gives each test a new drive C with an empty BIN directory that DOS_PATH names, so a file can lie
// in the current directory, on the PATH or in both. The tests open by mode, then compare the bytes
// left on the host drive or the text on the memory console. TearDown closes what a failed check
// left open while the machine still exists, since members are destroyed after it.
struct open_test : ::testing::Test {
    dos_machine machine{"C"};
    void SetUp() override
    {
        machine_map(machine, "C:\\");
        machine.make_dir('C', "bin");
        setenv("DOS_PATH", "C:\\BIN", 1);
    }
    void TearDown() override
    {
        unsetenv("DOS_PATH");
        fs_close_all();
    }
};

TEST_F(open_test, each_class_opens_looks_up_and_creates_as_its_own)
{
    enum where { nowhere, here, in_path, both };
    struct open_case {
        const char* mode;
        where lies;
        int16_t search, create;
        const char* want;  // "none", "here" or "path" (the first byte read), "new" (an empty file here)
    };
    // Lookup and creation vary separately. With the file only in BIN, "r+b" reads that copy when
    // search is 1, but with search 0 and create 1 it makes an empty file here. The last two rows
    // have the file in place, so "none" there comes from the mode string itself.
    const open_case cases[] = {
        {"rb", here, 0, 0, "here"},        {"rb", in_path, 1, 0, "path"},    {"rb", both, 1, 0, "here"},
        {"rb", in_path, 0, 0, "none"},     {"rb", nowhere, 1, 1, "none"},    {"rt", in_path, 1, 1, "path"},
        {"r+b", in_path, 1, 1, "path"},    {"r+b", nowhere, 0, 1, "new"},    {"r+b", nowhere, 1, 1, "new"},
        {"r+b", nowhere, 1, 0, "none"},    {"r+b", in_path, 0, 0, "none"},   {"r+b", in_path, 0, 1, "new"},
        {"r+t", in_path, 1, 0, "path"},    {"r+t", nowhere, 1, 1, "new"},    {"r+t", nowhere, 0, 0, "none"},
        {"wb", in_path, 1, 0, "new"},      {"w+t", here, 1, 0, "new"},       {"rb+", here, 1, 1, "none"},
        {"r", here, 0, 1, "none"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << ", lies " << c.lies << ", search " << c.search
                                          << ", create " << c.create);
        // Every file of the drive goes, whatever the case of its name; the directories stay.
        for (const std::string& name : machine.names('C'))
            if (!std::filesystem::is_directory(machine.root('C') + "/" + name))
                machine.remove('C', name);
        // The two copies differ in their first byte, 'h' or 'p', which is how the opened one is
        // recognised below.
        if (c.lies == here || c.lies == both) machine.put('C', "prog.dat", "here");
        if (c.lies == in_path || c.lies == both) machine.put('C', "bin/prog.dat", "path");

        fs_file* f = open_by_mode("PROG.DAT", c.mode, c.search, c.create, 0);
        std::string got = "none";
        if (f) {
            // Modes starting with 'w' are not read: -1 matches neither letter and so counts as
            // "new", as does an empty file opened in an 'r' mode.
            int first = std::string(c.mode).find('r') == 0 ? fs_getc(f) : -1;
            got = first == 'h' ? "here" : first == 'p' ? "path" : "new";
            fs_close(f);
        }
        EXPECT_EQ(got, c.want);
        if (got == "new") {
            // Empty, here: a file that was here keeps its host spelling,
            // a created one takes the name as opened.
            const bool was_here = c.lies == here || c.lies == both;
            EXPECT_EQ(machine.bytes('C', was_here ? "prog.dat" : "PROG.DAT"), "");
        }
        // The copy in BIN must survive even when "wb" runs with search 1.
        if (c.lies == in_path || c.lies == both) {
            EXPECT_EQ(machine.bytes('C', "bin/prog.dat"), "path");
        }
    }
}

TEST_F(open_test, text_update_modes_drop_one_trailing_ctrl_z)
{
    struct strip_case {
        std::string before, after;
    };
    // The last literal is split because "\x1ab" would be read as one longer hex escape.
    const strip_case cases[] = {
        {"ab\x1a\x1a", "ab\x1a"}, {"ab\x1a", "ab"}, {"ab", "ab"}, {"\x1a", ""}, {"", ""}, {"a\x1a" "b", "a\x1a" "b"},
    };
    for (const char* mode : {"r+t", "a+t"}) {
        for (const strip_case& c : cases) {
            SCOPED_TRACE(::testing::Message() << mode << " on " << ::testing::PrintToString(c.before));
            // Written again for each row, since the open before it may have shortened the file.
            machine.put('C', "bin/batch.txt", c.before);
            fs_file* f = open_by_mode("BATCH.TXT", mode, 1, 0, 0);
            ASSERT_NE(f, nullptr);
            fs_close(f);
            EXPECT_EQ(machine.bytes('C', "bin/batch.txt"), c.after);
        }
    }
    // The binary update modes leave it.
    machine.put('C', "bin/batch.txt", "ab\x1a");
    fs_close(open_by_mode("BATCH.TXT", "r+b", 1, 0, 0));
    EXPECT_EQ(machine.bytes('C', "bin/batch.txt"), "ab\x1a");
}

TEST_F(open_test, a_fatal_failure_reports_and_ends_with_status_one)
{
    struct fatal_case {
        const char* name;
        const char* mode;
        const char* want;
    };
    // PROG.DAT exists, so the third row can fail only by its mode.
    const fatal_case cases[] = {
        {"MISSING.DAT", "rb", " File Not Available: File not found"},
        {"MISSING.DAT", "r+b", " File Not Available: File not found"},
        {"PROG.DAT", "bogus", " File Not Available: "},
    };
    machine.put('C', "prog.dat", "here");
    fs_set_report_sink(con_write_stderr_text);
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.mode);
        con_memory_start();
        // Stays -1 if the call returns without throwing, which fails the status check.
        int status = -1;
        try {
            open_by_mode(c.name, c.mode, 0, 0, 1);
        } catch (const program_exit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1);
        // The dots match the text in length and have no entry in the empty colour list, so the
        // wording alone is compared.
        EXPECT_TRUE(screen_matches({1, 2, {{c.want, std::string(std::strlen(c.want), '.')}}, {}}));
    }
    fs_set_report_sink(nullptr);
}

}  // namespace
