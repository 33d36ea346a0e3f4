// The data that the setup program itself carries: its search keys and its
// marker as shipped.

#include "setup/setup_flow.h"
#include "textwin/mode.h"

const marker_keys setup_marker_keys = {"Morvel C", "Morvel B"};

TEXTWIN_DEFINE_PROGRAM_MARKER();
