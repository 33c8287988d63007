#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "font.h"
#include "text.h"

namespace gb {
namespace {

constexpr Rgba paper{255, 255, 255, 255}, ink{20, 20, 20, 255}, grey{90, 90, 90, 255}, frame{150, 150, 150, 255},
    grid{228, 228, 228, 255};

// The picture's layout, in pixels.
constexpr int margin = 12;        // around everything
constexpr int value_labels = 66;  // left of each area, the values' ticks
constexpr int plot_width = 720, plot_height = 120;
constexpr int title_height = 24;       // above each area: the gauge's name, twice the font's size
constexpr int time_labels = 14;        // below each area, the time's ticks
constexpr int panel_gap = 12;          // between one gauge's panel and the next
constexpr int legend_gap = 16;         // between an area and its legend
constexpr int legend_row = 12;         // one line of the legend
constexpr size_t legend_chars = 56;    // the longest legend line; longer ones are cut
constexpr double value_limit = 1e300;  // beyond it a value is drawn at it: the span stays finite

// Round numbers from `lo` to `hi`, about `count` steps apart: 1, 2 or 5 times a power of ten.
struct Axis {
    double lo = 0, hi = 1, step = 1;
};

Axis round_axis(double lo, double hi, int count) {
    const double rough = (hi - lo) / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// A tick's text: as many decimals as the step needs.
std::string tick_text(double v, double step) {
    char s[48];
    const double magnitude = std::max(std::fabs(v), step);
    if (magnitude >= 1e7 || step < 1e-4)
        std::snprintf(s, sizeof s, "%.3g", v);
    else
        std::snprintf(s, sizeof s, "%.*f", step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9)), v);
    return std::string(s) == "-0" ? "0" : s;
}

// Paints (x, y, w, h) of the canvas, clipped to it.
void fill(Canvas& c, int x, int y, int w, int h, Rgba colour) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, c.height); ++yy)
        for (int xx = std::max(x, 0); xx < std::min(x + w, c.width); ++xx) c.at(xx, yy) = colour;
}

// Painting inside one rectangle of the picture: a plot's area.
struct Inside {
    Canvas& c;
    int x0, y0, x1, y1;  // x1, y1 past the last

    // A square `size` pixels wide about (x, y).
    void dot(int x, int y, int size, Rgba colour) const {
        const int ax = std::max(x - size / 2, x0), ay = std::max(y - size / 2, y0);
        fill(c, ax, ay, std::min(x - size / 2 + size, x1) - ax, std::min(y - size / 2 + size, y1) - ay, colour);
    }
    // A line two pixels wide from (ax, ay) to (bx, by).
    void line(int ax, int ay, int bx, int by, Rgba colour) const {
        const int steps = std::max(std::abs(bx - ax), std::abs(by - ay));
        for (int i = 0; i <= steps; ++i)
            dot(steps ? ax + int(std::lround(double(bx - ax) * i / steps)) : ax,
                steps ? ay + int(std::lround(double(by - ay) * i / steps)) : ay, 2, colour);
    }
};

// The text, cut to `chars` characters with ".." at the end when longer.
std::string cut(std::string text, size_t chars) {
    if (text.size() > chars) text.replace(chars - 2, std::string::npos, "..");
    return text;
}

// The least and the most of a gauge's finite readings, held to value_limit.
std::pair<double, double> value_span(const RunReadings& t, size_t first, size_t count) {
    double lo = INFINITY, hi = -INFINITY;
    for (const RunReadings::Row& r : t.rows)
        for (size_t c = first; c < first + count; ++c)
            if (const auto& v = r.values[c]; v && std::isfinite(*v)) {
                lo = std::min(lo, std::clamp(*v, -value_limit, value_limit));
                hi = std::max(hi, std::clamp(*v, -value_limit, value_limit));
            }
    if (lo > hi) return {0, 1};
    if (const double pad = std::max(1.0, std::fabs(lo) / 100); lo == hi) return {lo - pad, hi + pad};
    return {lo, hi};
}

}  // namespace

Rgba line_colour(size_t n) {
    constexpr Rgba colours[] = {{31, 119, 180, 255},  {230, 110, 0, 255}, {44, 160, 44, 255},   {214, 39, 40, 255},
                                {148, 103, 189, 255}, {140, 86, 75, 255}, {227, 119, 194, 255}, {120, 120, 120, 255}};
    return colours[n % std::size(colours)];
}

