// The fuel quantity art: the face with its recessed window, the needle and
// the two label overlays.
//
// Each scale mark is drawn from its table point (gauges/fuel/scale.h) along
// the line toward the pivot, so the needle, turned toward that point, lies
// along the mark.
#include <cmath>
#include <numbers>

#include "art.h"
#include "fuel.h"
#include "gauges/fuel/scale.h"

namespace artgen {

using namespace fuel;

namespace {

constexpr double pivot_x = fuelscale::pivot.x + 0.5, pivot_y = fuelscale::pivot.y + 0.5;

// Panel and window (inclusive pixel bounds).
constexpr Rgb panel_grey{56, 58, 59};
constexpr Rect window{8, 6, 96, 77};        // outer edge of the recess
constexpr Rect face_area{12, 11, 92, 55};   // the instrument face inside it
constexpr Rect plate_area{11, 56, 92, 72};  // the face's own label plate
constexpr int shadow_top = 11, shadow_left = 12, bevel_bottom = 73,
              bevel_right = 93;  // first row/column past each edge
constexpr Rgb shadow_outer{24, 25, 26}, shadow_inner{36, 37, 39};
constexpr Rgb bevel_outer{86, 86, 79}, bevel_inner{68, 69, 66};
constexpr Rgb face_slate{51, 56, 64};

// Scale (rows of the bar; marks run from their point down to `marks_end`).
constexpr double bar_top = 29, bar_bottom = 33, bar_left = 25;
constexpr double marks_end = 37;
constexpr double tick_width = 2.0, full_width = 3.0, empty_width = 4.2, empty_core = 2.2;

// Needle.
constexpr Rgb needle_edge{146, 144, 144};

// Lettering, in two classes of type: the letters at the two ends of the
// scale, and the labels of the face and of both overlays (one design, so
// "LEFT" on the face and on the left overlay are the same word).
const TextBox scale_ends[] = {{"0", 14, 15, 20, 23}, {"F", 85, 15, 89, 23}};
const TextBox face_labels[] = {{"FUEL", 38, 13, 67, 22}, {"QTY", 44, 42, 59, 48}, {"LEFT", 43, 61, 63, 68}};
const TextBox left_name{"LEFT", 37, 61, 57, 68}, right_name{"RIGHT", 31, 61, 62, 68};
const TextBox all_labels[] = {face_labels[0], face_labels[1], face_labels[2], left_name, right_name};

struct Xy {
    double x, y;
};

// Where the line from a table point toward the pivot crosses row edge y.
Xy along_mark(fuelscale::Point p, double y) {
    const double x0 = p.x + 0.5, y0 = p.y + 0.5;
    return {x0 + (pivot_x - x0) * (y - y0) / (pivot_y - y0), y};
}

// A mark along the line from its point toward the pivot, from the top of the
// point's row down to `marks_end`, cut level at both ends: the point's row is
// the mark's top row, and every row holds the mark's whole width.
void mark(cairo_t* cr, fuelscale::Point p, double width, Rgb colour) {
    const Xy start = along_mark(p, p.y - 3.0), end = along_mark(p, marks_end + 3.0);
    cairo_save(cr);
    cairo_rectangle(cr, 0, p.y, fuelscale::face_width, marks_end - p.y);
    cairo_clip(cr);
    cairo_move_to(cr, start.x, start.y);
    cairo_line_to(cr, end.x, end.y);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    set_colour(cr, colour);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void polygon(cairo_t* cr, std::initializer_list<Xy> points) {
    cairo_new_path(cr);
    for (const Xy& p : points) cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
}

void fill_linear(cairo_t* cr, Xy from, Rgb a, Xy to, Rgb b) { fill_gradient(cr, from.x, from.y, a, to.x, to.y, b); }

Image draw_face(const Font& font) {
    Canvas canvas(fuelscale::face_width, fuelscale::face_height);
    cairo_t* cr = canvas.cr();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // the recess is all straight edges and mitres on pixel corners
    cairo_rectangle(cr, 0, 0, canvas.width(), canvas.height());
    set_colour(cr, panel_grey);
    cairo_fill(cr);

    // The recess: shadowed along the top and left, a lit bevel along the bottom and right, mitred at the corners.
    const double l = window.x0, t = window.y0, r = window.x1 + 1, b = window.y1 + 1;
    polygon(cr, {{l, t}, {r, t}, {double(bevel_right), double(shadow_top)}, {double(shadow_left), double(shadow_top)}});
    fill_linear(cr, {0, t}, shadow_outer, {0, double(shadow_top)}, shadow_inner);
    polygon(cr,
            {{l, t}, {double(shadow_left), double(shadow_top)}, {double(shadow_left), double(bevel_bottom)}, {l, b}});
    fill_linear(cr, {l, 0}, shadow_outer, {double(shadow_left), 0}, shadow_inner);
    polygon(cr,
            {{l, b}, {double(shadow_left), double(bevel_bottom)}, {double(bevel_right), double(bevel_bottom)}, {r, b}});
    fill_linear(cr, {0, double(bevel_bottom)}, bevel_inner, {0, b}, bevel_outer);
    polygon(cr,
            {{r, t}, {r, b}, {double(bevel_right), double(bevel_bottom)}, {double(bevel_right), double(shadow_top)}});
    fill_linear(cr, {double(bevel_right), 0}, bevel_inner, {r, 0}, bevel_outer);
    add_grain(canvas, {0, 0, canvas.width() - 1, canvas.height() - 1}, 6, 0xF0E1);

    fill_noise(canvas, face_area, face_slate, 3, 0xF0E2);
    fill_noise(canvas, plate_area, plate_black, 1, 0xF0E3);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);

    const double ends = fit_condensation(font, scale_ends), labels = fit_condensation(font, all_labels);
    for (const TextBox& t : scale_ends) draw_text(cr, font, t, ends, white);
    for (const TextBox& t : face_labels) draw_text(cr, font, t, labels, white);

    // The bar runs from just right of the empty mark into the full mark.
    const auto& pt = fuelscale::points;
    const Xy bend = along_mark(pt[4], (bar_top + bar_bottom) / 2);
    cairo_rectangle(cr, bar_left, bar_top, bend.x - bar_left, bar_bottom - bar_top);
    set_colour(cr, white);
    cairo_fill(cr);
    for (int i = 1; i <= 3; ++i) mark(cr, pt[i], tick_width, white);
    mark(cr, pt[4], full_width, white);
    mark(cr, pt[0], empty_width, empty_edge);
    mark(cr, pt[0], empty_core, empty_red);
    return canvas.opaque(panel_grey);
}

// Needle: a round tail about the pivot, then two straight sides narrowing
// evenly to the tip. Each pixel is sampled on a fine grid: a sample inside
// the outline is white along the needle's middle and shades to grey toward
// the outline, by how far across the needle's half width it lies, and the
// part of a pixel that the outline leaves out counts as the edge grey, so the
// tapering sides run smooth instead of in steps of whole rows. A pixel
// covered less than a third stays black: clear.
Image draw_needle() {
    const double px = fuelscale::needle_pivot.x + 0.5, py = fuelscale::needle_pivot.y + 0.5;
    const double radius = 4.5;                              // the tail reaches 4 pixels behind the pivot
    const double tip = fuelscale::needle_tip_column + 2.2;  // past the tip column, so the tip pixel shows
    const double slope = radius / (tip - px);
    constexpr double white_from = 0.5;  // of the way in from the outline to the middle
    constexpr int grid = 8;             // samples a pixel, each way

    // How far (x, y) lies in from the outline toward the middle, 0 on the
    // outline and 1 on the middle line; negative outside.
    auto inward = [&](double x, double y) {
        const double tail = 1 - std::hypot(x - px, y - py) / radius;
        if (x < px || x >= tip) return tail;
        const double half_width = (tip - x) * slope;
        return std::max(tail, 1 - std::abs(y - py) / half_width);
    };
    auto shade = [&](double t, uint8_t edge) { return edge + std::min(t / white_from, 1.0) * (255 - edge); };
    Image needle(fuelscale::needle_width, fuelscale::needle_height);
    for (int y = 0; y < needle.height; ++y)
        for (int x = 0; x <= fuelscale::needle_tip_column; ++x) {  // nothing beyond the tip column
            int inside = 0;
            double sum[3] = {0, 0, 0};
            for (int j = 0; j < grid; ++j)
                for (int i = 0; i < grid; ++i) {
                    const double t = inward(x + (i + 0.5) / grid, y + (j + 0.5) / grid);
                    if (t <= 0) continue;
                    ++inside;
                    sum[0] += shade(t, needle_edge.r), sum[1] += shade(t, needle_edge.g),
                        sum[2] += shade(t, needle_edge.b);
                }
            const double coverage = double(inside) / (grid * grid);
            if (coverage < 1.0 / 3) continue;
            const double outside = grid * grid - inside;
            auto level = [&](int k, uint8_t e) { return uint8_t(std::lround((sum[k] + outside * e) / (grid * grid))); };
            needle.at(x, y) = {level(0, needle_edge.r), level(1, needle_edge.g), level(2, needle_edge.b)};
        }
    return needle;
}

// Overlay: transparent but for a near-black plate with lit and shaded rims.
Image draw_overlay(const Font& font, const TextBox& name) {
    using namespace fuelscale;
    Canvas canvas(face_width, face_height);
    cairo_t* cr = canvas.cr();
    fill_noise(canvas, {plate_left, plate_top, plate_right, plate_bottom}, overlay_plate, 2, 0xF0E4);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double l = plate_left, t = plate_top, r = plate_right + 1, b = plate_bottom + 1;
    polygon(cr, {{l, t}, {r, t}, {r - 1, t + 1}, {l + 1, t + 1}, {l + 1, b - 1}, {l, b}});
    set_colour(cr, overlay_light);
    cairo_fill(cr);
    polygon(cr, {{r, t}, {r, b}, {l, b}, {l + 1, b - 1}, {r - 1, b - 1}, {r - 1, t + 1}});
    set_colour(cr, overlay_shadow);
    cairo_fill(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    draw_text(cr, font, name, fit_condensation(font, all_labels), white);
    return canvas.keyed(0.5, overlay_plate);
}

}  // namespace

FuelArt draw_fuel_art(const Font& font) {
    return {draw_face(font), draw_needle(), draw_overlay(font, left_name), draw_overlay(font, right_name)};
}

}  // namespace artgen
