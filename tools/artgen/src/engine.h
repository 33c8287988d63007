// Colours of the engine dials that the palette must keep exact.
#pragma once
#include "canvas.h"

namespace artgen::engine {

inline constexpr Rgb face_slate{41, 49, 57};
inline constexpr Rgb rim_line{16, 16, 41};
inline constexpr Rgb tick_white{240, 240, 240};  // zemap2 and zeffl2; zerpm1 ticks are pure white
inline constexpr Rgb numeral_white{246, 246, 255};
inline constexpr Rgb red_mark{235, 23, 38};
inline constexpr Rgb needle_white{247, 247, 247};

}  // namespace artgen::engine
