// The twin panel's background and where it places the seven gauges.
#pragma once
#include <string>
#include <vector>

#include "canvas.h"
#include "text.h"

namespace artgen {

struct Placement {
    std::string gauge;
    int x, y;           // top-left of the gauge's background on the panel
    int width, height;  // the gauge's background size
};

inline constexpr int panel_width = 1224, panel_height = 400;

const std::vector<Placement>& twin_layout();
const Placement& placement_of(const std::string& gauge);

// The layout as a text file the panel configuration is written from.
std::string layout_text();

Image draw_panel(const Font& font);

}  // namespace artgen
