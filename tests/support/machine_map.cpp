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
        // 'A' gives 0 and 'C' gives 2; a lower-case letter falls outside the range and fails the
        // test.
        const int at = letter - 'A';
        ASSERT_TRUE(at >= 0 && at < 26) << "not a drive letter: " << letter;
        // keep owns the characters roots points at, so it must live until fs_init returns; letters
        // not mapped stay null.
        keep[at] = machine.is_image(letter) ? machine.image_path(letter) : machine.root(letter);
        roots[at] = keep[at].c_str();
    }
    // An image has no host directory to start in: its current directory
    // is named.
    fs_init_options options;
    const bool on_image = cwd.size() >= 2 && cwd[1] == ':' && machine.is_image(cwd[0]);
    // This pointer borrows cwd's characters, and fs_init gets a null host directory in this case.
    if (on_image) options.current = cwd.c_str();
    const std::string where = on_image ? std::string() : machine.host(cwd);
    char message[256];
    ASSERT_TRUE(fs_init(roots, on_image ? nullptr : where.c_str(), message, sizeof message, &options)) << message;
}

void host_put(const std::string& path, const std::string& bytes)
{
    // Opening the stream does not make missing directories, so they come first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string host_bytes(const std::string& path)
{
    // A file that will not open leaves nothing to read, and the iterators give an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
