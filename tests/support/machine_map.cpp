// A temporary DOS machine's drives as the test process's own.
#include "test_support.h"

#include "console/fs.h"
#include "dos_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

void machine_map(const dos_machine& machine, const std::string& cwd, const std::string& drives)
{
    const std::string letters = drives.empty() ? machine.drives() : drives;
    std::string keep[26];  // fs_init takes the roots as C strings
    const char* roots[26] = {};
    for (char letter : letters) {
        const int at = letter - 'A';
        ASSERT_TRUE(at >= 0 && at < 26) << "not a drive letter: " << letter;
        keep[at] = machine.root(letter);
        roots[at] = keep[at].c_str();
    }
    const std::string where = machine.host(cwd);
    char message[256];
    ASSERT_TRUE(fs_init(roots, where.c_str(), message, sizeof message)) << message;
}

void host_put(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string host_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
