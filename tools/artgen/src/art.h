// The pictures of every module, as drawn (RGB, before palettes). Each
// drawing function takes its look from the parameters in its own file and
// its geometry from the gauge headers.
#pragma once
#include "canvas.h"
#include "text.h"

namespace artgen {

struct EngineArt {
    Image manifold, fuel_flow, rpm;  // 305 x 304 faces of zemap2, zeffl2, zerpm1
    Image needle;                    // 143 x 13, shared by the three
};
EngineArt draw_engine_art(const Font& font);

struct FuelArt {
    Image face;                         // 106 x 86, shared by both sides
    Image needle;                       // 46 x 11, shared
    Image overlay_left, overlay_right;  // 106 x 86 label overlays
};
FuelArt draw_fuel_art(const Font& font);

struct MagnetoArt {
    Image face;  // 143 x 88, all four levers down
    Image off;   // 31 x 52, all black
    Image on;    // 31 x 52, one switch column with the lever up
};
MagnetoArt draw_magneto_art(const Font& font);

struct TrimArt {
    Image background;         // 59 x 149, all black
    Image lamp_off, lamp_on;  // 41 x 12
    Image marker;             // 13 x 12
};
TrimArt draw_trim_art();

}  // namespace artgen
