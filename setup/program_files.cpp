// setup's filter and order for the file selector.

#include "setup/program_files.h"

#include <cstring>

namespace {

// Whether word of n bytes is found in text of size bytes: strstr for
// names of a dozen bytes, where the library's search spends more on its
// set-up than on the name.
template <std::size_t n>
bool holds(const char* text, std::size_t size, const char (&word)[n])
{
    constexpr std::size_t length = n - 1;
    for (std::size_t at = 0; at + length <= size; ++at)
        if (text[at] == word[0] && std::memcmp(text + at, word, length) == 0) return true;
    return false;
}

}  // namespace

int16_t program_file_filter(const find_record& record)
{
    std::size_t size = 0;
    while (size < sizeof record.name && record.name[size] != '\0') ++size;
    if (holds(record.name, size, "SETUP.EXE")) return 0;
    if (record.attrib & (fs_attr_read_only | fs_attr_hidden | fs_attr_system)) return 0;
    if (holds(record.name, size, ".EXE") || holds(record.name, size, ".COM")) return 1;
    return 0;
}

int16_t dirs_first_compare(const dir_entry& a, const dir_entry& b)
{
    const bool a_dir = a.attrib == fs_attr_directory;
    const bool b_dir = b.attrib == fs_attr_directory;
    if (a_dir != b_dir) return a_dir ? -1 : 1;
    // strcmp compares as unsigned char and puts a prefix first.
    int d = std::strcmp(a.path, b.path);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

selector_colours setup_colours(display_mode mode)
{
    if (mode == display_colour) return {0x17, 0x04, 0x71};
    return {0x07, 0x04, 0x0F};
}
