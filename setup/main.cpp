// The setup program. Its search keys stand in its data ahead of its own
// marker, so the marker is not the first key in this file; setup never
// offers its own file for patching.

#include "console/dos.h"
#include "setup_flow.h"
#include "textwin/mode.h"

__attribute__((used)) const marker_keys setup_marker_keys = {"Morvel C", "Morvel B"};

TEXTWIN_DEFINE_PROGRAM_MARKER();

int main(int c, char** v) { return dos_start(c, v, setup_main); }
