// The art check of a picture a panel shows, a window's background or a
// module's bitmap: where pure black will be clear, colours that look black
// but are drawn, and colours that merge with pure black at 16 bits a pixel,
// where the simulator keeps 5 bits of red, 6 of green and 5 of blue (the
// low bits cut off): one whose kept bits are all 0 is pure black there, and
// so clear. (Neighbouring shades of any smooth picture merge at 16 bits;
// only a merge with pure black changes what is drawn.)
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "canvas.h"
#include "dib.h"

namespace gb {

// A colour that looks black to the eye: each channel at most this, not all 0.
inline constexpr int near_black_most = 12;

// The colour as 16 bits a pixel keep it: 5-6-5, the low bits cut off.
inline Rgb at_16_bits(Rgb c) { return {uint8_t(c.r & 0xF8), uint8_t(c.g & 0xFC), uint8_t(c.b & 0xF8)}; }

struct ArtCheck {
    int width = 0, height = 0;
    bool clears_black = false;  // pure black is clear where it is drawn
    // Pure black pixels, clear where clears_black, and the box that holds
    // them (x0, y0 inclusive, x1, y1 exclusive).
    size_t black = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Drawn pixels of near-black colours, and the first such colour.
    size_t near_black = 0;
    Rgb near_black_colour;
    // Drawn pixels that turn pure black at 16 bits a pixel, and so clear
    // where clears_black, and the first such colour.
    size_t black_at_16 = 0;
    Rgb black_at_16_colour;
};

// The art check of a picture; `clears_black`: pure black is not drawn.
ArtCheck check_art(const Canvas& picture, bool clears_black);

// The picture as the mask of --masks shows it: what is clear as a grey
// checkerboard, what merges with pure black at 16 bits a pixel (clear there
// only) in magenta, and the rest as it is drawn.
Canvas art_mask(const Canvas& picture, bool clears_black);

// The check's lines about `what` ("background.bmp", "bitmap 0x1000"), each
// one complete; empty when there is nothing to say. Clear black is said
// only where `tell_clear` (a window's background: the simulator's view
// shows through there).
struct ArtLine {
    bool warning = false;  // else a note
    std::string text;
};
std::vector<ArtLine> art_lines(const ArtCheck& a, const std::string& what, bool tell_clear);

// A bitmap resource of a module as the host would draw it.
Canvas picture_of(const Dib& dib);

}  // namespace gb
