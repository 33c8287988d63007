// The host's own record of one element of an installed gauge: the element's
// record as proven (frozen.h), the images it draws, and what the last update
// gave it. The host's units (host.h) share it; nothing else reads it.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "draw.h"
#include "framework/elements.h"
#include "frozen.h"
#include "needle.h"
#include "turn.h"

namespace gb {

struct HostElement {
    const FrozenElement* f = nullptr;                       // its record as proven
    const ElementHeader* e = nullptr;                       // the header of that copy
    const Image* image = nullptr;                           // static image, needle, slider
    const TurnImage* turn_image = nullptr;                  // needle: its image framed for turning
    std::vector<std::pair<uint32_t, const Image*>> states;  // icon: bitmap id and image of each state
    NeedleTable table;
    double direction = 0.0;           // needle: unwrapped degrees, as drawn
    double reading = 0.0;             // needle reading, icon value, slider y value
    double x_reading = 0.0;           // slider x value
    double dx = 0.0, dy = 0.0;        // slider offsets in background pixels
    std::vector<uint32_t> looked_up;  // tokens its callbacks looked up in the last update, each once
    int state = 0;                    // icon
    bool updated = false;
};

}  // namespace gb
