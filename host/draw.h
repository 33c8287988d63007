// Drawing: bitmaps prepared once per module, then copied and composited
// onto RGBA canvases (turned ones: turn.h). Nothing here ever writes outside the
// surface it is given.
#pragma once
#include <cstddef>
#include <vector>

#include "bounds.h"
#include "canvas.h"
#include "dib.h"
#include "framework/elements.h"

namespace gb {

// One row's pixels x0 <= x < x1; none when x0 >= x1.
struct Span {
    int x0 = 0, x1 = 0;
    bool empty() const { return x0 >= x1; }
};

// Pixels given row by row: rows[k] is row top + k. What an element drew last
// (its footprint), and the part of a picture a frame redraws.
struct Region {
    int top = 0;
    std::vector<Span> rows;

    int bottom() const { return top + int(rows.size()); }  // one past the last row
    Span row(int y) const { return y >= top && y < bottom() ? rows[size_t(y - top)] : Span{}; }
    bool empty() const;
    // Every row grown to the smallest span holding its own and `other`'s pixels.
    void cover(const Region& other);
    bool meets(const Region& other) const;             // a pixel in both
    bool meets(int x0, int y0, int x1, int y1) const;  // a pixel in the rectangle
    void clear() { rows.clear(); }
    long pixels() const;
};

// The rectangle x0 <= x < x1, y0 <= y < y1 as a region (empty if it is).
Region rectangle(int x0, int y0, int x1, int y1);

// A bitmap ready to draw: premultiplied RGBA (a bitmap's pixels are either
// opaque or clear, so premultiplied and straight agree, and clear is all 0),
// with the runs of opaque pixels of each row and each row's bounds of them.
struct Image {
    struct Run {
        int y, x0, x1;  // opaque pixels x0 <= x < x1 of row y
    };
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
    std::vector<Run> runs;
    std::vector<Span> row_bounds;             // per row, from its first opaque pixel to its last
    int opaque_right = 0, opaque_bottom = 0;  // one past the last column and row holding an opaque pixel

    // `count` pixels of row y from x on, checked once.
    const Rgba* span(int x, int y, int count) const {
        check_pixels("image", x, y, count, width, height, width, pixels.size());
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
    size_t stored = 0;     // pixels in the buffer from `pixels` on
    Rgba& at(int x, int y) const { return *span(x, y, 1); }
    // `count` pixels of row y from x on, checked once.
    Rgba* span(int x, int y, int count) const {
        check_pixels("surface", x, y, count, width, height, stride, stored);
        return pixels + y * stride + x;
    }
};
Surface surface_of(Canvas& canvas);

// Paints the image's opaque pixels with its top-left pixel at (x, y); with a
// clip, only those inside it.
void draw_image(const Surface& s, const Image& img, int x, int y, const Region* clip = nullptr);

// The pixels draw_image paints, within the surface's w x h (the second
// form reuses the region's room).
Region image_footprint(const Image& img, int x, int y, int w, int h);
void image_footprint(Region& out, const Image& img, int x, int y, int w, int h);

// Copies the region's pixels from `from` (w x h, rows top-down, the
// surface's size), or clears them when `from` is null.
void restore(const Surface& s, const Rgba* from, const Region& region);

// Composites a straight-alpha canvas over the surface into the rectangle
// (x, y, w, h): copied when the sizes agree, else resampled bilinearly. With a
// clip, only the pixels inside it.
void draw_canvas(const Surface& s, const Canvas& src, int x, int y, int w, int h, const Region* clip = nullptr);

// The surface pixels (of w x h) that draw_canvas of a source into the
// rectangle (x, y, cw, ch) takes from the source's pixels in `changed`.
Region canvas_footprint(const Canvas& src, const Region& changed, int x, int y, int cw, int ch, int w, int h);

// Each pixel becomes a factor x factor block.
Canvas enlarge(const Canvas& canvas, int factor);

}  // namespace gb
