// Turned images (the needles): a bitmap that points right, turned about its
// pivot pixel and sampled bilinearly over premultiplied pixels onto a surface.
//
// place_turn says where a turn lies (its footprint: the rows it crosses and,
// in each, the pixels whose sample point lies within the image, up to its last
// opaque column and row, grown by one
// pixel); draw_turn paints it, optionally clipped. Several routines paint
// the same pixels, byte for byte: the plain one, which samples each pixel
// with four bounds-checked taps, and faster ones, chosen by CPU feature,
// that compute the same values with the same operations in the same order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "draw.h"

namespace gb {

// An image ready to be turned: its pixels framed by one clear pixel on every
// side, so that the four taps of every sample inside the footprint lie in
// the frame and need no bounds checks; and for each 2 x 2 block of framed
// pixels whether it is all clear, all one opaque colour, or neither, in one
// word that a single load (or gather) fetches: 0 for clear, the colour
// itself (alpha 255) for solid, `mixed` (alpha 1, which no pixel has) for
// neither.
struct TurnImage {
    static constexpr uint32_t clear = 0, mixed = 0x01000000;
    const Image* image = nullptr;
    int stride = 0;               // image width + 2
    std::vector<Rgba> framed;     // (width + 2) x (height + 3), the image at (1, 1); the extra row clear
    std::vector<uint32_t> block;  // per framed pixel: the block with it at top left (last row and column: clear)
    int spare = 0;                // a clear block all of whose taps lie in the frame
    // The blocks of each block row by kind, for a routine that looks them
    // up by row rather than gathers them one by one: in row j (the blocks
    // with framed row j at top, j = 0 .. image height, those a sample
    // inside the frame takes) the blocks before lead[j] and from tail[j] on
    // are clear, those from solid0[j] to solid1[j] solid in `colour`; the
    // rest are taken as mixed, which paints the same as taking a clear or
    // solid block for what it is (see framed_pixel). Each holds at least
    // 16 rows, the last ones unused.
    uint32_t colour = 0;
    std::vector<int32_t> lead, solid0, solid1, tail;

    static bool solid(uint32_t b) { return b >> 24 == 255; }
};
TurnImage prepare_turn(const Image& img);

// How an image lies turned on a surface.
struct Turn {
    double cos = 1, sin = 0;  // of the turn from pointing right, clockwise on screen
    PixelPoint pivot, at;     // the image's pixel `pivot` centred on the surface's pixel `at`
    Region footprint;         // within the surface
};

// The turn to `direction` degrees clockwise from up, on a w x h surface
// (the second form reuses the footprint's room).
Turn place_turn(const Image& img, PixelPoint pivot, PixelPoint at, double direction, int w, int h);
void place_turn(Turn& turn, const Image& img, PixelPoint pivot, PixelPoint at, double direction, int w, int h);

// Paints the turned image (over what is there), within `clip` when given;
// the number of pixels it sampled.
long draw_turn(const Surface& s, const TurnImage& image, const Turn& turn, const Region* clip = nullptr);

// Paints an image that points right (90 degrees clockwise from up) turned to
// `direction` degrees clockwise from up, about its pixel `pivot`, whose
// centre lands on the centre of the surface's pixel `at`. Sampled bilinearly
// over premultiplied pixels, so clear pixels add no dark edge; only the
// rotated image's bounding rows and, in each, the pixels whose source lies
// within the image are visited.
// (The image is prepared for it each time: for a one-off picture.)
void draw_rotated(const Surface& s, const Image& img, PixelPoint pivot, PixelPoint at, double direction);

// The routines that paint turned images, slowest first.
enum class TurnPath { plain, scalar, sse2, avx2, avx512 };
const char* path_name(TurnPath path);
std::vector<TurnPath> available_turn_paths();  // those this CPU can run
TurnPath turn_path();                          // in use: the fastest available, unless set
void set_turn_path(TurnPath path);             // for tests and the bench; must be available

}  // namespace gb
