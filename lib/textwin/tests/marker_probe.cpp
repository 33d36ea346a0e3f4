// A program with a marker of its own and nothing else: it prints the
// display mode it starts in, so a rewritten letter can be seen at work.

#include <cstdio>

#include "textwin/mode.h"

TEXTWIN_DEFINE_PROGRAM_MARKER();

int main(int argc, char** argv)
{
    display_mode mode = choose_display_mode(static_cast<int16_t>(argc), argv);
    std::puts(mode == display_colour ? "colour" : "monochrome");
    return 0;
}
