// What a gauge shows, element by element, in the pilot's words: each moving
// element's path, the variable it shows (as `gaugebench vars` names it), its
// value in the unit its dial shows, and where its needle points, its marker
// stands or which state its icon is in. The summaries of render, panel and
// run, the reports and `gaugebench test` read them here, and nowhere else is
// a gauge's value given a name or a unit.
//
// Nothing here knows a gauge: a reading comes from what the host reports of
// its elements (Gauge::report) and from the variables table (aircraft.h),
// by these rules:
//   - the variable shown is the one the element is bound to (a slider: the
//     axis it moves along), unless its value came from a callback that also
//     looked up others than that one: it makes a value of its own from
//     them, and shows none; an element bound to none (tokens 0 and 1) whose
//     callbacks looked up exactly one variable that the table gives a
//     pilot's name shows that one (the fuel gauges' needles);
//   - the value is the element's, in the unit of the variable's dial-unit
//     name where it has one, else of its host-unit name: a value a
//     callback gave is taken to be in that unit already (it is what the
//     needle's table reads), one the host gave is converted;
//   - a slider's marker stands at the row (or column) of its middle, as
//     drawn: its top (left) edge in whole pixels plus half its height
//     (width), the upper (left) of two middle rows.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "aircraft.h"
#include "host.h"

namespace gb {

struct ElementReading {
    std::string path;  // "zemags/icon2": the gauge, then the element's kind and place among those of its kind, from 1
    std::string kind;  // "needle", "slider", "icon"
    std::string variable;            // the variable shown, by its host-unit name ("manifold"); empty for none
    uint32_t token = 0;              // its token; 0 for none
    std::string label;               // the pilot's words for it ("manifold pressure"); empty for none
    std::optional<double> value;     // in `unit`; none before the element's first update
    std::string unit;                // "inHg", "%", "RPM"; empty for none
    int decimals = -1;               // a summary's; -1: as many as it takes
    std::optional<double> degrees;   // needle: clockwise from up, as drawn
    std::optional<int> row, column;  // slider: its marker's middle, in the gauge's pixels, along each axis it moves
    std::optional<int> state;        // icon: the state shown
};

// The readings of a gauge's moving elements, in tree order. `aircraft`
// gives the present values that a unit made of other variables (a fuel
// percentage of the tanks' capacities) is reckoned from.
std::vector<ElementReading> readings_of(const Gauge& gauge, const Aircraft& aircraft);

// "zemap2/needle1": the path of the element at `index` of Gauge::report.
std::string element_path(const Gauge& gauge, size_t index);

// The reading of the element at `index` of Gauge::report; a static
// element's has its path and kind only.
ElementReading reading_at(const Gauge& gauge, size_t index, const Aircraft& aircraft);

// What a gauge shows, in one line of words:
//   "manifold pressure 24.0 inHg, needle at 20.6 deg"
//   "left engine L on, R on, right engine L off, R off"
//   "trim 25 %, marker at row 70; icon off"
//   "needle 23 at 10.4 deg" (a needle that shows no listed variable)
// NaN and the infinities as "nan", "inf" and "-inf".
std::string gauge_summary(const Gauge& gauge, const Aircraft& aircraft);

// A number as a summary or a report's text gives it: `decimals` of them
// (-1: as many as it takes, up to 4 significant digits), or "nan", "inf",
// "-inf".
std::string reading_text(double value, int decimals = -1);

}  // namespace gb
