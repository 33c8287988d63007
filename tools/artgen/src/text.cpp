/*
 * Loads a font through FreeType and draws it with Cairo, either fitted to pixel boxes or as plain
 * captions. Text is measured relative to the height of a capital H, so one measurement serves any
 * box height. Fitting picks a single condensation for a set of words, which the caller then passes
 * to the box drawing for each of them.
 */
#include "text.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace artgen {

namespace {
constexpr double measure_size = 100.0;  // glyphs are measured at this size, then scaled
}

Font::Font(const std::string& path) {
    // The members are set only once both FreeType calls succeed. A constructor that throws gets no
    // destructor call, so the failing path frees the library itself.
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) throw std::runtime_error("FreeType does not start");
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) {
        FT_Done_FreeType(lib);
        throw std::runtime_error("cannot load the font " + path);
    }
    library_ = lib;
    face_ = face;
    cairo_face_ = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
}

Font::~Font() {
    // Released in reverse order of creation: Cairo's face refers to the FreeType face, which
    // belongs to the library.
    cairo_font_face_destroy(cairo_face_);
    FT_Done_Face(static_cast<FT_Face>(face_));
    FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// Hinting is off for shapes and metrics, so sizes measured here scale linearly to other sizes.
void Font::select(cairo_t* cr) const {
    cairo_set_font_face(cr, cairo_face_);
    cairo_set_font_size(cr, measure_size);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

Font::Ink Font::ink(const std::string& text) const {
    // Extents need a context but draw nothing, so one pixel is enough.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    select(cr);
    cairo_text_extents_t cap, ink;
    cairo_text_extents(cr, "H", &cap);
    cairo_text_extents(cr, text.c_str(), &ink);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    // In units of cap height: a word 210 wide beside an H 70 high gives 3, so 24 pixels at a cap
    // height of 8.
    return {ink.x_bearing / cap.height, ink.width / cap.height};
}

double fit_condensation(const Font& font, std::span<const TextBox> boxes) {
    // A word's miss is linear in the condensation, so the least largest miss
    // lies where one word fits its box exactly or where two miss by the same
    // amount on opposite sides.
    std::vector<double> natural, wanted;  // pixel widths at condensation 1, and of the boxes
    for (const TextBox& b : boxes) {
        // Box edges are inclusive pixels, hence the + 1.
        natural.push_back(font.ink(b.text).width * (b.y1 - b.y0 + 1));
        wanted.push_back(b.x1 - b.x0 + 1);
    }
    auto largest_miss = [&](double c) {
        double worst = 0;
        for (size_t i = 0; i < natural.size(); ++i) worst = std::max(worst, std::abs(c * natural[i] - wanted[i]));
        return worst;
    };
    // With no boxes the condensation stays 1.
    double best = 1, best_miss = 1e300;
    for (size_t i = 0; i < natural.size(); ++i)
        for (size_t j = i; j < natural.size(); ++j) {
            // Solves c * n_i - w_i = w_j - c * n_j; i equal to j gives the exact fit. Natural
            // widths 40 and 60 for boxes of 30 and 54 give 84 / 100 = 0.84, missing by 3.6 each
            // way.
            const double c = (wanted[i] + wanted[j]) / (natural[i] + natural[j]);
            if (const double miss = largest_miss(c); miss < best_miss) best = c, best_miss = miss;
        }
    return best;
}

void draw_text(cairo_t* cr, const Font& font, const TextBox& box, double condensation, Rgb colour) {
    const double height = box.y1 - box.y0 + 1;
    const Font::Ink ink = font.ink(box.text);
    const double width = ink.width * height * condensation;
    // Centres the ink on the box. With x0 = x1 = 50 and a width of 20 it runs from 40.5 to 60.5,
    // about the middle of that pixel column.
    const double left = (box.x0 + box.x1 + 1 - width) / 2;
    cairo_save(cr);
    // Box coordinates are device pixels, so the caller's transform is set aside.
    cairo_identity_matrix(cr);
    font.select(cr);
    cairo_text_extents_t cap;
    cairo_text_extents(cr, "H", &cap);
    const double sy = height / cap.height, sx = sy * condensation;
    // Removing the left bearing puts the ink itself, not the pen origin, at `left`; the baseline
    // is the lower edge of row y1.
    cairo_translate(cr, left - ink.x_bearing * height * condensation, box.y1 + 1.0);
    cairo_scale(cr, sx, sy);
    cairo_move_to(cr, 0, 0);
    cairo_text_path(cr, box.text.c_str());
    cairo_restore(cr);  // the path stays, in device space
    set_colour(cr, colour);
    cairo_fill(cr);
}

double draw_caption(cairo_t* cr, const Font& font, const std::string& text, double x, double y, double size,
                    Rgb colour) {
    cairo_save(cr);
    font.select(cr);
    // Must follow `select`, which sets the measuring size.
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
    return e.x_advance;
}

}  // namespace artgen
