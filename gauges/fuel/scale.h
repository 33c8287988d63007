// Geometry of the fuel quantity face, shared by the gauge records and the
// art generator: each scale mark is drawn from its table point toward the
// pivot, and the needle table is built from the same points.
// Plain constexpr data; no dependency on the module framework.
#pragma once

namespace fuelscale {

struct Point {
    int x, y;
};

inline constexpr int face_width = 106, face_height = 86;
inline constexpr Point pivot{52, 64};  // inside the label plate

inline constexpr int needle_width = 46, needle_height = 11;
inline constexpr Point needle_pivot{5, 5};
inline constexpr int needle_tip_column = 44;  // tip on row 5

// Label plate of the overlay (inclusive pixel bounds); it hides the needle's tail.
inline constexpr int plate_left = 6, plate_right = 85, plate_top = 56, plate_bottom = 73;

inline constexpr int table_size = 5;

// Upper ends of the five marks: empty, quarter, half, three quarters, full.
// The last value is 99: the most the callback returns puts the needle on "full".
inline constexpr Point points[table_size] = {{16, 25}, {37, 25}, {52, 25}, {69, 25}, {88, 25}};
inline constexpr double values[table_size] = {0, 25, 50, 75, 99};

}  // namespace fuelscale
