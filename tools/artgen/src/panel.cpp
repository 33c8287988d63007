// The twin panel: a dark grey instrument panel with the three engine dials
// in a row, the two fuel gauges, the magneto panel and the trim indicator
// to their right. Behind the trim gauge, whose own bitmap is all clear, the
// panel carries the indicator itself: the unlit lamp window, the channel the
// marker slides in, the scale and its labels.
#include "panel.h"

#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "gauges/engine/dial.h"
#include "gauges/fuel/scale.h"
#include "gauges/trim/indicator.h"
#include "magnetos.h"

namespace artgen {

namespace {

constexpr double pi = std::numbers::pi;

constexpr Rgb panel_top{60, 63, 66}, panel_bottom{44, 46, 49};
constexpr Rgb edge_light{84, 87, 90}, edge_dark{26, 27, 29};
constexpr Rgb silkscreen{222, 222, 214};
constexpr Rgb cutout_shadow{18, 19, 21};
constexpr Rgb screw_grey{120, 126, 132}, screw_dark{60, 64, 69};

// Trim indicator, in the trim gauge's own pixels (gauges/trim/indicator.h).
// The marker's top edge runs from row 27 (full up) to row 129 (full down)
// with row 78 at neutral; the scale points at the marker's tip.
constexpr int trim_width = indicator::face_width, trim_height = indicator::face_height;
constexpr double trim_tip_x = indicator::marker.x + indicator::tip_column,
                 trim_tip_offset = indicator::tip_row_boundary;
constexpr double trim_top_neutral = indicator::marker.y;
constexpr double trim_top_full_up = indicator::marker.y - indicator::marker_travel;
constexpr double trim_top_full_down = indicator::marker.y + indicator::marker_travel;
constexpr Rect trim_lamp_bar{indicator::lamp.x + indicator::bar_left,
                             indicator::lamp.y + indicator::bar_top,  // where the lit bar shows
                             indicator::lamp.x + indicator::bar_right, indicator::lamp.y + indicator::bar_bottom};
constexpr Rgb lamp_glass{18, 40, 22}, lamp_rim{92, 96, 100};
constexpr Rgb slot_dark{22, 23, 25};

struct Xy {
    double x, y;
};

}  // namespace

const std::vector<Placement>& twin_layout() {
    static const std::vector<Placement> layout = {
        {"zemap2", 16, 48, dial::face_width, dial::face_height},
        {"zerpm1", 336, 48, dial::face_width, dial::face_height},
        {"zeffl2", 656, 48, dial::face_width, dial::face_height},
        {"zelfuel", 983, 48, fuelscale::face_width, fuelscale::face_height},
        {"zerfuel", 1100, 48, fuelscale::face_width, fuelscale::face_height},
        {"zemags", 983, 214, switches::face_width, switches::face_height},
        {"ovtrim", 1146, 184, trim_width, trim_height},
    };
    return layout;
}

std::string layout_text() {
    std::ostringstream out;
    out << "# Twin panel: where each gauge sits on panels/twin/background.bmp (" << panel_width << " x " << panel_height
        << " pixels).\n"
        << "# One gauge a line: name, x, y of its top-left corner on the panel, then its\n"
        << "# width and height (the size of its background bitmap; drawn unscaled).\n";
    for (const Placement& p : twin_layout())
        out << p.gauge << ' ' << p.x << ' ' << p.y << ' ' << p.width << ' ' << p.height << '\n';
    return out.str();
}

const Placement& placement_of(const std::string& gauge) {
    for (const Placement& p : twin_layout())
        if (p.gauge == gauge) return p;
    throw std::logic_error("no placement for " + gauge);
}

namespace {

void small_screw(cairo_t* cr, double x, double y, double slot_degrees) {
    cairo_arc(cr, x + 0.6, y + 0.8, 5.2, 0, 2 * pi);
    set_colour(cr, black, 0.5);
    cairo_fill(cr);
    cairo_pattern_t* g = cairo_pattern_create_radial(x - 2, y - 2, 0.5, x, y, 5);
    add_stop(g, 0, {190, 194, 198});
    add_stop(g, 0.6, screw_grey);
    add_stop(g, 1, screw_dark);
    cairo_arc(cr, x, y, 4.8, 0, 2 * pi);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, slot_degrees * pi / 180);
    cairo_rectangle(cr, -3.6, -0.7, 7.2, 1.4);
    cairo_rectangle(cr, -0.7, -3.6, 1.4, 7.2);
    set_colour(cr, {30, 32, 36});
    cairo_fill(cr);
    cairo_restore(cr);
}

// A soft shadow and a dark seam around a rectangular gauge that sits in the panel.
void rect_seat(cairo_t* cr, const Placement& p) {
    for (int i = 4; i >= 1; --i) {
        cairo_rectangle(cr, p.x - i + 1.5, p.y - i + 2.0, p.width + 2 * i - 1, p.height + 2 * i - 1);
        set_colour(cr, black, 0.12);
        cairo_fill(cr);
    }
    cairo_rectangle(cr, p.x - 1, p.y - 1, p.width + 2, p.height + 2);
    set_colour(cr, cutout_shadow);
    cairo_fill(cr);
}

// The round cutout a dial sits in: a dark ring just outside its bezel.
void dial_seat(cairo_t* cr, const Placement& p) {
    const double x = p.x + dial::pivot.x + 0.5, y = p.y + dial::pivot.y + 0.5;
    for (int i = 5; i >= 1; --i) {
        cairo_arc(cr, x + 1.5, y + 2.5, 151 + i, 0, 2 * pi);
        set_colour(cr, black, 0.10);
        cairo_fill(cr);
    }
    cairo_arc(cr, x, y, 152.5, 0, 2 * pi);
    set_colour(cr, cutout_shadow);
    cairo_fill(cr);
}

// The panel's silkscreen is one class of type, at one condensation.
constexpr double silkscreen_condensation = 0.85;

void centred_text(cairo_t* cr, const Font& font, const std::string& text, double centre_x, int top, int cap,
                  Rgb colour) {
    const int x = int(std::floor(centre_x));  // centred on the pixel column that holds centre_x
    draw_text(cr, font, {text, x, top, x, top + cap - 1}, silkscreen_condensation, colour);
}

// Everything of the trim indicator that the panel itself shows.
void trim_indicator(Canvas& canvas, const Font& font, const Placement& p) {
    cairo_t* cr = canvas.cr();
    auto gx = [&](double x) { return p.x + x; };
    auto gy = [&](double y) { return p.y + y; };

    // A recessed plate under the whole gauge.
    cairo_rectangle(cr, gx(-4), gy(-16), trim_width + 8, trim_height + 22);
    set_colour(cr, {34, 36, 39});
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, gx(-4) + 0.5, gy(trim_height + 6));
    cairo_line_to(cr, gx(-4) + 0.5, gy(-16) + 0.5);
    cairo_line_to(cr, gx(trim_width + 4), gy(-16) + 0.5);
    set_colour(cr, edge_dark);
    cairo_stroke(cr);
    cairo_move_to(cr, gx(trim_width + 4) - 0.5, gy(-16));
    cairo_line_to(cr, gx(trim_width + 4) - 0.5, gy(trim_height + 6) - 0.5);
    cairo_line_to(cr, gx(-4), gy(trim_height + 6) - 0.5);
    set_colour(cr, edge_light);
    cairo_stroke(cr);

