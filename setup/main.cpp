// The setup program. Its search keys stand in its data ahead of its own
// marker, so the marker is not the first key in this file; setup never
// offers its own file for patching.

#include "console/dos.h"
#include "setup/setup_flow.h"
#include "textwin/mode.h"

__attribute__((used)) const marker_keys setup_marker_keys = {"Morvel C", "Morvel B"};

TEXTWIN_DEFINE_PROGRAM_MARKER();

namespace {

constexpr dos_program_about setup_about = {
    "Usage: setup -c | -b\n"
    "Sets the display mode of a Pellimor program: choose its file in the window\n"
    "and setup rewrites the mode letter of the file's configuration marker.\n"
    "\n"
    "  -c         colour\n"
    "  -b         monochrome\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Drives are host directories named by DOS_DRIVE_A ... DOS_DRIVE_Z (with none\n"
    "set, C: is the current directory). See setup(1).\n",
    "setup (tessaline) " TESSALINE_VERSION "\n",
};

}  // namespace

int main(int c, char** v) { return dos_start(c, v, setup_main, setup_about); }
