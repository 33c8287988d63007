// The plot of a run's readings over host time (readings.png): for each
// gauge of the panel that has elements that read, a panel of lines, one for
// each element, over a grid with its values' ticks on the left, the host
// time's below and a legend to the right naming each line (run_readings.h);
// the gauges top to bottom in the panel's order, all over the same time.
//
// A panel's values run between round numbers just beyond the least and the
// most its lines reach (one either side of a value that never changes);
// the time from 0 to a round number at or past the last frame. A line joins
// the frames' readings in order and breaks where one is missing, NaN or
// infinite; a reading with none beside it is a dot.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "canvas.h"
#include "run_readings.h"

namespace gb {

struct ReadingsPlot {
    Canvas picture;
    // Where a gauge's lines are drawn: its columns of the table, the area
    // inside the panel's frame in pixels, and the time and the value at the
    // area's edges (t0 on its left, t1 on its right, v0 at its bottom, v1 at
    // its top). A reading at time t of value v lies on the pixel
    // (left + (t - t0) / (t1 - t0) * (width - 1), top + (v1 - v) / (v1 - v0) * (height - 1)),
    // both rounded to the nearest.
    struct Area {
        size_t first_column = 0, columns = 0;
        int left = 0, top = 0, width = 0, height = 0;
        double t0 = 0, t1 = 1, v0 = 0, v1 = 1;
    };
    std::vector<Area> areas;
    std::string error;  // why there is no picture: it would be larger than a picture may be
};

ReadingsPlot plot_readings(const RunReadings& table);

// The colour of a panel's nth line (from 0), in the legend's order.
Rgba line_colour(size_t n);

}  // namespace gb
