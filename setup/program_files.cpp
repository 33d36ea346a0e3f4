// setup's filter and order for the file selector.

#include "setup/program_files.h"

#include <cstring>

// strstr's answers for the three words, in one look along the name (at
// most its 13 bytes, copied where a word's compare may read on): each
// word is tried only where its first letter stands.
int16_t program_file_filter(const find_record& record)
{
    char text[16] = {};
    std::memcpy(text, record.name, sizeof record.name);
    const std::size_t size = std::strlen(text);
    for (const char* s = text; (s = static_cast<const char*>(std::memchr(s, 'S', text + size - s))); ++s)
        if (s + 9 <= text + size && std::memcmp(s, "SETUP.EXE", 9) == 0) return 0;
    bool program = false;
    for (const char* d = text; !program && (d = static_cast<const char*>(std::memchr(d, '.', text + size - d))); ++d)
        program = d + 4 <= text + size && (std::memcmp(d, ".EXE", 4) == 0 || std::memcmp(d, ".COM", 4) == 0);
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
