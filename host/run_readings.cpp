/*
 * Collects a run's readings row by row and turns them into CSV text. The first take fixes the
 * columns from the readings each gauge gives at that moment, and later ones look values up by
 * those stored indexes, so the panel's gauges must keep their order between calls. csv then joins
 * the column titles and the rows.
 */
#include "run_readings.h"

#include <cmath>
#include <string_view>

#include "readings.h"
#include "text.h"

namespace gb {
namespace {

// One CSV field, quoted when it must be (RFC 4180).
std::string field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A header field no spreadsheet takes for a formula.
std::string header_field(const std::string& text) {
    // The apostrophe goes on before field quotes, so it ends up inside the quotes: =a,b becomes
    // "'=a,b".
    const bool formula = !text.empty() && std::string_view("=+-@").find(text[0]) != std::string_view::npos;
    return field(formula ? "'" + text : text);
}

}  // namespace

std::string RunReadings::Column::title() const {
    if (variable.empty()) return path;
    return path + " " + variable + (unit.empty() ? "" : " (" + unit + ")");
}

size_t reading_columns(const Panel& panel, const Aircraft& aircraft) {
    size_t n = 0;
    for (const Gauge* g : panel.gauges) n += readings_of(*g, aircraft).size();
    return n;
}

void RunReadings::take(const Panel& panel, const Aircraft& aircraft, long update) {
    if (rows.empty())
        for (size_t g = 0; g < panel.gauges.size(); ++g)
            for (size_t r = 0, n = readings_of(*panel.gauges[g], aircraft).size(); r < n; ++r)
                columns.push_back({.gauge = g, .reading = r, .gauge_name = panel.gauges[g]->name()});
    Row row{std::round(aircraft.time * 1e6) / 1e6, update, std::vector<std::optional<double>>(columns.size())};
    std::vector<ElementReading> readings;
    for (size_t c = 0; c < columns.size(); ++c) {
        Column& col = columns[c];
        // A gauge's columns lie side by side, so its readings are fetched once a row, when the
        // gauge index changes; at throws if the panel has lost gauges since.
        if (c == 0 || col.gauge != columns[c - 1].gauge) readings = readings_of(*panel.gauges.at(col.gauge), aircraft);
        if (col.reading >= readings.size()) continue;  // a gauge that faulted may give none of its readings
        const ElementReading& r = readings[col.reading];
        // A reading missing from later rows keeps the names it last had.
        col.path = r.path, col.variable = r.variable, col.unit = r.unit;
        row.values[c] = r.value;
    }
    rows.push_back(std::move(row));
}

std::string RunReadings::csv() const {
    std::string out = "time (s),update";
    for (const Column& c : columns) out += "," + header_field(terminal_text(c.title()));
    out += "\n";
    for (const Row& r : rows) {
        out += number_text(r.time) + "," + std::to_string(r.update);
        for (const std::optional<double>& v : r.values) out += "," + (v ? number_text(*v) : "");
        out += "\n";
    }
    return out;
}

}  // namespace gb
