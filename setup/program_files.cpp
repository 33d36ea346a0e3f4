// setup's filter and order for the file selector.

#include "setup/program_files.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The places of the dots before the end of the name in 16 bytes that hold
// it and then zeros, one bit each.
uint32_t dots_of(const char (&text)[16])
{
#ifdef __SSE2__
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const auto dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const auto ends = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    return dots & ((ends & -ends) - 1);  // below the first zero
#else
    uint32_t dots = 0;
    for (uint32_t i = 0; i < 16 && text[i]; ++i)
        if (text[i] == '.') dots |= uint32_t{1} << i;
    return dots;
#endif
}

}  // namespace

// strstr's answers for the three words, in one look along the name (at
// most its 13 bytes): each word holds a dot, so only the dots are looked
// at. "SETUP.EXE" is a ".EXE" with "SETUP" before it; the rules that
// answer 0 may go in either order.
int16_t program_file_filter(const find_record& record)
{
    if (record.attrib & (fs_attr_read_only | fs_attr_hidden | fs_attr_system)) return 0;
    char text[16] = {};
    std::memcpy(text, record.name, sizeof record.name);
    bool program = false;
    for (uint32_t dots = dots_of(text); dots != 0; dots &= dots - 1) {
        const auto d = static_cast<std::size_t>(__builtin_ctz(dots));
        // Past the name the bytes are zeros, which no word holds.
        if (std::memcmp(text + d, ".EXE", 4) == 0) {
            if (d >= 5 && std::memcmp(text + d - 5, "SETUP", 5) == 0) return 0;
            program = true;
        } else if (std::memcmp(text + d, ".COM", 4) == 0) {
            program = true;
        }
    }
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
