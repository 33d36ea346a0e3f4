// The display mode from the arguments, else from the marker, as shipped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textwin.h"

// This stands outside the unnamed namespace because choose_display_mode refers to the object by
// its external name. Inside it, the macro would define a separate object local to this file and
// leave that reference unresolved at link time.
TEXTWIN_DEFINE_PROGRAM_MARKER();

namespace {

TEST(mode_test, marker_as_shipped)
{
    std::string text;
    for (char c : program_marker.marker.maker_word) text.push_back(c);
    text.push_back(program_marker.marker.blank);
    text.push_back(program_marker.marker.mode_letter);
    EXPECT_EQ(text, std::string("Morvel") + " B");
    EXPECT_EQ(program_marker.terminator, '\0');
    EXPECT_STREQ(const_cast<const char*>(program_marker.option_colour), "-c");
    EXPECT_STREQ(const_cast<const char*>(program_marker.option_mono), "-b");
}

TEST(mode_test, first_exact_option_wins_else_the_marker)
{
    struct mode_case {
        std::vector<const char*> args;  // from argument 1 on
        display_mode mode;
    };
    // An accepted -b gives the same monochrome as the shipped marker, so -b alone proves little.
    // The pair -b, -c does: passing over -b would reach -c and give colour.
    const mode_case cases[] = {
        {{}, display_mono},
        {{"-c"}, display_colour},
        {{"-b"}, display_mono},
        {{"-c", "-b"}, display_colour},
        {{"-b", "-c"}, display_mono},
        {{"file", "-c"}, display_colour},
        {{"-c", "junk"}, display_colour},
        // Not the colour option: the marker decides.
        {{"-C"}, display_mono},
        {{"/c"}, display_mono},
        {{"-c "}, display_mono},
        {{"-cc"}, display_mono},
        {{"c"}, display_mono},
        {{"-"}, display_mono},
        {{""}, display_mono},
        // Not the monochrome option: a later -c still counts.
        {{"-B", "-c"}, display_colour},
        {{"/b", "-c"}, display_colour},
        {{"-b ", "-c"}, display_colour},
        {{"-bc", "-c"}, display_colour},
        {{" -b", "-c"}, display_colour},
    };
    for (const mode_case& c : cases) {
        std::string trace;
        for (const char* a : c.args) trace += std::string("\"") + a + "\" ";
        SCOPED_TRACE(trace);
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // The closing null imitates the argv of main and is left out of the count, hence size() -
        // 1 below.
        argv.push_back(nullptr);
        EXPECT_EQ(choose_display_mode(static_cast<int16_t>(argv.size() - 1), argv.data()), c.mode);
    }
}

TEST(mode_test, argument_zero_and_arguments_past_the_count_are_not_read)
{
    // The marker gives monochrome here, so colour from the first call would betray a read of
    // argument zero or of the entry just past the count. The second call raises the count by one
    // and makes that same entry valid.
    char prog[] = "-c";
    char colour[] = "-c";
    char* argv[] = {prog, colour, nullptr};
    EXPECT_EQ(choose_display_mode(1, argv), display_mono);
    EXPECT_EQ(choose_display_mode(2, argv), display_colour);
}

}  // namespace
