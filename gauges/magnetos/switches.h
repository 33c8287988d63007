// Geometry of the magneto switch panel, shared by the gauge records and the
// art generator: each switch's icon stands where the face carries its
// column of art, and each click area is that icon narrowed on either side.
// Plain constexpr data; no dependency on the module framework.
#pragma once

namespace switches {

inline constexpr int face_width = 143, face_height = 88;

// Each switch's icon, and the column of the face under it, left to right:
// the left engine's L and R, then the right engine's.
inline constexpr int count = 4;
inline constexpr int icon_width = 31, icon_height = 52;
inline constexpr int icon_x[count] = {5, 37, 76, 108};
inline constexpr int icon_y = 32;

// A click area leaves out this many columns on either side of its icon, so
// that no two areas touch.
inline constexpr int area_inset = 2;

}  // namespace switches
