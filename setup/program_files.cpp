// setup's filter and order for the file selector.

#include "setup/program_files.h"

#include <cstring>

namespace {

// Whether word (n bytes and its NUL) begins at name[at], name being of
// size bytes and ended by a NUL where shorter: a NUL differs from every
// letter of word, so nothing past it is read.
template <std::size_t n>
bool word_at(const char* name, std::size_t size, std::size_t at, const char (&word)[n])
{
    for (std::size_t k = 0; k + 1 < n; ++k)
        if (at + k >= size || name[at + k] != word[k]) return false;
    return true;
}

}  // namespace

// strstr's answers for the three words, in one look along a name of a
// dozen bytes: each word is tried only where its first letter stands.
int16_t program_file_filter(const find_record& record)
{
    constexpr std::size_t size = sizeof record.name;
    const char* name = record.name;
    bool program = false;
    for (std::size_t at = 0; at < size && name[at] != '\0'; ++at) {
        if (name[at] == 'S' && word_at(name, size, at, "SETUP.EXE")) return 0;
        if (name[at] == '.' && (word_at(name, size, at, ".EXE") || word_at(name, size, at, ".COM"))) program = true;
    }
    if (record.attrib & (fs_attr_read_only | fs_attr_hidden | fs_attr_system)) return 0;
    return program ? 1 : 0;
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
