// The marker checker on files made here: it must fail every file that
// setup would patch in the wrong place, or not at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marker_scan.h"

namespace {

struct placed {
    std::size_t at;
    std::string bytes;
};

// Each part overwrites as many bytes as it holds, so the size stays as asked provided the part
// fits; later parts win where they overlap.
std::string file_of(std::size_t size, const std::vector<placed>& parts)
{
    std::string file(size, 'M');  // first letters everywhere, so the scan compares at every byte
    for (const placed& p : parts) file.replace(p.at, p.bytes.size(), p.bytes);
    return file;
}

const std::string shipped(marker_scan::shipped_data);
// The tail is built with an explicit length of 7 because a plain C string would end at its first
// zero byte. With the 8-byte key it makes 15 bytes, the same as shipped, differing only in the
// letter.
const std::string colour_data = std::string("Morvel C") + std::string("\0-c\0-b\0", 7);
const std::string colour_key(marker_scan::colour_key);
const std::string mono_key(marker_scan::mono_key);

TEST(marker_check_test, verdicts)
{
    struct check_case {
        const char* name;
        std::size_t size;
        std::vector<placed> parts;
        bool keys_ahead;
        const char* fault;  // a part of the first fault's text, or none for a clean file
    };
    // Offsets sit around the 4095-byte blocks. A key at 4087 ends on byte 4094, the last of the
    // first block; at 4088 it ends on 4095 and straddles. Byte 8189 is the last of the second
    // block, so a marker there runs into the third. With keys_ahead set, neither loose keys nor a
    // straddling marker count as faults, but the shipped letter and options must still be present.
    const check_case cases[] = {
        {"shipped", 9000, {{100, shipped}}, false, nullptr},
        {"ending on a block's last byte", 9000, {{4087, shipped}}, false, nullptr},
        {"in the second block", 9000, {{4095, shipped}}, false, nullptr},
        {"later copies are left alone", 9000, {{100, shipped}, {300, colour_key}, {4092, mono_key}}, false, nullptr},
        {"not a key ahead", 9000, {{10, "Morvel A"}, {30, "morvel B"}, {100, shipped}}, false, nullptr},
        {"missing", 9000, {}, false, "no marker"},
        {"key without its options", 9000, {{100, mono_key}}, false, "no marker"},
        {"colour as shipped", 9000, {{100, colour_data}}, false, "letter is 'C'"},
        {"straddling", 9000, {{4088, shipped}}, false, "straddles"},
        {"straddling the third block", 9000, {{8189, shipped}}, false, "straddles"},
        {"colour key ahead", 9000, {{50, colour_key}, {200, shipped}}, false, "ahead of the marker at offset 50"},
        {"mono key ahead", 9000, {{5000, mono_key}, {6000, shipped}}, false, "offset 5000"},
        {"straddling key ahead", 9000, {{4092, colour_key}, {5000, shipped}}, false, "across a block boundary"},
        {"keys ahead as setup holds them", 9000, {{10, colour_key}, {20, mono_key}, {100, shipped}}, true, nullptr},
        {"keys ahead, straddling marker", 9000, {{10, colour_key}, {4090, shipped}}, true, nullptr},
        {"keys ahead, no marker", 9000, {{10, colour_key}, {20, mono_key}}, true, "no marker as shipped"},
        {"keys ahead, colour marker", 9000, {{10, colour_key}, {100, colour_data}}, true, "no marker as shipped"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        marker_scan::verdict v = marker_scan::check(file_of(c.size, c.parts), c.keys_ahead);
        if (!c.fault) {
            // The message is evaluated only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(v.faults.empty()) << v.faults.front();
            for (const placed& p : c.parts) {
                // Loose keys among the parts are passed over: the marker must be at the one part
                // that carries the shipped options.
                if (p.bytes == shipped) {
                    EXPECT_EQ(v.marker, p.at);
                }
            }
            continue;
        }
        // ASSERT leaves the test here, which keeps front() below from running on an empty list.
        ASSERT_FALSE(v.faults.empty());
        EXPECT_NE(v.faults.front().find(c.fault), std::string::npos) << v.faults.front();
    }
}

// A straddling key is skipped and the search goes on: with keys at 4088 and 5000 the answer is
// 5000. In the 4100-byte file the second block has only 5 bytes, so the key at 4092 fits in
// neither block. A file of exactly 8 bytes can still match, while 7 or 0 bytes give none.
TEST(marker_check_test, what_setup_finds)
{
    struct find_case {
        std::size_t size;
        std::vector<placed> parts;
        std::size_t found;
    };
    const find_case cases[] = {
        {9000, {{4087, mono_key}}, 4087},
        {9000, {{4088, mono_key}, {5000, colour_key}}, 5000},
        {9000, {{8182, colour_key}}, 8182},
        {9000, {{8183, colour_key}}, marker_scan::none},
        {4100, {{4092, colour_key}}, marker_scan::none},
        {8, {{0, mono_key}}, 0},
        {7, {}, marker_scan::none},
        {0, {}, marker_scan::none},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(marker_scan::setup_finds(file_of(c.size, c.parts)), c.found);
    }
}

}  // namespace
