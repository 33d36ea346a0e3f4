// The temporary DOS machine: the drives asked for and no others, files by
// DOS path on the drive's host directory, and DOS_PATH only when given; a
// drive nested inside another; the machine made where it is asked to be
// and gone with it.

#include "dos_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

TEST(dos_machine_test, drives_files_by_dos_path_and_environment)
{
    dos_machine m("CD");
    m.make_dir('D', "UTIL");
    m.put("D:\\UTIL\\AUTOEXEC.BAT", "echo off\r\n");
    EXPECT_EQ(m.host("D:\\UTIL\\AUTOEXEC.BAT"), m.root('D') + "/UTIL/AUTOEXEC.BAT");
    EXPECT_EQ(m.bytes('D', "UTIL/AUTOEXEC.BAT"), "echo off\r\n");
    EXPECT_EQ(m.bytes("D:\\UTIL\\AUTOEXEC.BAT"), "echo off\r\n");
    EXPECT_EQ(m.bytes("C:\\AUTOEXEC.BAT"), "(missing)") << "the same name on another drive";
    EXPECT_THROW(m.host("A:\\X"), std::runtime_error) << "a drive the machine does not have";
    EXPECT_THROW(m.host("UTIL\\X"), std::runtime_error) << "not a whole path";

    const std::vector<std::string> plain = {"DOS_DRIVE_C=" + m.root('C'), "DOS_DRIVE_D=" + m.root('D')};
    EXPECT_EQ(m.env(""), plain);
    std::vector<std::string> with_path = plain;
    with_path.push_back("DOS_PATH=C:\\DOS");
    EXPECT_EQ(m.env("C:\\DOS"), with_path);
}

TEST(dos_machine_test, nested_drive_is_a_directory_of_its_host_drive)
{
    dos_machine m("CD");
    m.nest('E', 'C', "UTIL/SUB");
    EXPECT_EQ(m.drives(), "CDE");
    EXPECT_EQ(m.root('E'), m.root('C') + "/UTIL/SUB");
    EXPECT_FALSE(fsys::exists(m.base() + "/e")) << "a nested drive has no directory of its own";
    m.put("E:\\SETUP.EXE", "MZ");
    EXPECT_EQ(m.bytes('C', "UTIL/SUB/SETUP.EXE"), "MZ") << "one file, by either drive";
    m.nest('F', 'E', "DEEP");
    EXPECT_EQ(m.root('F'), m.root('C') + "/UTIL/SUB/DEEP") << "nested inside a nested drive";
    EXPECT_TRUE(m.exists('C', "UTIL/SUB/DEEP"));

    const std::vector<std::string> env = {"DOS_DRIVE_C=" + m.root('C'), "DOS_DRIVE_D=" + m.root('D'),
                                          "DOS_DRIVE_E=" + m.root('C') + "/UTIL/SUB",
                                          "DOS_DRIVE_F=" + m.root('C') + "/UTIL/SUB/DEEP"};
    EXPECT_EQ(m.env(""), env);

    struct refused {
        char drive, host_drive;
        const char* why;
    };
    for (const refused& r : {refused{'D', 'C', "a letter the machine has"},
                             refused{'G', 'A', "inside a drive the machine lacks"},
                             refused{dos_machine::outside, 'C', "the outside directory's letter"}}) {
        EXPECT_THROW(m.nest(r.drive, r.host_drive, "X"), std::runtime_error) << r.why;
    }
    EXPECT_EQ(m.drives(), "CDEF");
}

TEST(dos_machine_test, made_in_the_parent_given_and_gone_with_the_machine)
{
    EXPECT_EQ(fsys::path(dos_machine("C").base()).parent_path(), fsys::canonical("/tmp")) << "by default";

    dos_machine host("C");
    host.make_dir('C', "REAL");
    host.link('C', "VIA", "REAL");
    {
        dos_machine m("CD", host.root('C') + "/VIA");
        EXPECT_EQ(fsys::path(m.base()).parent_path(), host.root('C') + "/REAL") << "its canonical path";
        EXPECT_EQ(m.root('C'), m.base() + "/c");
        m.nest('E', 'D', "UTIL");
        m.put("E:\\AUTOEXEC.BAT", "echo off\r\n");
        m.make_dir('C', "DOS/DEEP");
        m.make_read_only('C', "DOS");
        m.link('C', "UP", host.root('C'));
        const std::string rel = "REAL/" + fsys::path(m.base()).filename().string();
        EXPECT_EQ(host.bytes('C', rel + "/d/UTIL/AUTOEXEC.BAT"), "echo off\r\n");
    }
    EXPECT_EQ(host.names('C'), (std::vector<std::string>{"REAL", "VIA"}))
        << "the machine's directory goes, read-only parts too, and nothing a link of it leads to";
    EXPECT_THROW(dos_machine("C", host.root('C') + "/NONE"), std::runtime_error) << "a parent that is not there";
    EXPECT_EQ(host.names('C'), (std::vector<std::string>{"REAL", "VIA"}));
}

}  // namespace
