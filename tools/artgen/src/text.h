// Lettering: DejaVu Sans Bold loaded from its file through FreeType, drawn as
// outlines (no hinting, so the same shapes at any place and scale), fitted
// into the box that a face gives for each word.
#pragma once
#include <cairo.h>

#include <string>

#include "canvas.h"

namespace artgen {

inline constexpr const char* default_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class Font {
public:
    explicit Font(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Selects the face on `cr` at the size used for measuring.
    void select(cairo_t* cr) const;

private:
    void* library_;  // FT_Library
    void* face_;     // FT_Face
    cairo_font_face_t* cairo_face_;
};

// A word and the box its letters fill, inclusive pixel bounds: x0..x1 from
// the left edge of the first letter to the right edge of the last, y0..y1
// from the top of the capitals (and figures) to the baseline row. Lower-case
// letters come out at the font's own proportion to the capitals.
struct TextBox {
    std::string text;
    int x0, y0, x1, y1;
};

// Fills the outline of `box.text`, scaled so its capitals stand y1-y0+1
// pixels tall on the baseline below row y1, and its ink spans x0..x1.
void draw_text(cairo_t* cr, const Font& font, const TextBox& box, Rgb colour);

// Draws `text` at a plain size (pixels per em), left end at x, baseline at y;
// returns the advance. For captions, not for instrument faces.
double draw_caption(cairo_t* cr, const Font& font, const std::string& text, double x, double y, double size, Rgb colour);

}  // namespace artgen
