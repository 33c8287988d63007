// Geometry and colours of the magneto panel art.
#pragma once
#include "canvas.h"

namespace artgen::magnetos {

inline constexpr int face_width = 143, face_height = 88;
inline constexpr int column_width = 31, column_height = 52;
inline constexpr int column_x[4] = {5, 37, 76, 108};  // where each switch image sits on the face
inline constexpr int column_y = 32;

// The ground's mottle, in the order of how much of it there is.
inline constexpr Rgb ground[4] = {{16, 24, 33}, {24, 24, 33}, {16, 16, 33}, {16, 16, 24}};

}  // namespace artgen::magnetos
