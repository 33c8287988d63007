// Geometry of the round engine dials, shared by the gauge records and the
// art generator: the long ticks are drawn toward these points, and the
// needle tables are built from them, so each table point sits on its mark.
// Plain constexpr data; no dependency on the module framework.
#pragma once

namespace dial {

struct Point {
    int x, y;
};

inline constexpr int face_width = 305, face_height = 304;
inline constexpr Point pivot{153, 152};  // centre of the dial, on the face

inline constexpr int needle_width = 143, needle_height = 13;
inline constexpr Point needle_pivot{6, 6};     // centre of the needle's round tail
inline constexpr int needle_tip_column = 132;  // tip on row 6

inline constexpr int table_size = 5;

// Outer ends of the five long ticks that carry a table entry.
inline constexpr Point set_a[table_size] = {{25, 177}, {52, 67}, {155, 20}, {255, 67}, {283, 177}};
inline constexpr Point set_b[table_size] = {{55, 213}, {51, 87}, {189, 33}, {274, 153}, {246, 222}};

// One dial's scale: where its table points are and what they read.
struct Scale {
    const Point (&points)[table_size];
    double values[table_size];
};

inline constexpr Scale manifold{set_a, {0, 10, 20, 30, 40}};
inline constexpr Scale fuel_flow{set_a, {0, 50, 100, 150, 200}};
inline constexpr Scale rpm{set_b, {0, 1000, 2000, 3000, 3500}};

}  // namespace dial
