// The trim gauge's bitmaps. They are laid down pixel for pixel: the gauge
// shows nothing of its own but a lit lamp bar and the marker triangle, and
// both are defined by their exact pixels.
#include "art.h"
#include "gauges/trim/indicator.h"

namespace artgen {

namespace {

using namespace indicator;

constexpr Rgb lamp_green{0, 255, 0};
constexpr Rect lamp_bar{bar_left, bar_top, bar_right, bar_bottom};

}  // namespace

TrimArt draw_trim_art() {
    TrimArt art{Image(face_width, face_height), Image(lamp_width, lamp_height), Image(lamp_width, lamp_height),
                Image(marker_width, marker_height)};
    for (int y = lamp_bar.y0; y <= lamp_bar.y1; ++y)
        for (int x = lamp_bar.x0; x <= lamp_bar.x1; ++x) art.lamp_on.at(x, y) = lamp_green;
    // The marker: white from each row's first column to its last, black before it.
    for (int y = 0; y < marker_height; ++y)
        for (int x = marker_row_start[y]; x < marker_width; ++x) art.marker.at(x, y) = white;
    return art;
}

}  // namespace artgen
