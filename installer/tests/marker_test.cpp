// The files that setup patches: the built program and the demo's sample
// program each carry one marker, the first (and only) occurrence of
// either key, whole within one 4095-byte block of the scan, followed by
// the two option strings.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::size_t> key_offsets(const std::string& bytes)
{
    std::vector<std::size_t> found;
    for (char letter : {'B', 'C'}) {
        std::string key = std::string("Morvel ") + letter;
        for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
            found.push_back(at);
    }
    return found;
}

TEST(program_marker, one_marker_in_each_file_setup_patches)
{
    for (const std::string& path : {std::string(TESSALINE_BIN), std::string(SAMPLES_DIR) + "/pellimor.exe"}) {
        SCOPED_TRACE(path);
        const std::string bytes = file_bytes(path);
        ASSERT_FALSE(bytes.empty());
        const std::vector<std::size_t> found = key_offsets(bytes);
        ASSERT_EQ(found.size(), 1u);
        const std::size_t at = found[0];
        EXPECT_EQ(bytes.substr(at, 15), std::string("Morvel ") + 'B' + std::string("\0-c\0-b\0", 7));
        EXPECT_EQ(at / 4095, (at + 7) / 4095);
    }
}

}  // namespace
