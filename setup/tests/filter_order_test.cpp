// setup's filter and order, and the classes of the mode strings.

#include <gtest/gtest.h>

#include <cstring>

#include "setup/open_mode.h"
#include "setup/program_files.h"

namespace {

// The record starts zeroed and the copy stops one byte short of the field, so the name stays
// terminated even when it is cut.
find_record record_of(const char* name, uint8_t attrib)
{
    find_record r = {};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.attrib = attrib;
    return r;
}

dir_entry entry_of(const char* path, uint8_t attrib)
{
    dir_entry e = {};
    std::strncpy(e.path, path, sizeof e.path - 1);
    e.attrib = attrib;
    return e;
}

TEST(program_file_filter, offers_program_files_that_can_be_written)
{
    struct filter_case {
        const char* name;
        uint8_t attrib;
        int16_t want;
    };
    const filter_case cases[] = {
        {"EDIT.EXE", 0x20, 1},     {"EDIT.COM", 0x00, 1},    {"EDIT.BAT", 0x20, 0},
        {"EDIT", 0x20, 0},         {"EXE", 0x20, 0},         {"EDIT.EX", 0x20, 0},
        {"edit.exe", 0x20, 0},     {"A.EXEX", 0x20, 1},      {"SETUP.EXE", 0x20, 0},
        {"NEWSETUP.EXE", 0x20, 0}, {"SETUP.COM", 0x20, 1},   {"EDIT.EXE", 0x21, 0},
        {"EDIT.EXE", 0x22, 0},     {"EDIT.EXE", 0x24, 0},    {"EDIT.COM", 0x01, 0},
        {"TOOLS.EXE", 0x10, 1},    {"TOOLS", 0x10, 0},       {"LABEL.COM", 0x08, 1},
        // The words anywhere in the name, as strstr finds them.
        {"A.B.EXE", 0x20, 1},      {"X.COM.EXE", 0x20, 1},   {"SETUP.EXEX", 0x20, 0},
        {"S.SETUP.EXE", 0x20, 0},  {"SSETUP.EXE", 0x20, 0},  {".EXE", 0x20, 1},
        {"A.EX.COM", 0x20, 1},     {"SETUP.EX", 0x20, 0},    {"SETUPEXE.COM", 0x20, 1},
    };
    for (const filter_case& c : cases) {
        // The attribute is widened to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << c.name << " attrib 0x" << std::hex << int{c.attrib});
        EXPECT_EQ(program_file_filter(record_of(c.name, c.attrib)), c.want);
    }
}

// Only an attribute of exactly 0x10 counts as a directory here. ZED with 0x30 therefore sorts
// after the directory ABC, and ABC with 0x12 comes before ABD.EXE by its path alone. The parent
// entry needs no rule of its own against these names: '.' is 0x2E, below '0' and 'A'.
TEST(dirs_first_compare, plain_directories_first_then_by_path)
{
    struct order_case {
        const char* a;
        uint8_t a_attrib;
        const char* b;
        uint8_t b_attrib;
        int want;  // sign
    };
    const order_case cases[] = {
        {"C:\\ZED", 0x10, "C:\\ABC.EXE", 0x20, -1},
        {"C:\\ABC.EXE", 0x20, "C:\\ZED", 0x10, 1},
        {"C:\\ABC", 0x10, "C:\\ABD", 0x10, -1},
        {"C:\\ABD", 0x10, "C:\\ABC", 0x10, 1},
        {"C:\\ABC", 0x10, "C:\\ABC", 0x10, 0},
        {"C:\\AB", 0x20, "C:\\ABC", 0x20, -1},
        {"C:\\..", 0x10, "C:\\0DIR", 0x10, -1},
        {"C:\\..", 0x10, "C:\\ADIR", 0x10, -1},
        // A directory with a further bit sorts with the files.
        {"C:\\ZED", 0x30, "C:\\ABC.EXE", 0x20, 1},
        {"C:\\ZED", 0x30, "C:\\ABC", 0x10, 1},
        {"C:\\ABC", 0x12, "C:\\ABD.EXE", 0x20, -1},
        // Bytes compare as unsigned values.
        {"C:\\\x80", 0x20, "C:\\A", 0x20, 1},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
        int got = dirs_first_compare(entry_of(c.a, c.a_attrib), entry_of(c.b, c.b_attrib));
        // Reduces the result to -1, 0 or 1, so the comparison may return any magnitude.
        EXPECT_EQ((got > 0) - (got < 0), c.want);
    }
}

// The whole string must match: "rb+" and "r+b " with a trailing space are class 0, as is a mode
// without t or b. A plus sign does not move the w modes out of class 1, but it parts "rb" (2) from
// "r+b" (3).
TEST(classify_mode, whole_strings_in_five_classes)
{
    struct class_case {
        const char* mode;
        int16_t want;
    };
    const class_case cases[] = {
        {"wt", 1},  {"w+t", 1}, {"wb", 1},  {"w+b", 1}, {"rt", 2},  {"rb", 2},   {"r+b", 3}, {"a+b", 3},
        {"r+t", 4}, {"a+t", 4}, {"r", 0},   {"w", 0},   {"a", 0},   {"r+", 0},   {"rb+", 0}, {"wt+", 0},
        {"RB", 0},  {"ab", 0},  {"at", 0},  {"", 0},    {"rbx", 0}, {"r+b ", 0}, {"w+", 0},
    };
    for (const class_case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(classify_mode(c.mode), c.want);
    }
}

}  // namespace
