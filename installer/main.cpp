// tessaline: installs Pellimor from its distribution disk.

#include "console/dos.h"
#include "flow.h"
#include "textwin.h"

TEXTWIN_DEFINE_PROGRAM_MARKER();

int main(int c, char** v) { return dos_start(c, v, tessaline_main); }
