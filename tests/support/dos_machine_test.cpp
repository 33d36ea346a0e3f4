// The temporary DOS machine: the drives asked for and no others, files by
// DOS path on the drive's host directory, and DOS_PATH only when given; a
// drive nested inside another; the machine made where it is asked to be
// and gone with it; drives that are FAT images of each kind, their files
// through the reference tools and their stored entries.

#include "dos_machine.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

TEST(dos_machine_test, drives_files_by_dos_path_and_environment)
{
    // C and D instead of the default A and C, so that A: is a drive this machine really lacks when
    // host() is asked for it below.
    dos_machine m("CD");
    m.make_dir('D', "UTIL");
    // Written by whole DOS path, then read back both by drive letter with a relative path and by
    // DOS path: the two forms must reach one host file.
    m.put("D:\\UTIL\\AUTOEXEC.BAT", "echo off\r\n");
    EXPECT_EQ(m.host("D:\\UTIL\\AUTOEXEC.BAT"), m.root('D') + "/UTIL/AUTOEXEC.BAT");
    EXPECT_EQ(m.bytes('D', "UTIL/AUTOEXEC.BAT"), "echo off\r\n");
    EXPECT_EQ(m.bytes("D:\\UTIL\\AUTOEXEC.BAT"), "echo off\r\n");
    EXPECT_EQ(m.bytes("C:\\AUTOEXEC.BAT"), "(missing)") << "the same name on another drive";
    EXPECT_THROW(m.host("A:\\X"), std::runtime_error) << "a drive the machine does not have";
    EXPECT_THROW(m.host("UTIL\\X"), std::runtime_error) << "not a whole path";

    // The vectors compare element by element, so the order counts too: drives in the order of
    // their letters, DOS_PATH last.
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
    // E's root is itself below C's, so DEEP must be made there and be visible through C as
    // UTIL/SUB/DEEP.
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
    // A refused nest() must leave the list of letters as it was, or env() would map a drive
    // without a root.
    EXPECT_EQ(m.drives(), "CDEF");
}

TEST(dos_machine_test, made_in_the_parent_given_and_gone_with_the_machine)
{
    // base() is canonical, so /tmp is made canonical as well; the two would differ on a host where
    // /tmp is a link.
    EXPECT_EQ(fsys::path(dos_machine("C").base()).parent_path(), fsys::canonical("/tmp")) << "by default";

    // The outer machine's drive serves as the inner one's parent, so that names() can show what
    // the inner one leaves behind.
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
        // Without root, entries of a directory that lacks its write bit cannot be removed, so DEEP
        // stays unless the cleanup restores that bit first.
        m.make_read_only('C', "DOS");
        // This link leads back to the outer drive's root. A removal that followed it would take
        // REAL and VIA too, which the check after the block would show.
        m.link('C', "UP", host.root('C'));
        const std::string rel = "REAL/" + fsys::path(m.base()).filename().string();
        EXPECT_EQ(host.bytes('C', rel + "/d/UTIL/AUTOEXEC.BAT"), "echo off\r\n");
    }
    // names() goes down into directories but not through links, so a leftover of the inner machine
    // would appear as a further entry below REAL.
    EXPECT_EQ(host.names('C'), (std::vector<std::string>{"REAL", "VIA"}))
        << "the machine's directory goes, read-only parts too, and nothing a link of it leads to";
    EXPECT_THROW(dos_machine("C", host.root('C') + "/NONE"), std::runtime_error) << "a parent that is not there";
    EXPECT_EQ(host.names('C'), (std::vector<std::string>{"REAL", "VIA"}));
}

// The DOS stamp words of a local time, worked out here rather than by the
// engine or mtools, which are what is checked.
std::pair<uint16_t, uint16_t> dos_words(std::time_t t)
{
    std::tm local {};
    localtime_r(&t, &local);
    // Seconds are stored in units of two, years from 1980 (tm_year counts from 1900) and months
    // from 1 (tm_mon from 0). For 1994-06-07 14:40:00 the time is 14<<11 | 40<<5 | 0 = 29952 and
    // the date 14<<9 | 6<<5 | 7 = 7367. Years before 1980 do not fit.
    return {static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2),
            static_cast<uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday)};
}