    centred_text(cr, font, "AUTO TRIM", gx(29.5), int(gy(-11)), 7, silkscreen);

    // Unlit lamp window: dark green glass in a grey rim, where the lit bar shows.
    const Rect& b = trim_lamp_bar;
    cairo_rectangle(cr, gx(b.x0 - 2), gy(b.y0 - 2), b.x1 - b.x0 + 5, b.y1 - b.y0 + 5);
    set_colour(cr, lamp_rim);
    cairo_fill(cr);
    cairo_rectangle(cr, gx(b.x0), gy(b.y0), b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    cairo_pattern_t* glass = cairo_pattern_create_linear(0, gy(b.y0), 0, gy(b.y1 + 1));
    add_stop(glass, 0, {30, 62, 34});
    add_stop(glass, 1, lamp_glass);
    cairo_set_source(cr, glass);
    cairo_fill(cr);
    cairo_pattern_destroy(glass);

    // The channel the marker slides in, just wider than the marker.
    const double top = trim_top_full_up - 2, bottom = trim_top_full_down + indicator::marker_height + 2;
    cairo_rectangle(cr, gx(indicator::marker.x), gy(top), indicator::marker_width + 1, bottom - top);
    set_colour(cr, slot_dark);
    cairo_fill(cr);
    cairo_rectangle(cr, gx(indicator::marker.x), gy(top), indicator::marker_width + 1, 1.5);
    set_colour(cr, black, 0.5);
    cairo_fill(cr);

    // Scale left of the marker's tip: a tick each quarter of the travel, the neutral one long.
    auto tip_y = [&](double marker_top) { return gy(marker_top + trim_tip_offset); };
    const double x_line = gx(trim_tip_x - 3.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, x_line, tip_y(trim_top_full_up) - 1);
    cairo_line_to(cr, x_line, tip_y(trim_top_full_down) + 1);
    cairo_set_line_width(cr, 1.5);
    set_colour(cr, silkscreen);
    cairo_stroke(cr);
    for (int k = -4; k <= 4; ++k) {
        const double marker_top = trim_top_neutral + k * (trim_top_full_down - trim_top_neutral) / 4.0;
        const double len = k == 0 ? 9 : (k % 2 == 0 ? 6 : 4);
        cairo_move_to(cr, x_line + 0.75, tip_y(marker_top));
        cairo_line_to(cr, x_line - len, tip_y(marker_top));
        cairo_set_line_width(cr, k == 0 ? 2 : 1.4);
        set_colour(cr, silkscreen);
        cairo_stroke(cr);
    }

    // Labels right of the channel.
    centred_text(cr, font, "NOSE", gx(40), int(tip_y(trim_top_full_up)) - 3, 6, silkscreen);
    centred_text(cr, font, "UP", gx(40), int(tip_y(trim_top_full_up)) + 6, 6, silkscreen);
    centred_text(cr, font, "TRIM", gx(40), int(tip_y(trim_top_neutral)) - 3, 6, silkscreen);
    centred_text(cr, font, "NOSE", gx(40), int(tip_y(trim_top_full_down)) - 12, 6, silkscreen);
    centred_text(cr, font, "DN", gx(40), int(tip_y(trim_top_full_down)) - 3, 6, silkscreen);
}

}  // namespace

