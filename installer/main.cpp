// tessaline: installs Pellimor from its distribution disk.

#include "console/dos.h"
#include "installer/flow.h"
#include "textwin.h"

TEXTWIN_DEFINE_PROGRAM_MARKER();

namespace {

// Neighbouring string literals join into one, so the comma after the last help line is what parts
// the help text from the version text. TESSALINE_VERSION has to expand to a string literal, since
// it is joined the same way.
constexpr dos_program_about tessaline_about = {
    "Usage: tessaline [-c | -b]\n"
    "Installs Pellimor: reads pellimor.exe, pellimor.sus and quorix.exe, appends the\n"
    "line \"pellimor\" to autoexec.bat and copies the files into a directory of\n"
    "DOS_PATH that you choose, in windows on an 80x25 screen in this terminal.\n"
    "\n"
    "  -c         in colour\n"
    "  -b         in monochrome (without either: the mode its program file holds)\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Drives are host directories named by DOS_DRIVE_A ... DOS_DRIVE_Z (with none\n"
    "set, C: is the current directory); the program's PATH is DOS_PATH.\n"
    "See tessaline(1).\n",
    "tessaline " TESSALINE_VERSION "\n",
};

}  // namespace

// Passes the run as a function, and what dos_start returns becomes the exit status.
int main(int c, char** v) { return dos_start(c, v, tessaline_main, tessaline_about); }
