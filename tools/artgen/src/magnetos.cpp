// The magneto switch panel: a face with four switches off, the blank state-0
// image and the state-1 image with the lever up.
//
// The four switch columns of the face are one picture pasted four times, and
// the on image is that same picture with the other lever: so the face's
// columns match each other and the on image pixel for pixel wherever the
// lever is not.
#include <cmath>
#include <numbers>

#include "art.h"
#include "magnetos.h"

namespace artgen {

using namespace magnetos;

namespace {

using switches::face_height, switches::face_width;

// One switch column of the face, and the on image: the size of a switch's icon.
constexpr int column_width = switches::icon_width, column_height = switches::icon_height;

constexpr double pi = std::numbers::pi;
const std::vector<MottleColour> mottle{{ground[0], 4}, {ground[1], 3}, {ground[2], 2}, {ground[3], 2}};

// Switch, in column pixels: bezel about (15.5, 26.5), the lever reaching 23 pixels up or down from it.
constexpr double bezel_x = 15.5, bezel_y = 26.5;
constexpr double bezel_radius = 11.0, ring_radius = 8.2, nut_radius = 5.2, hole_radius = 2.6;
constexpr double lever_reach = 22.5;
// The bezel and its nut keep to the bezel's greys, lit at most to bezel_light.
constexpr Rgb bezel_light{115, 120, 123}, bezel_dark{66, 74, 74}, nut_light{115, 120, 123}, nut_dark{74, 80, 82};
constexpr Rgb gap{34, 38, 41}, hole{38, 42, 45};
constexpr Rgb lever_edge{96, 100, 104}, lever_light{222, 225, 228}, lever_mid{160, 164, 168};

// Lettering, one class of type: set at the condensation that fits the title
// to its box; every other word is centred in its own column.
const TextBox title{"MAGNETOS", 45, 7, 98, 13};
double condensation(const Font& font) { return fit_condensation(font, std::span(&title, 1)); }

void disc(cairo_t* cr, double x, double y, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * pi);
}

// Lit from the top left: `lit` at the disc's top-left edge, `dark` at its bottom-right edge.
void fill_lit(cairo_t* cr, double x, double y, double r, Rgb lit, Rgb dark) {
    const double d = r * std::numbers::sqrt2 / 2;
    fill_gradient(cr, x - d, y - d, lit, x + d, y + d, dark);
}

// Ground, the ON and OFF labels and the switch bezel, without its lever.
Image draw_column_base(const Font& font) {
    Canvas canvas(column_width, column_height);
    cairo_t* cr = canvas.cr();
    fill_mottle(canvas, {0, 0, column_width - 1, column_height - 1}, mottle, 0x3A61);
    draw_text(cr, font, {"ON", 0, 2, column_width - 1, 8}, condensation(font), white);
    draw_text(cr, font, {"OFF", 0, 42, column_width - 1, 49}, condensation(font), white);

    disc(cr, bezel_x + 0.8, bezel_y + 1.2, bezel_radius + 0.4);  // shadow on the panel
    set_colour(cr, black, 0.45);
    cairo_fill(cr);
    disc(cr, bezel_x, bezel_y, bezel_radius);  // outer ring, lit from the top left
    fill_lit(cr, bezel_x, bezel_y, bezel_radius, bezel_light, bezel_dark);
    disc(cr, bezel_x, bezel_y, ring_radius);  // the ring's inner slope faces the other way
    fill_lit(cr, bezel_x, bezel_y, ring_radius, bezel_dark, bezel_light);
    disc(cr, bezel_x, bezel_y, ring_radius - 1.3);  // the gap round the nut
    set_colour(cr, gap);
    cairo_fill(cr);
    cairo_new_path(cr);  // hexagon nut
    for (int i = 0; i < 6; ++i)
        cairo_line_to(cr, bezel_x + nut_radius * std::cos(pi / 6 + i * pi / 3),
                      bezel_y + nut_radius * std::sin(pi / 6 + i * pi / 3));
    cairo_close_path(cr);
    fill_lit(cr, bezel_x, bezel_y, nut_radius, nut_light, nut_dark);
    disc(cr, bezel_x, bezel_y, hole_radius);
    set_colour(cr, hole);
    cairo_fill(cr);
    return canvas.opaque(ground[0]);
}

// The lever, thrown toward `direction` (+1 down, -1 up): a tapered bat from
// the nut, ending in a round knob, with its shadow to the lower right.
void draw_lever(cairo_t* cr, int direction) {
    const double end_y = bezel_y + direction * lever_reach;
    const double knob_y = end_y - direction * 3.4;
    auto shape = [&](double dx, double dy) {  // the bat, then the knob: two fills, so no winding questions
        cairo_new_path(cr);
        cairo_move_to(cr, bezel_x - 2.0 + dx, bezel_y + dy);
        cairo_line_to(cr, bezel_x - 3.0 + dx, knob_y + dy);
        cairo_line_to(cr, bezel_x + 3.0 + dx, knob_y + dy);
        cairo_line_to(cr, bezel_x + 2.0 + dx, bezel_y + dy);
        cairo_close_path(cr);
        cairo_fill(cr);
        disc(cr, bezel_x + dx, knob_y + dy, 3.4);
        cairo_fill(cr);
    };
    cairo_push_group(cr);
    set_colour(cr, black);
    shape(1.4, 1.4);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.4);
    cairo_pattern_t* g = cairo_pattern_create_linear(bezel_x - 3.4, 0, bezel_x + 3.4, 0);
    add_stop(g, 0.0, lever_edge);
    add_stop(g, 0.3, lever_light);
    add_stop(g, 0.55, lever_mid);
    add_stop(g, 1.0, lever_edge);
    cairo_set_source(cr, g);
    shape(0, 0);
    cairo_pattern_destroy(g);
    // The knob's highlight.
    disc(cr, bezel_x - 1.0, knob_y - 1.0, 1.3);
    set_colour(cr, white, 0.7);
    cairo_fill(cr);
}

Image with_lever(const Image& base, int direction) {
    Canvas canvas(column_width, column_height);
    canvas.paste(base, 0, 0);
    draw_lever(canvas.cr(), direction);
    return canvas.opaque(ground[0]);
}

}  // namespace

MagnetoArt draw_magneto_art(const Font& font) {
    const Image base = draw_column_base(font);
    const Image lever_down = with_lever(base, +1), lever_up = with_lever(base, -1);

    Canvas canvas(face_width, face_height);
    cairo_t* cr = canvas.cr();
    fill_mottle(canvas, {0, 0, face_width - 1, face_height - 1}, mottle, 0x3A60);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    set_colour(cr, white);
    cairo_rectangle(cr, 1, 1, face_width - 2, 1);  // frame, one pixel in from each edge
    cairo_rectangle(cr, 1, face_height - 2, face_width - 2, 1);
    cairo_rectangle(cr, 1, 1, 1, face_height - 2);
    cairo_rectangle(cr, face_width - 2, 1, 1, face_height - 2);
    cairo_rectangle(cr, 71, 20, 1, face_height - 2 - 20);  // divider between the engines
    cairo_fill(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    draw_text(cr, font, title, condensation(font), white);
    const char* letters[switches::count] = {"L", "R", "L", "R"};
    for (int i = 0; i < switches::count; ++i) {
        const int x = switches::icon_x[i];
        draw_text(cr, font, {letters[i], x, 20, x + column_width - 1, 26}, condensation(font), white);
    }
    for (int x : switches::icon_x) canvas.paste(lever_down, x, switches::icon_y);
    return {canvas.opaque(ground[0]), Image(column_width, column_height), lever_up};
}

}  // namespace artgen
