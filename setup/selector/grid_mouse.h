// The mouse on the item grid, apart from the keyboard loop: grid_run hands
// it every mouse event and goes on with the key it gives back.
#pragma once

#include <cstdint>

#include "selector/grid.h"

// The key a mouse event stands for on the page of first, the highlight on
// page cell `cell`: Enter for a click on the highlighted item (a double
// click's second press is one, once its first press has moved the
// highlight there), Up and Down for the wheel. A click on another item
// moves cell there and gives key_mouse, as does every event that does
// nothing: a click off the items, a release, another button, Alt or Ctrl
// held, the second press of a double click whose first press was Enter
// (it lands on what that Enter opened).
uint16_t grid_mouse_key(const item_grid& grid, int first, int& cell);
