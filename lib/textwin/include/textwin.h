// The text window library: stacked framed windows that give back the
// screen beneath them, keys and cursor, a one-line field editor, and the
// display-mode choice with the program's configuration marker.
#pragma once

#include "textwin/win.h"
#include "textwin/keys.h"
#include "textwin/edit.h"
#include "textwin/mode.h"
