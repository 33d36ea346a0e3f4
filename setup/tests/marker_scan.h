// The marker rules of a program file, checked the way setup reads the
// file: 4095-byte blocks one after another, in each the first position
// whose 8 bytes all lie in the block and equal either key. Test code only:
// the key literals here must never be linked into a program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marker_scan {

inline constexpr std::size_t block_size = 4095;
inline constexpr std::size_t key_size = 8;
inline constexpr std::string_view colour_key{"Morvel C", key_size};
inline constexpr std::string_view mono_key{"Morvel B", key_size};
// The marker as a program's data holds it: the key, its terminator and
// the two option strings.
inline constexpr std::string_view shipped_data{"Morvel B\0-c\0-b\0", 15};
inline constexpr std::size_t none = static_cast<std::size_t>(-1);

inline bool is_key_at(std::string_view file, std::size_t at)
{
    if (at + key_size > file.size()) return false;
    std::string_view bytes = file.substr(at, key_size);
    return bytes == colour_key || bytes == mono_key;
}

inline bool straddles(std::size_t at) { return at / block_size != (at + key_size - 1) / block_size; }

// Every offset at which either key starts, in order.
inline std::vector<std::size_t> key_offsets(std::string_view file)
{
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + key_size <= file.size(); ++at)
        if (is_key_at(file, at)) found.push_back(at);
    return found;
}

// The offset setup patches, or none.
inline std::size_t setup_finds(std::string_view file)
{
    for (std::size_t start = 0; start < file.size(); start += block_size) {
        std::size_t count = std::min(block_size, file.size() - start);
        for (std::size_t at = start; at + key_size <= start + count; ++at)
            if (is_key_at(file, at)) return at;
    }
    return none;
}

// A program file as setup offers it: before bytes of code, the marker as
// shipped with its options, after bytes more.
inline std::string program_file(std::size_t before = 6000, std::size_t after = 3000)
{
    return std::string(before, 'M') + std::string(shipped_data) + std::string(after, 'z');
}

// The mode letter of the marker setup patches in the file: 'C', 'B', or
// '?' when it has none.
inline char mode_letter(std::string_view file)
{
    const std::size_t at = setup_finds(file);
    return at == none ? '?' : file[at + key_size - 1];
}

// The program's own marker: the key followed by its option strings, with
// any mode letter.
inline std::size_t own_marker(std::string_view file)
{
    for (std::size_t at = 0; at + shipped_data.size() <= file.size(); ++at) {
        std::string_view here = file.substr(at, shipped_data.size());
        if (here.substr(0, 7) == shipped_data.substr(0, 7) && here.substr(8) == shipped_data.substr(8)) return at;
    }
    return none;
}

struct verdict {
    std::size_t marker = none;  // the program's own marker
    std::vector<std::string> faults;
};

// keys_ahead: the file holds both keys as data ahead of its marker, as
// setup's own does; then only a shipped marker with its options is asked for.
inline verdict check(std::string_view file, bool keys_ahead)
{
    verdict v;
    v.marker = own_marker(file);
    if (keys_ahead) {
        std::size_t at = file.find(shipped_data);
        if (at == std::string_view::npos)
            v.faults.push_back("no marker as shipped, with its option strings");
        else
            v.marker = at;
        return v;
    }
    if (v.marker == none) {
        v.faults.push_back("no marker with its option strings");
        return v;
    }
    const std::string at_marker = " (marker at offset " + std::to_string(v.marker) + ")";
    if (file[v.marker + 7] != 'B')
        v.faults.push_back(std::string("the marker's letter is '") + file[v.marker + 7] + "', not 'B' as shipped");
    if (straddles(v.marker)) v.faults.push_back("the marker straddles a 4095-byte block boundary" + at_marker);
    for (std::size_t at = 0; at < v.marker; ++at)
        if (is_key_at(file, at)) {
            v.faults.push_back("a copy of a key stands ahead of the marker at offset " + std::to_string(at) +
                               (straddles(at) ? ", across a block boundary" : "") + at_marker);
            break;
        }
    return v;
}

}  // namespace marker_scan
