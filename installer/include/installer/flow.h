// The installer's run: the phases in their fixed order, the success flag
// and the final message. Every path ends with status 0.
#pragma once

int tessaline_main(int argc, char** argv);
