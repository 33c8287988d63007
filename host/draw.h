// Drawing: bitmaps prepared once per module, then copied, turned and
// composited onto RGBA canvases. Nothing here ever writes outside the
// surface it is given.
#pragma once
#include <cstddef>
#include <vector>

#include "bounds.h"
#include "canvas.h"
#include "dib.h"
#include "framework/elements.h"

namespace gb {

// A bitmap ready to draw: premultiplied RGBA (a bitmap's pixels are either
// opaque or clear, so premultiplied and straight agree, and clear is all 0),
// with the runs of opaque pixels of each row.
struct Image {
    struct Run {
        int y, x0, x1;  // opaque pixels x0 <= x < x1 of row y
    };
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
    std::vector<Run> runs;

    // `count` pixels of row y from x on, checked once.
    const Rgba* span(int x, int y, int count) const {
        check_pixels("image", x, y, count, width, height);
        return pixels.data() + size_t(y) * size_t(width) + size_t(x);
    }
};

// With transparent_black, a pixel whose palette colour is exactly (0,0,0)
// is clear, whatever its palette index; every other pixel is opaque.
Image prepare(const Dib& dib, bool transparent_black);

// A window onto canvas pixels.
struct Surface {
    Rgba* pixels = nullptr;
    int width = 0, height = 0;
    ptrdiff_t stride = 0;  // pixels from one row to the next
    Rgba& at(int x, int y) const { return *span(x, y, 1); }
    // `count` pixels of row y from x on, checked once.
    Rgba* span(int x, int y, int count) const {
        check_pixels("surface", x, y, count, width, height);
        return pixels + y * stride + x;
    }
};
Surface surface_of(Canvas& canvas);

// Paints the image's opaque pixels with its top-left pixel at (x, y).
void draw_image(const Surface& s, const Image& image, int x, int y);

// Paints an image that points right (90 degrees clockwise from up) turned to
// `direction` degrees clockwise from up, about its pixel `pivot`, whose
// centre lands on the centre of the surface's pixel `at`. Sampled bilinearly
// over premultiplied pixels, so clear pixels add no dark edge; only the
// rotated image's bounding rows and, in each, the pixels whose source lies
// within the image are visited.
void draw_rotated(const Surface& s, const Image& image, PixelPoint pivot, PixelPoint at, double direction);

// Composites a straight-alpha canvas over the surface into the rectangle
// (x, y, w, h): copied when the sizes agree, else resampled bilinearly.
void draw_canvas(const Surface& s, const Canvas& source, int x, int y, int w, int h);

// Each pixel becomes a factor x factor block.
Canvas enlarge(const Canvas& canvas, int factor);

}  // namespace gb
