// Needle motion: from a reading to a direction through the needle's table,
// and from the direction shown toward that one at a limited rate.
//
// Directions are degrees clockwise from straight up. Along a table they are
// kept unwrapped: each point's direction is the one before plus the
// clockwise arc to it, so readings map onto one continuous sweep and the
// needle travels along the dial, never across the part that holds no scale.
#pragma once
#include <vector>

#include "framework/elements.h"

namespace gb {

// Direction of `to` seen from `from`, in (-180, 180].
double direction_to(PixelPoint from, PixelPoint to);

// Folds any direction into (-180, 180].
double normalize_degrees(double degrees);

struct NeedleTable {
    std::vector<double> values;      // readings, as the module lists them
    std::vector<double> directions;  // unwrapped: directions[0] in (-180, 180], then rising
};

NeedleTable make_table(PixelPoint pivot, const NonlinearityPoint* points, int count);

// The unwrapped direction for a reading: a table value gives exactly its
// point's direction; between two values, linear in angle along the clockwise
// arc from the lower point to the higher; beyond the ends (and NaN), the
// first or last point.
double direction_for(const NeedleTable& table, double reading);

// `current` turned toward `target` by at most `max_step` degrees (no limit
// when max_step is not positive).
double turn_toward(double current, double target, double max_step);

}  // namespace gb
