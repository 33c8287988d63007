// The host's own 5 x 7 pixel font, for the pictures it draws itself: the
// box in place of a faulted gauge, the plot of readings over time. Every
// printable ASCII character has a glyph 5 columns wide in a cell 6 pixels
// wide, 7 rows above its baseline (capitals, digits) and, for g, j, p, q
// and y, 2 below it; any other byte shows as '?'.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "canvas.h"

namespace gb {

inline constexpr int glyph_width = 5, glyph_height = 7, glyph_depth = 2, glyph_advance = 6;

// A glyph's rows, top first, those below the baseline last; each row five
// bits, the leftmost pixel in the highest.
using GlyphRows = std::array<uint8_t, glyph_height + glyph_depth>;
const GlyphRows& glyph(char c);

// The width of `text` in pixels at `scale`, with no space after its last glyph.
inline int text_width(std::string_view text, int scale = 1) {
    return text.empty() ? 0 : (int(text.size()) * glyph_advance - 1) * scale;
}

// Calls paint(x, y) for every pixel the text sets, from its top-left corner
// at (0, 0); at `scale` each pixel is the scale x scale square at (x, y).
template <typename Paint>
void text_pixels(std::string_view text, int scale, Paint paint) {
    for (size_t i = 0; i < text.size(); ++i) {
        const GlyphRows& g = glyph(text[i]);
        for (int row = 0; row < glyph_height + glyph_depth; ++row)
            for (int col = 0; col < glyph_width; ++col)
                if (g[size_t(row)] & (0x10 >> col)) paint((int(i) * glyph_advance + col) * scale, row * scale);
    }
}

// Paints `text` with its top-left corner at (x, y), clipped to the canvas.
void draw_text(Canvas& canvas, int x, int y, std::string_view text, Rgba colour, int scale = 1);

}  // namespace gb
