// The display-mode choice. The marker's letter is read through a volatile
// object at run time, so a letter that setup rewrote in the file is what
// the program sees; nothing may fold it from the initialiser.

#include "textwin/mode.h"

#include <cstring>

namespace {

// Compares an argument with one of the option strings held beside the
// marker in the program's data.
bool is_option(const char* arg, const volatile char* option)
{
    for (int i = 0;; ++i) {
        char o = option[i];
        if (arg[i] != o) return false;
        if (o == '\0') return true;
    }
}

}  // namespace

display_mode choose_display_mode(int16_t argc, char** argv)
{
    for (int16_t i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (is_option(argv[i], program_marker.option_colour)) return display_colour;
        if (is_option(argv[i], program_marker.option_mono)) return display_mono;
    }
    return program_marker.marker.mode_letter == 'C' ? display_colour : display_mono;
}
