// The files that setup patches: the built program and the demo's sample
// program each carry one marker, the first (and only) occurrence of
// either key, whole within one 4095-byte block of the scan, followed by
// the two option strings.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marker_scan.h"

namespace {

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(program_marker, one_marker_in_each_file_setup_patches)
{
    for (const std::string& path : {std::string(TESSALINE_BIN), std::string(SAMPLES_DIR) + "/pellimor.exe"}) {
        SCOPED_TRACE(path);
        const std::string bytes = file_bytes(path);
        ASSERT_FALSE(bytes.empty());
        const marker_scan::verdict v = marker_scan::check(bytes, false);
        for (const std::string& fault : v.faults) ADD_FAILURE() << fault;
        ASSERT_NE(v.marker, marker_scan::none);
        EXPECT_EQ(marker_scan::key_offsets(bytes), std::vector<std::size_t>{v.marker});
        EXPECT_EQ(bytes.substr(v.marker, marker_scan::shipped_data.size()), marker_scan::shipped_data);
        EXPECT_FALSE(marker_scan::straddles(v.marker));
    }
}

}  // namespace
