// What a panel shows in place of a gauge that the host refused or that
// faulted: a red box crossed corner to corner, with the gauge's name.
#pragma once
#include <string>

#include "canvas.h"

namespace gb {

// Draws the box over (x, y, width, height) of the canvas, clipped to it;
// the name in capitals, cut short when the box is too narrow for it.
void draw_fault_box(Canvas& canvas, int x, int y, int width, int height, const std::string& name);

}  // namespace gb
