// The temporary DOS machine: the drives asked for and no others, files by
// DOS path on the drive's host directory, and DOS_PATH only when given.

#include "dos_machine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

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

}  // namespace
