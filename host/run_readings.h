// A run's readings frame by frame: what each moving element of each gauge
// of a panel read at each frame, as readings.h names and gives it (the
// element's path, the variable it shows and its value in the dial's unit),
// and the table as readings.csv:
//
//   time (s),update,zemap2/needle1 manifold (inHg),...,"zemags/icon1 mag_left_engine_l (0 off, 1 on)",...
//   0.166667,3,29.92,...
//
// host seconds to the microsecond, the update number, then each element's
// value as the shortest number that reads back as it ("nan", "inf", "-inf"
// as such), empty before the element's first update. A column's header is
// its element's path, then the variable and its unit when it shows one, as
// the last frame taken names them, each byte outside printable ASCII as
// \xHH. Fields with a comma or a quote are quoted (RFC 4180), and a header
// field that a spreadsheet would take for a formula (it begins with =, +, -
// or @) begins with a '.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "aircraft.h"
#include "panel.h"

namespace gb {

// The most readings a run keeps (elements that move x frames): 64 MiB of them.
inline constexpr size_t run_readings_max = size_t(1) << 22;

// The panel's elements that move, a column each.
size_t reading_columns(const Panel& panel, const Aircraft& aircraft);

struct RunReadings {
    struct Column {
        size_t gauge = 0;    // its gauge's index among the panel's
        size_t reading = 0;  // its index among that gauge's readings (readings_of)
        std::string gauge_name, path, variable, unit;
        // "zemags/icon2 mag_left_engine_r (0 off, 1 on)", or the path alone.
        std::string title() const;
    };
    struct Row {
        double time = 0;  // host seconds
        long update = 0;
        std::vector<std::optional<double>> values;  // one for each column; none before its first update
    };
    std::vector<Column> columns;
    std::vector<Row> rows;

    // A row of what the panel's gauges read now, after update `update`; the
    // first also makes the columns.
    void take(const Panel& panel, const Aircraft& aircraft, long update);
    std::string csv() const;
};

}  // namespace gb
