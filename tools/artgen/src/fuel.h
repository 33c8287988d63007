// Colours of the fuel quantity art that the palette must keep exact.
#pragma once
#include "canvas.h"

namespace artgen::fuel {

inline constexpr Rgb empty_red{236, 17, 6};
inline constexpr Rgb empty_edge{128, 31, 29};
inline constexpr Rgb plate_black{16, 15, 11};    // the face's label plate
inline constexpr Rgb overlay_plate{17, 16, 12};  // the overlay's plate body
inline constexpr Rgb overlay_light{42, 42, 33};  // its lit top and left rims
inline constexpr Rgb overlay_shadow{0, 10, 0};   // its lower and right rims

}  // namespace artgen::fuel
