// A patch that fails on a full disk against the real setup in tmux: the
// file keeps its bytes and its date and time, as it was before the run.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

class setup_stamp_faults : public fault_fixture {};

TEST_F(setup_stamp_faults, a_patch_that_fails_on_a_full_disk_keeps_the_file_stamp)
{
    // The marker at 5000, past the 4096 bytes the disk takes: the block
    // rewritten from 4095 holds the same bytes up to the letter.
    std::string target(10000, 'x');
    target.replace(5000, 8, "Morvel B");
    stock_setup(m, SETUP_BIN, target);
    const std::string host = m.root('C') + "/UTIL/PROG.EXE";
    struct timespec old_times[2] = {{0, UTIME_OMIT}, {946684800, 0}};  // 2000-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), old_times, 0), 0);
    const entry_status before = m.status('C', "UTIL/PROG.EXE");
    s.start(tmux_run(on_a_disk_full_at_4096({m.root('C') + "/UTIL/SETUP.EXE", "-c"}), m.env(""), m.root('C')));
    expect_screen("C:\\UTIL\\*.* : Select a File");
    expect_screen("PROG.EXE");
    s.send_keys({"Down"});
    s.send_keys({"Enter"});
    expect_screen("Not Successful");
    expect_screen(" Write Failed: Disk full");
    expect_end(1);
    EXPECT_EQ(m.bytes('C', "UTIL/PROG.EXE"), target);
    const entry_status after = m.status('C', "UTIL/PROG.EXE");
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

}  // namespace