Image draw_panel(const Font& font) {
    Canvas canvas(panel_width, panel_height);
    cairo_t* cr = canvas.cr();

    cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, 0, panel_height);
    add_stop(ground, 0, panel_top);
    add_stop(ground, 1, panel_bottom);
    cairo_rectangle(cr, 0, 0, panel_width, panel_height);
    cairo_set_source(cr, ground);
    cairo_fill(cr);
    cairo_pattern_destroy(ground);
    add_grain(canvas, {0, 0, panel_width - 1, panel_height - 1}, 4, 0x7A11);

    // A bevelled edge round the whole panel.
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, 1, 1, panel_width - 2, panel_height - 2);
    set_colour(cr, edge_dark);
    cairo_stroke(cr);
    cairo_move_to(cr, 3, panel_height - 3);
    cairo_line_to(cr, 3, 3);
    cairo_line_to(cr, panel_width - 3, 3);
    set_colour(cr, edge_light, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    for (const char* g : {"zemap2", "zerpm1", "zeffl2"}) dial_seat(cr, placement_of(g));
    for (const char* g : {"zelfuel", "zerfuel", "zemags"}) rect_seat(cr, placement_of(g));

    // Silkscreen.
    const Placement& lf = placement_of("zelfuel");
    const Placement& rf = placement_of("zerfuel");
    centred_text(cr, font, "FUEL QUANTITY", (lf.x + rf.x + rf.width) / 2.0, lf.y - 20, 8, silkscreen);
    const Placement& mags = placement_of("zemags");
    centred_text(cr, font, "LEFT ENG", mags.x + 36, mags.y + mags.height + 9, 7, silkscreen);
    centred_text(cr, font, "RIGHT ENG", mags.x + 107, mags.y + mags.height + 9, 7, silkscreen);

    trim_indicator(canvas, font, placement_of("ovtrim"));

    // Panel screws: the four corners and between the dials.
    for (Xy s : {Xy{14, 14}, Xy{panel_width - 15.0, 14}, Xy{14, panel_height - 15.0},
                 Xy{panel_width - 15.0, panel_height - 15.0}, Xy{328, 22}, Xy{648, 22}, Xy{328, 378}, Xy{648, 378},
                 Xy{969, 22}, Xy{969, 378}})
        small_screw(cr, s.x, s.y, 17 + s.x * 0.37);

    return canvas.opaque(panel_bottom);
}

}  // namespace artgen
