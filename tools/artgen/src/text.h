// Lettering: DejaVu Sans Bold loaded from its file through FreeType, drawn as
// outlines (no hinting, so the same shapes at any place and scale), set in
// the box that a face gives for each word.
#pragma once
#include <cairo.h>

#include <span>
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

    // The ink of `text` as the font draws it, in heights of its capitals:
    // where it starts right of the pen, and how wide it is.
    struct Ink {
        double x_bearing, width;
    };
    Ink ink(const std::string& text) const;

private:
    void* library_;  // FT_Library
    void* face_;     // FT_Face
    cairo_font_face_t* cairo_face_;
};

// A word and the box it is set in, inclusive pixel bounds: its capitals (and
// figures) stand from row y0 to the baseline row y1, and its ink is centred
// between columns x0 and x1. Lower-case letters come out at the font's own
// proportion to the capitals.
struct TextBox {
    std::string text;
    int x0, y0, x1, y1;
};

// A class of lettering on a face (its numerals, or its labels) is set at one
// condensation: the width of its letters against the font's own proportion,
// 1 as designed, 0.8 a fifth narrower. So a letter has the same width
// wherever it stands in the class, and each box holds its word only as
// closely as that allows.
//
// The condensation that sets every word of `boxes` closest to the width of
// its box: the one whose largest miss over the boxes is least.
double fit_condensation(const Font& font, std::span<const TextBox> boxes);

// Fills the outline of `box.text`, its capitals standing y1-y0+1 pixels tall
// on the baseline below row y1, condensed by `condensation` and centred
// between x0 and x1.
void draw_text(cairo_t* cr, const Font& font, const TextBox& box, double condensation, Rgb colour);

// Draws `text` at a plain size (pixels per em), left end at x, baseline at y;
// returns the advance. For captions, not for instrument faces.
double draw_caption(cairo_t* cr, const Font& font, const std::string& text, double x, double y, double size,
                    Rgb colour);

}  // namespace artgen
