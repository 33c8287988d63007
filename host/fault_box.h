// What a panel shows in place of a gauge it cannot show: for one that the
// host refused or that faulted, a red box crossed corner to corner with the
// gauge's name; for one that is not there (its module, or the gauge in it),
// a placeholder of the gauge's size, framed in amber dashes, labelled with
// what the panel file names and why it is not there; and over a gauge whose
// module is still at work on a call, a whole amber frame saying "busy".
#pragma once
#include <string>

#include "canvas.h"

namespace gb {

// Draws the box over (x, y, width, height) of the canvas, clipped to it;
// the name in capitals, cut short when the box is too narrow for it.
void draw_fault_box(Canvas& canvas, int x, int y, int width, int height, const std::string& name);
// The placeholder over (x, y, width, height), clipped to the canvas: the
// label ("MODULE!GAUGE") and the note ("NOT FOUND") in capitals.
void draw_placeholder_box(Canvas& canvas, int x, int y, int width, int height, const std::string& label,
                          const std::string& note);
// The busy frame over (x, y, width, height), clipped to the canvas.
void draw_busy_box(Canvas& canvas, int x, int y, int width, int height);

}  // namespace gb
