#include "text.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace artgen {

namespace {
constexpr double measure_size = 100.0;  // glyphs are measured at this size, then scaled
}

Font::Font(const std::string& path) {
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
    cairo_font_face_destroy(cairo_face_);
    FT_Done_Face(static_cast<FT_Face>(face_));
    FT_Done_FreeType(static_cast<FT_Library>(library_));
}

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

void draw_text(cairo_t* cr, const Font& font, const TextBox& box, Rgb colour) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    font.select(cr);
    cairo_text_extents_t cap, ink;
    cairo_text_extents(cr, "H", &cap);
    cairo_text_extents(cr, box.text.c_str(), &ink);
    const double sx = (box.x1 - box.x0 + 1) / ink.width;
    const double sy = (box.y1 - box.y0 + 1) / cap.height;
    cairo_translate(cr, box.x0 - ink.x_bearing * sx, box.y1 + 1.0);
    cairo_scale(cr, sx, sy);
    cairo_move_to(cr, 0, 0);
    cairo_text_path(cr, box.text.c_str());
    cairo_restore(cr);  // the path stays, in device space
    set_colour(cr, colour);
    cairo_fill(cr);
}

double draw_caption(cairo_t* cr, const Font& font, const std::string& text, double x, double y, double size, Rgb colour) {
    cairo_save(cr);
    font.select(cr);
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
