// The trim gauge's bitmaps. They are laid down pixel for pixel: the gauge
// shows nothing of its own but a lit lamp bar and the marker triangle, and
// both are defined by their exact pixels.
#include "art.h"

namespace artgen {

namespace {

constexpr Rgb lamp_green{0, 255, 0};
constexpr Rect lamp_bar{3, 3, 37, 8};

// The marker: white from each row's first column to column 12, black before it.
constexpr int marker_width = 13, marker_height = 12;
constexpr int marker_row_start[marker_height] = {11, 9, 7, 5, 3, 1, 1, 3, 5, 7, 9, 11};

}  // namespace

TrimArt draw_trim_art() {
    TrimArt art{Image(59, 149), Image(41, 12), Image(41, 12), Image(marker_width, marker_height)};
    for (int y = lamp_bar.y0; y <= lamp_bar.y1; ++y)
        for (int x = lamp_bar.x0; x <= lamp_bar.x1; ++x) art.lamp_on.at(x, y) = lamp_green;
    for (int y = 0; y < marker_height; ++y)
        for (int x = marker_row_start[y]; x < marker_width; ++x) art.marker.at(x, y) = white;
    return art;
}

}  // namespace artgen
