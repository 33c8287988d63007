// The three round engine dials and their common needle.
//
// Every tick sits at a direction interpolated, by its value, between the
// directions of the neighbouring anchors: the five table points of the dial
// (gauges/engine/dial.h) and, where a face wants a different spacing inside
// one table interval, an extra anchor of its own. The long ticks that carry
// a table entry are therefore drawn exactly along pivot -> table point.
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "art.h"
#include "engine.h"
#include "gauges/engine/dial.h"

namespace artgen {

using namespace engine;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double cx = dial::pivot.x + 0.5, cy = dial::pivot.y + 0.5;  // centre of the pivot pixel

// Round instrument, common to the three faces.
constexpr double face_radius = 133.5;
constexpr double rim_radius = 134.0, rim_width = 1.4;
constexpr double bezel_inner = 134.6, bezel_outer = 150.5;  // a ring 16 pixels wide
constexpr Rgb bezel_dark{49, 57, 65}, bezel_light{82, 90, 98}, bezel_edge{38, 45, 52};
constexpr Rgb outline_shade{22, 25, 29};  // what antialiased outer rims shade toward

struct Screw {
    double x, y, slot_degrees;
};
constexpr double screw_radius = 21.5;
constexpr Screw screws[] = {{280.5, 26.5, 28.0}, {26.5, 276.5, -17.0}};  // x 259..301, y 5..47 and x 5..47, y 255..297
constexpr Rgb screw_grey{123, 131, 139}, screw_light{178, 184, 190}, screw_dark{72, 78, 86};
constexpr Rgb slot_dark{26, 28, 33};

double degrees_of(dial::Point p) {
    return std::atan2(double(p.x - dial::pivot.x), double(dial::pivot.y - p.y)) * 180 / pi;
}
double distance_of(dial::Point p) { return std::hypot(double(p.x - dial::pivot.x), double(p.y - dial::pivot.y)); }

// A point at `radius` from the pivot in the direction `degrees` (clockwise from up).
struct Xy {
    double x, y;
};
Xy at(double degrees, double radius) {
    const double a = degrees * pi / 180;
    return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

struct Anchor {
    double value, degrees, radius;
};

struct TickStyle {
    double length, width;
};

struct DialFace {
    const dial::Scale& scale;
    double step;        // value from one tick to the next
    double long_every;  // value from one long tick to the next
    // An extra anchor: the tick of `value` stands `degrees_after_first` clockwise of the first table point.
    struct Extra {
        double value, degrees_after_first;
    };
    std::vector<Extra> extra = {};
    // Outer ends of the ticks: a fixed radius for each kind, or (when 0) the
    // radius interpolated between the table points, so the long ticks end on them.
    double long_outer, short_outer;
    TickStyle long_tick, short_tick;
    Rgb tick_colour;
    std::function<bool(double value)> red;  // ticks drawn red instead; none when empty
    std::vector<TextBox> numerals, labels;
};

std::vector<Anchor> anchors_of(const DialFace& d) {
    std::vector<Anchor> a;
    for (int i = 0; i < dial::table_size; ++i)
        a.push_back({d.scale.values[i], degrees_of(d.scale.points[i]), distance_of(d.scale.points[i])});
    for (const auto& e : d.extra) {
        size_t i = 1;
        while (a[i].value < e.value) ++i;
        const double t = (e.value - a[i - 1].value) / (a[i].value - a[i - 1].value);
        a.insert(a.begin() + long(i), {e.value, a[0].degrees + e.degrees_after_first,
                                       a[i - 1].radius + t * (a[i].radius - a[i - 1].radius)});
    }
    return a;
}

Anchor interpolate(const std::vector<Anchor>& a, double value) {
    size_t i = 1;
    while (i + 1 < a.size() && a[i].value < value) ++i;
    const double t = (value - a[i - 1].value) / (a[i].value - a[i - 1].value);
    return {value, a[i - 1].degrees + t * (a[i].degrees - a[i - 1].degrees),
            a[i - 1].radius + t * (a[i].radius - a[i - 1].radius)};
}

void draw_ring(cairo_t* cr) {
    // Bezel: dark at both edges, lighter in its middle, lit from the top left.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, bezel_outer, 0, 2 * pi);
    cairo_arc_negative(cr, cx, cy, bezel_inner - 0.5, 2 * pi, 0);
    cairo_pattern_t* ring = cairo_pattern_create_radial(cx, cy, bezel_inner, cx, cy, bezel_outer);
    add_stop(ring, 0.0, bezel_dark);
    add_stop(ring, 0.45, bezel_light);
    add_stop(ring, 0.6, bezel_light);
    add_stop(ring, 1.0, bezel_edge);
    cairo_set_source(cr, ring);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(ring);
    cairo_pattern_t* light = cairo_pattern_create_linear(cx - 110, cy - 110, cx + 110, cy + 110);
    add_stop(light, 0.0, white, 0.15);
    add_stop(light, 0.5, white, 0.0);
    add_stop(light, 1.0, black, 0.22);
    cairo_set_source(cr, light);
    cairo_fill(cr);
    cairo_pattern_destroy(light);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    // Dial face and the thin dark line at its rim.
    cairo_arc(cr, cx, cy, face_radius, 0, 2 * pi);
    set_colour(cr, face_slate);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, rim_radius, 0, 2 * pi);
    cairo_set_line_width(cr, rim_width);
    set_colour(cr, rim_line);
    cairo_stroke(cr);
}

void draw_screw(cairo_t* cr, const Screw& s) {
    // Countersink shadow, domed head lit from the top left, cross recess.
    cairo_arc(cr, s.x, s.y, screw_radius, 0, 2 * pi);
    set_colour(cr, screw_dark);
    cairo_fill(cr);
    cairo_pattern_t* head = cairo_pattern_create_radial(s.x - 7, s.y - 7, 2, s.x, s.y, screw_radius - 1.2);
    add_stop(head, 0.0, screw_light);
    add_stop(head, 0.3, screw_grey);
    add_stop(head, 0.85, screw_grey);
    add_stop(head, 1.0, screw_dark);
    cairo_arc(cr, s.x, s.y, screw_radius - 1.2, 0, 2 * pi);
    cairo_set_source(cr, head);
    cairo_fill(cr);
    cairo_pattern_destroy(head);

    for (int arm = 0; arm < 2; ++arm) {
        cairo_save(cr);
        cairo_translate(cr, s.x, s.y);
        cairo_rotate(cr, (s.slot_degrees + 90 * arm) * pi / 180);
        // Lower lip catches the light, the slot itself is dark.
        cairo_rectangle(cr, -13.5, -1.6, 27, 4.4);
        set_colour(cr, screw_light, 0.55);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    for (int arm = 0; arm < 2; ++arm) {
        cairo_save(cr);
        cairo_translate(cr, s.x, s.y);
        cairo_rotate(cr, (s.slot_degrees + 90 * arm) * pi / 180);
        cairo_rectangle(cr, -13.5, -2.4, 27, 4.4);
        set_colour(cr, slot_dark);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

void draw_ticks(cairo_t* cr, const DialFace& d) {
    const std::vector<Anchor> anchors = anchors_of(d);
    const double first = d.scale.values[0], last = d.scale.values[dial::table_size - 1];
    const int count = int(std::lround((last - first) / d.step));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int i = 0; i <= count; ++i) {
        const double value = first + i * d.step;
        const bool is_long = std::fmod(value - first, d.long_every) == 0;
        const Anchor a = interpolate(anchors, value);
        const TickStyle& style = is_long ? d.long_tick : d.short_tick;
        const double fixed_outer = is_long ? d.long_outer : d.short_outer;
        const double outer = fixed_outer > 0 ? fixed_outer : a.radius;
        const Xy p0 = at(a.degrees, outer - style.length), p1 = at(a.degrees, outer);
        cairo_move_to(cr, p0.x, p0.y);
        cairo_line_to(cr, p1.x, p1.y);
        cairo_set_line_width(cr, style.width);
        set_colour(cr, d.red && d.red(value) ? red_mark : d.tick_colour);
        cairo_stroke(cr);
    }
}

Image draw_face(const Font& font, const DialFace& d) {
    Canvas canvas(dial::face_width, dial::face_height);
    cairo_t* cr = canvas.cr();
    draw_ring(cr);
    for (const Screw& s : screws) draw_screw(cr, s);
    draw_ticks(cr, d);
    // The numerals are one class of type and the labels another: each set at
    // one condensation, so a figure or letter has one width on the face.
    const double numerals = fit_condensation(font, d.numerals), labels = fit_condensation(font, d.labels);
    for (const TextBox& t : d.numerals) draw_text(cr, font, t, numerals, numeral_white);
    for (const TextBox& t : d.labels) draw_text(cr, font, t, labels, numeral_white);
    return canvas.keyed(0.5, outline_shade);
}

// The faces. Text boxes: the columns a word is centred between, capital top..baseline row.
const DialFace manifold_face{
    .scale = dial::manifold,
    .step = 1,
    .long_every = 5,
    .long_outer = 131,
    .short_outer = 130,
    .long_tick = {20, 2},
    .short_tick = {10, 2},
    .tick_colour = tick_white,
    .red = [](double v) { return v == 30; },
    .numerals = {{"20", 135, 45, 173, 71},
                 {"10", 69, 83, 105, 109},
                 {"30", 201, 85, 239, 111},
                 {"0", 50, 158, 67, 184},
                 {"40", 220, 158, 258, 184}},
    .labels = {{"Manifold", 82, 202, 228, 228}, {"Pressure", 78, 231, 233, 257}},
};

const DialFace fuel_flow_face{
    .scale = dial::fuel_flow,
    .step = 5,
    .long_every = 25,
    .long_outer = 131,
    .short_outer = 130,
    .long_tick = {20, 2},
    .short_tick = {10, 2},
    .tick_colour = tick_white,
    .red = nullptr,
    .numerals = {{"100", 128, 45, 181, 71},
                 {"50", 69, 83, 107, 109},
                 {"150", 186, 85, 239, 111},
                 {"0", 50, 158, 67, 184},
                 {"200", 201, 158, 259, 184}},
    .labels = {{"Fuel Flow", 72, 211, 240, 237}, {"PPH", 117, 247, 187, 273}},
};

// Engine speed: 0 to 500 at 5.6 degrees a hundred, the rest spread over the
// table's own intervals (about 7.35 degrees). The five ticks above 3000 are red.
const DialFace rpm_face{
    .scale = dial::rpm,
    .step = 100,
    .long_every = 500,
    .extra = {{500, 5 * 5.6}},
    .long_outer = 0,
    .short_outer = 0,
    .long_tick = {31, 3.6},
    .short_tick = {24, 2},
    .tick_colour = white,
    .red = [](double v) { return v > 3000; },
    .numerals = {{"0", 92, 171, 109, 197},
                 {"10", 86, 100, 122, 126},
                 {"20", 160, 70, 198, 96},
                 {"30", 196, 138, 234, 164}},
    .labels = {{"RPM", 116, 211, 192, 237}, {"x100", 114, 245, 194, 271}},
};

// Needle: a near-white bar, full height from the tail to the shoulder, then
// narrowing evenly to the tip; the rims shade to grey.
constexpr double needle_shoulder = 110;
constexpr Rgb needle_edge{155, 155, 155}, needle_bevel{227, 227, 227};

Image draw_needle() {
    Canvas canvas(dial::needle_width, dial::needle_height);
    cairo_t* cr = canvas.cr();
    const double h = dial::needle_height, mid = dial::needle_pivot.y + 0.5;
    const double tip = dial::needle_tip_column + 1.5;  // past the tip column, so the tip pixel is solid enough to show
    auto outline = [&] {
        cairo_new_path(cr);
        cairo_move_to(cr, 0, 3);  // corners cut: two pixels off the outer rows, one off the next
        cairo_line_to(cr, 3, 0);
        cairo_line_to(cr, needle_shoulder, 0);
        cairo_line_to(cr, tip, mid);
        cairo_line_to(cr, needle_shoulder, h);
        cairo_line_to(cr, 3, h);
        cairo_line_to(cr, 0, h - 3);
        cairo_close_path(cr);
    };
    cairo_rectangle(cr, 0, 0, dial::needle_tip_column + 1, h);  // nothing beyond the tip column
    cairo_clip(cr);
    outline();
    set_colour(cr, needle_white);
    cairo_fill_preserve(cr);
    // A bevel along the narrowing edges, darkening toward the tip.
    cairo_clip(cr);
    cairo_move_to(cr, needle_shoulder - 4, 0);
    cairo_line_to(cr, needle_shoulder, 0);
    cairo_line_to(cr, tip, mid);
    cairo_line_to(cr, needle_shoulder, h);
    cairo_line_to(cr, needle_shoulder - 4, h);
    cairo_pattern_t* bevel = cairo_pattern_create_linear(needle_shoulder - 4, 0, tip, 0);
    add_stop(bevel, 0.0, needle_bevel, 0.0);
    add_stop(bevel, 0.2, needle_bevel);
    add_stop(bevel, 1.0, needle_edge);
    cairo_set_source(cr, bevel);
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
    cairo_pattern_destroy(bevel);
    return canvas.keyed(0.3, needle_edge);
}

}  // namespace

EngineArt draw_engine_art(const Font& font) {
    return {draw_face(font, manifold_face), draw_face(font, fuel_flow_face), draw_face(font, rpm_face), draw_needle()};
}

}  // namespace artgen