TEST(dos_machine_test, image_drives_of_each_kind)
{
    struct row {
        const char* kind;
        const char* fs_type;  // as the boot sector names it
        uint64_t offset;      // of the file system in the image
    };
    const row rows[] = {
        {"fat12-1440", "FAT12   ", 0},
        {"fat16", "FAT16   ", 0},
        {"fat32", "FAT32   ", 0},
        {"disk-fat16", "FAT16   ", 1024 * 1024},
        {"disk-fat32", "FAT32   ", 1024 * 1024},
    };
    const std::time_t stamp = 771'000'000;  // 1994, an even second
    for (const row& r : rows) {
        SCOPED_TRACE(r.kind);
        // A fresh machine for each kind, since image() replaces the drive's directory. A: stays a
        // plain directory, to show that both sorts mix in env().
        dos_machine m("AC");
        m.image('C', r.kind);
        EXPECT_TRUE(m.is_image('C'));
        EXPECT_FALSE(m.is_image('A'));
        EXPECT_FALSE(fsys::exists(m.root('C'))) << "the image replaces the drive's directory";
        EXPECT_EQ(m.env("C:\\DOS"), (std::vector<std::string>{"DOS_DRIVE_A=" + m.root('A'),
                                                               "DOS_DRIVE_C=" + m.base() + "/c.img",
                                                               "DOS_PATH=C:\\DOS"}));
        EXPECT_EQ(m.partition_offset('C'), r.offset);
        EXPECT_EQ(m.mtools_image('C'), r.offset ? m.image_path('C') + "@@" + std::to_string(r.offset)
                                                : m.image_path('C'));
        const std::string image = m.image_bytes('C');
        // The type name stands at byte 82 of a FAT32 boot sector and at 54 of a FAT12 or FAT16
        // one, counted from the file system's start: for disk-fat16 that is 1048576 + 54 =
        // 1048630.
        const std::size_t type_at = r.offset + (std::string(r.fs_type) == "FAT32   " ? 82 : 54);
        ASSERT_GT(image.size(), type_at + 8);
        EXPECT_EQ(image.substr(type_at, 8), r.fs_type);
        if (r.offset) {
            EXPECT_EQ(image.substr(510, 2), "\x55\xAA") << "an MBR";
        }

        m.mmd('C', "UTIL");
        // More than 65535 bytes, so a size cut to 16 bits would show up as 4464.
        const std::string bytes(70000, 'x');
        m.mcopy('C', "UTIL\\PROG.EXE", bytes, stamp);
        // Lower case and '/' are taken here, yet the stored name is expected in upper case. The
        // empty file also tells "" apart from "(missing)" below.
        m.mcopy('C', "util/notes.txt", "");
        m.mattrib('C', "UTIL\\PROG.EXE", {"+r", "+h"});
        EXPECT_EQ(m.mtype('C', "UTIL\\PROG.EXE"), bytes);
        EXPECT_EQ(m.mtype('C', "UTIL\\NOTES.TXT"), "");
        EXPECT_EQ(m.mtype('C', "UTIL\\NONE.TXT"), "(missing)");
        // Stored order, not sorted: PROG.EXE was copied first.
        EXPECT_EQ(m.image_names('C', "UTIL"), (std::vector<std::string>{"PROG.EXE", "NOTES.TXT"}));
        EXPECT_EQ(m.image_names('C'), (std::vector<std::string>{"UTIL"}));

        dos_machine::image_entry e;
        ASSERT_TRUE(m.entry('C', "util\\prog.exe", e));
        EXPECT_EQ(e.name, "PROG.EXE");
        // Read-only and hidden come from mattrib; the archive bit, 0x20, was not asked for there
        // and comes with the newly written file.
        EXPECT_EQ(e.attrib, 0x01 | 0x02 | 0x20);
        EXPECT_EQ(e.size, bytes.size());
        EXPECT_EQ(std::make_pair(e.time, e.date), dos_words(stamp));
        // e is reused for the failing lookups, so its fields have to be checked before this point.
        EXPECT_FALSE(m.entry('C', "UTIL\\NONE.TXT", e));
        EXPECT_FALSE(m.entry('C', "NONE\\PROG.EXE", e));

        std::string said;
        EXPECT_TRUE(m.fsck_clean('C', &said)) << said;
        EXPECT_TRUE(m.fsck_at_most_lost('C', &said)) << said;
    }
}

// A filled image has no more room than asked for, and not a cluster less;
// a damaged one is not clean to fsck.fat, partition or not.
TEST(dos_machine_test, image_filled_and_image_damaged)
{
    for (const char* kind : {"fat12-1440", "disk-fat16"}) {
        SCOPED_TRACE(kind);
        dos_machine m("C");
        m.image('C', kind);
        const uint64_t before = m.free_bytes('C');
        // Free space comes in whole clusters, so the limit is seldom met exactly: with clusters of
        // 512 bytes, 3000 leaves room for five, 2560 bytes.
        m.fill_image('C', 3000);
        const uint64_t left = m.free_bytes('C');
        EXPECT_LE(left, 3000u);
        EXPECT_GT(left + 4096 + 1, 3000u) << "no more than a cluster below what was asked";
        EXPECT_LT(left, before);
        std::string said;
        EXPECT_TRUE(m.fsck_clean('C', &said)) << said;

        // The first FAT's media byte gone: fsck.fat has something to say.
        std::string image = m.image_bytes('C');
        // The first FAT follows the reserved sectors, whose count is the little-endian word at
        // bytes 14 and 15 of the boot sector. A count of 1 on an unpartitioned image gives 512.
        // The casts keep a byte above 127 from turning negative, and the 512 holds for sectors of
        // that size.
        const std::size_t fat = m.partition_offset('C') +
            (static_cast<unsigned char>(image[m.partition_offset('C') + 14]) |
             static_cast<unsigned char>(image[m.partition_offset('C') + 15]) << 8) * 512u;
        // The low byte of the first FAT entry repeats the boot sector's media byte, so zero here
        // makes the two disagree.
        image[fat] = 0;
        {
            // The stream's own block closes it, so the whole image is written out before
            // fsck_clean() reads the file.
            std::ofstream out(m.image_path('C'), std::ios::binary | std::ios::trunc);
            out.write(image.data(), static_cast<std::streamsize>(image.size()));
        }
        EXPECT_FALSE(m.fsck_clean('C', &said)) << said;
    }
}

}  // namespace
