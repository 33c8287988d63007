// Colours of the magneto panel art; its geometry is the gauge's own
// (gauges/magnetos/switches.h).
#pragma once
#include "canvas.h"
#include "gauges/magnetos/switches.h"

namespace artgen::magnetos {

// The ground's mottle, in the order of how much of it there is.
inline constexpr Rgb ground[4] = {{16, 24, 33}, {24, 24, 33}, {16, 16, 33}, {16, 16, 24}};

}  // namespace artgen::magnetos