ReadingsPlot plot_readings(const RunReadings& t) {
    ReadingsPlot plot;
    // One area for each gauge with columns, in their order.
    for (size_t c = 0; c < t.columns.size(); ++c)
        if (c == 0 || t.columns[c].gauge != t.columns[c - 1].gauge)
            plot.areas.push_back({.first_column = c, .columns = 1});
        else
            ++plot.areas.back().columns;
    if (plot.areas.empty()) {
        const std::string said = "No gauge of the panel has an element that reads.";
        plot.picture = Canvas(text_width(said) + 2 * margin, glyph_height + 2 * margin, paper);
        draw_text(plot.picture, margin, margin, said, ink);
        return plot;
    }

    size_t longest = 0;  // of the legend's lines
    const auto legend_text = [&](size_t c) {
        const RunReadings::Column& col = t.columns[c];
        const std::string title = col.title();
        const bool prefixed = title.compare(0, col.gauge_name.size() + 1, col.gauge_name + "/") == 0;
        return cut(printable(prefixed ? title.substr(col.gauge_name.size() + 1) : title), legend_chars);
    };
    for (size_t c = 0; c < t.columns.size(); ++c) longest = std::max(longest, legend_text(c).size());
    const int legend_width = 20 + text_width(std::string(longest, 'x'));
    int64_t height = margin;  // reckoned wide: a panel may hold many gauges
    for (const ReadingsPlot::Area& a : plot.areas)
        height +=
            title_height + std::max<int64_t>(plot_height, legend_row * int64_t(a.columns)) + time_labels + panel_gap;
    height += glyph_height + margin;  // the time axis's title
    const int width = margin + value_labels + plot_width + legend_gap + legend_width + margin;
    if (plot.error = picture_size_error(width, height); !plot.error.empty()) return plot;
    plot.picture = Canvas(width, int(height), paper);
    Canvas& pic = plot.picture;

    const double last = t.rows.empty() ? 0 : t.rows.back().time;
    const Axis time = round_axis(0, last > 0 ? last : 1, 8);
    int top = margin;
    for (ReadingsPlot::Area& a : plot.areas) {
        const auto [lo, hi] = value_span(t, a.first_column, a.columns);
        const Axis values = round_axis(lo, hi, 4);
        a.left = margin + value_labels + 1, a.top = top + title_height + 1;
        a.width = plot_width - 2, a.height = plot_height - 2;
        a.t0 = time.lo, a.t1 = time.hi, a.v0 = values.lo, a.v1 = values.hi;
        const auto x_of = [&](double s) {
            return a.left + int(std::lround((s - a.t0) / (a.t1 - a.t0) * (a.width - 1)));
        };
        const auto y_of = [&](double v) {
            return a.top +
                   int(std::lround((a.v1 - std::clamp(v, -value_limit, value_limit)) / (a.v1 - a.v0) * (a.height - 1)));
        };

        // The gauge's name, and the unit when its lines share one.
        const RunReadings::Column& first = t.columns[a.first_column];
        draw_text(pic, margin + value_labels, top + 3, cut(printable(first.gauge_name), 40), ink, 2);
        std::string unit = first.unit;
        for (size_t c = a.first_column; c < a.first_column + a.columns; ++c)
            if (t.columns[c].unit != unit) unit.clear();
        if (!unit.empty())
            draw_text(pic, margin + value_labels + text_width(cut(printable(first.gauge_name), 40), 2) + 10, top + 10,
                      cut(printable(unit), 40), grey);

        // The frame, the grid and the ticks.
        fill(pic, a.left - 1, a.top - 1, a.width + 2, 1, frame);
        fill(pic, a.left - 1, a.top + a.height, a.width + 2, 1, frame);
        fill(pic, a.left - 1, a.top - 1, 1, a.height + 2, frame);
        fill(pic, a.left + a.width, a.top - 1, 1, a.height + 2, frame);
        const int value_steps = int(std::lround((values.hi - values.lo) / values.step));
        for (int i = 0; i <= value_steps; ++i) {
            const double v = values.lo + i * values.step;
            const int y = y_of(v);
            if (i > 0 && i < value_steps) fill(pic, a.left, y, a.width, 1, grid);
            const std::string label = tick_text(v, values.step);
            draw_text(pic, a.left - 5 - text_width(label), y - glyph_height / 2, label, grey);
        }
        const int time_steps = int(std::lround((time.hi - time.lo) / time.step));
        for (int i = 0; i <= time_steps; ++i) {
            const double s = time.lo + i * time.step;
            const int x = x_of(s);
            if (i > 0 && i < time_steps) fill(pic, x, a.top, 1, a.height, grid);
            const std::string label = tick_text(s, time.step);
            draw_text(pic, std::clamp(x - text_width(label) / 2, 0, width - text_width(label)), a.top + a.height + 4,
                      label, grey);
        }

        // The lines, and the legend beside them.
        const Inside inside{pic, a.left, a.top, a.left + a.width, a.top + a.height};
        for (size_t n = 0; n < a.columns; ++n) {
            const size_t c = a.first_column + n;
            const Rgba colour = line_colour(n);
            const auto at = [&](size_t row) -> std::optional<std::pair<int, int>> {
                const auto& v = t.rows[row].values[c];
                if (!v || !std::isfinite(*v)) return std::nullopt;
                return std::pair(x_of(t.rows[row].time), y_of(*v));
            };
            for (size_t row = 0; row < t.rows.size(); ++row) {
                const auto here = at(row);
                if (!here) continue;
                const auto next = row + 1 < t.rows.size() ? at(row + 1) : std::nullopt;
                if (next)
                    inside.line(here->first, here->second, next->first, next->second, colour);
                else if (row == 0 || !at(row - 1))
                    inside.dot(here->first, here->second, 4, colour);
            }
            const int lx = a.left + a.width + legend_gap, ly = a.top + int(n) * legend_row;
            fill(pic, lx, ly + 2, 14, 3, colour);
            draw_text(pic, lx + 20, ly, legend_text(c), ink);
        }
        top += title_height + std::max(plot_height, legend_row * int(a.columns)) + time_labels + panel_gap;
    }
    const std::string axis = "host time (s)";
    draw_text(pic, margin + value_labels + plot_width - text_width(axis), top - panel_gap + 2, axis, ink);
    return plot;
}

}  // namespace gb
