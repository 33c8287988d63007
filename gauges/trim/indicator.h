// Geometry of the trim indicator, shared by the gauge records and the art
// generator: the lamp and marker bitmaps are drawn to these sizes, the panel
// behind the gauge carries the lamp window and the marker's scale where the
// gauge places them, and the click areas hold the lamp and the marker at rest.
// Plain constexpr data; no dependency on the module framework.
#pragma once

namespace indicator {

struct Point {
    int x, y;
};
struct Box {
    int x, y, width, height;
};  // a click area

inline constexpr int face_width = 59, face_height = 149;

// The engage lamp's icon, and the lit bar within it (inclusive pixel bounds).
inline constexpr Point lamp{8, 10};
inline constexpr int lamp_width = 41, lamp_height = 12;
inline constexpr int bar_left = 3, bar_top = 3, bar_right = 37, bar_bottom = 8;

// The marker, a white triangle pointing left, where it stands at neutral
// (trim position 0). Each row is white from its first column to the last
// column; the tip is column 1 on the boundary between rows 5 and 6.
inline constexpr Point marker{7, 78};
inline constexpr int marker_width = 13, marker_height = 12;
inline constexpr int marker_row_start[marker_height] = {11, 9, 7, 5, 3, 1, 1, 3, 5, 7, 9, 11};
inline constexpr int tip_column = 1, tip_row_boundary = 6;

// The marker moves `marker_travel` pixels up for `travel_units` of trim
// position, and as far down for as many units below neutral.
inline constexpr int marker_travel = 51;
inline constexpr double travel_units = 16384;

// Click areas: the lamp and 6 pixels above and below it; a band over the
// gauge's full width that holds the whole marker at neutral.
inline constexpr Box lamp_area{lamp.x, lamp.y - 6, lamp_width, lamp_height + 12};
inline constexpr Box neutral_band{0, 60, face_width, 30};
static_assert(neutral_band.y <= marker.y && marker.y + marker_height <= neutral_band.y + neutral_band.height);

}  // namespace indicator
