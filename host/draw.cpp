/*
 * Paints prepared images and whole canvases onto a surface and works out which pixels such a
 * drawing touches. prepare splits a Dib into opaque runs and row bounds; draw_image copies the
 * runs, and image_footprint turns the bounds into a Region. Regions hold one span per row and can
 * be merged, tested for overlap, passed as a clip or handed to restore, which puts the pixels
 * beneath back. canvas_footprint has to follow the same pixel arithmetic as draw_canvas, or a
 * partial redraw would miss changed pixels.
 */
#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <numbers>

#include "blend.h"

namespace gb {
namespace {

// n pixels copied or cleared with 16-byte moves, inline: the short spans a
// frame copies by the hundred cost more in a call to the C runtime's
// memmove (which aligns with string instructions) than in the copy itself.
void copy_pixels(Rgba* to, const Rgba* from, int n) {
    int i = 0;
    // Four pixels fill one 16-byte move, and the loop below takes the remainder: 7 pixels are one
    // move and three single copies. The unaligned forms are needed because a span may start at any
    // pixel.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    for (; i < n; ++i) to[i] = from[i];
}

void clear_pixels(Rgba* to, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_setzero_si128());
    for (; i < n; ++i) to[i] = Rgba{};
}

}  // namespace

// Having rows is not enough to be non-empty, as footprints keep empty spans for rows where nothing
// is drawn.
bool Region::empty() const {
    for (const Span& s : rows)
        if (!s.empty()) return false;
    return true;
}

// Merges row by row into the smallest single span holding both, so a gap between them becomes
// covered: 2..5 and 8..10 give 2..10. The result may therefore be larger than the exact union,
// never smaller.
void Region::cover(const Region& o) {
    if (o.rows.empty()) return;
    if (rows.empty()) {
        *this = o;
        return;
    }
    if (o.top < top) {
        // The count uses the old top, so the rows go in before top moves. Covering rows from 8
        // with a region starting at 10 inserts two empty rows and shifts the existing ones into
        // place.
        rows.insert(rows.begin(), size_t(top - o.top), Span{});
        top = o.top;
    }
    if (o.bottom() > bottom()) rows.resize(size_t(o.bottom() - top));
    for (int y = o.top; y < o.bottom(); ++y) {
        const Span a = o.rows[size_t(y - o.top)];
        Span& b = rows[size_t(y - top)];
        // An empty span's coordinates mean nothing and would stretch the merged span if they
        // reached min and max.
        if (a.empty()) continue;
        b = b.empty() ? a : Span{std::min(a.x0, b.x0), std::max(a.x1, b.x1)};
    }
}

bool Region::meets(const Region& o) const {
    for (int y = std::max(top, o.top); y < std::min(bottom(), o.bottom()); ++y) {
        const Span a = rows[size_t(y - top)], b = o.rows[size_t(y - o.top)];
        // Ends are exclusive, so spans that merely touch do not meet. An empty span fails this
        // test by itself.
        if (std::max(a.x0, b.x0) < std::min(a.x1, b.x1)) return true;
    }
    return false;
}

long Region::pixels() const {
    long n = 0;
    for (const Span& s : rows) n += s.empty() ? 0 : s.x1 - s.x0;
    return n;
}

bool Region::meets(int x0, int y0, int x1, int y1) const {
    for (int y = std::max(top, y0); y < std::min(bottom(), y1); ++y) {
        const Span a = rows[size_t(y - top)];
        if (std::max(a.x0, x0) < std::min(a.x1, x1)) return true;
    }
    return false;
}

Region rectangle(int x0, int y0, int x1, int y1) {
    Region r;
    if (x0 >= x1 || y0 >= y1) return r;
    r.top = y0;
    r.rows.assign(size_t(y1 - y0), Span{x0, x1});
    return r;
}

// Transparent pixels become Rgba{} and all others get alpha 255, so a run can later be copied
// without blending.
Image prepare(const Dib& dib, bool transparent_black) {
    Image img;
    img.width = dib.width;
    img.height = dib.height;
    img.pixels.resize(size_t(dib.width) * size_t(dib.height));
    img.row_bounds.resize(size_t(std::max(0, dib.height)));
    for (int y = 0; y < dib.height; ++y) {
        int run_start = -1;
        // Goes one step past the last column, where opaque stays false, to close a run that
        // reaches the edge. In a row of width 4 with columns 1 to 3 opaque, the run closes at x =
        // 4 as 1..4.
        for (int x = 0; x <= dib.width; ++x) {
            bool opaque = false;
            if (x < dib.width) {
                const Rgb c = dib.at(x, y);
                opaque = !(transparent_black && c.black());
                img.pixels[size_t(y) * dib.width + x] = opaque ? Rgba{c.r, c.g, c.b, 255} : Rgba{};
            }
            if (opaque && run_start < 0) run_start = x;
            if (!opaque && run_start >= 0) {
                img.runs.push_back({y, run_start, x});
                Span& b = img.row_bounds[size_t(y)];
                // The first run sets both ends and later ones move only the right end, so the
                // bounds also span transparent gaps between runs.
                b = b.empty() ? Span{run_start, x} : Span{b.x0, x};
                img.opaque_right = std::max(img.opaque_right, x), img.opaque_bottom = y + 1;
                run_start = -1;
            }
        }
    }
    return img;
}

// The surface points into the canvas's own pixels, so it must not be used after the canvas is
// destroyed or its vector reallocates.
Surface surface_of(Canvas& c) { return {c.pixels.data(), c.width, c.height, c.width, c.pixels.size()}; }

void draw_image(const Surface& s, const Image& img, int x, int y, const Region* clip) {
    for (const Image::Run& r : img.runs) {
        const int ty = y + r.y;
        if (ty < 0 || ty >= s.height) continue;
        int x0 = std::max(x + r.x0, 0), x1 = std::min(x + r.x1, s.width);
        if (clip) {
            // Rows outside the clip are asked for too; row has to answer those with an empty span
            // for the run to be skipped.
            const Span c = clip->row(ty);
            x0 = std::max(x0, c.x0), x1 = std::min(x1, c.x1);
        }
        if (x0 >= x1) continue;
        // x0 - x turns the clipped surface column back into an image column: drawn at x = -3, a
        // run from 0 starts at surface column 0 and image column 3.
        copy_pixels(s.span(x0, ty, x1 - x0), img.span(x0 - x, r.y, x1 - x0), x1 - x0);
    }
}

// Refills a region the caller keeps, so its row storage can be reused from one call to the next.
// Clipped to w by h; when nothing is left the rows are empty and top keeps its old value.
void image_footprint(Region& out, const Image& img, int x, int y, int w, int h) {
    out.rows.clear();
    const int y0 = std::max(0, y), y1 = std::min(h, y + img.height);
    if (y0 >= y1) return;
    out.top = y0;
    out.rows.resize(size_t(y1 - y0));
    for (int ty = y0; ty < y1; ++ty) {
        const Span b = img.row_bounds[size_t(ty - y)];
        const int x0 = std::max(0, x + b.x0), x1 = std::min(w, x + b.x1);
        out.rows[size_t(ty - y0)] = !b.empty() && x0 < x1 ? Span{x0, x1} : Span{};
    }
}

Region image_footprint(const Image& img, int x, int y, int w, int h) {
    Region r;
    image_footprint(r, img, x, y, w, h);
    return r;
}

// from must have the surface's layout, with the same origin and stride, since one row offset
// serves both. A null from clears to transparent instead.
void restore(const Surface& s, const Rgba* from, const Region& region) {
    for (int y = std::max(0, region.top); y < std::min(s.height, region.bottom()); ++y) {
        const Span sp = region.rows[size_t(y - region.top)];
        const int x0 = std::max(0, sp.x0), x1 = std::min(s.width, sp.x1);
        if (x0 >= x1) continue;
        Rgba* to = s.span(x0, y, x1 - x0);
        if (from)
            copy_pixels(to, from + y * s.stride + x0, x1 - x0);
        else
            clear_pixels(to, x1 - x0);
    }
}

// Blends src into the rectangle at x, y of size w by h, within the clip if there is one. Equal
// sizes take the direct path; others are resampled from four neighbouring source pixels.
void draw_canvas(const Surface& s, const Canvas& src, int x, int y, int w, int h, const Region* clip) {
    if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) return;
    const int X0 = std::max(0, x), X1 = std::min(s.width, x + w);
    const int Y0 = std::max(0, clip ? std::max(clip->top, y) : y),
              Y1 = std::min(s.height, clip ? std::min(clip->bottom(), y + h) : y + h);
    // The columns of row Y to draw: the rectangle's, within the clip.
    const auto columns = [&](int Y) {
        if (!clip) return Span{X0, X1};
        const Span c = clip->row(Y);
        return Span{std::max(X0, c.x0), std::min(X1, c.x1)};
    };
    if (w == src.width && h == src.height) {
        for (int Y = Y0; Y < Y1; ++Y) {
            const Span c = columns(Y);
            if (c.empty()) continue;
            const Rgba* from = src.span(c.x0 - x, Y - y, c.x1 - c.x0);
            Rgba* to = s.span(c.x0, Y, c.x1 - c.x0);
            for (int i = 0; i < c.x1 - c.x0; ++i) {
                const Rgba& p = from[i];
                if (p.a == 255)
                    to[i] = p;
                else if (p.a) {
                    // Colours are scaled by alpha before over, while alpha itself stays in 0 to
                    // 255: red 200 at alpha 128 goes in as about 100.4.
                    const float k = p.a / 255.0f;
                    over(to[i], p.r * k, p.g * k, p.b * k, p.a);
                }
            }
        }
        return;
    }
    const double kx = double(src.width) / w, ky = double(src.height) / h;
    for (int Y = Y0; Y < Y1; ++Y) {
        const Span c = columns(Y);
        if (c.empty()) continue;
        // Maps pixel centre to pixel centre. Drawing 100 rows into 50 gives ky = 2, so the first
        // row lands at 0.5 * 2 - 0.5 = 0.5, halfway between source rows 0 and 1.
        const double sy = (Y - y + 0.5) * ky - 0.5;
        const int j0 = int(std::floor(sy));
        const float fy = float(sy - j0);
        // The two source rows, clamped to the picture; taps are clamped along them.
        const Rgba* rows[2] = {src.span(0, std::clamp(j0, 0, src.height - 1), src.width),
                               src.span(0, std::clamp(j0 + 1, 0, src.height - 1), src.width)};
        Rgba* to = s.span(c.x0, Y, c.x1 - c.x0);
        for (int X = c.x0; X < c.x1; ++X) {
            const double sx = (X - x + 0.5) * kx - 0.5;
            // floor matters left of the first centre: at twice the size the first sx is -0.25,
            // giving i0 = -1 and fx = 0.75. Truncation would give 0 and a negative weight.
            const int i0 = int(std::floor(sx));
            const float fx = float(sx - i0);
            float r = 0, g = 0, b = 0, a = 0;
            const auto tap = [&](int i, int j, float weight) {
                const Rgba& p = rows[j][std::clamp(i, 0, src.width - 1)];
                // Weighting colour by alpha keeps the colour of transparent neighbours from
                // bleeding into edges.
                const float k = weight * p.a / 255.0f;
                r += p.r * k, g += p.g * k, b += p.b * k, a += p.a * weight;
            };
            tap(i0, 0, (1 - fx) * (1 - fy));
            tap(i0 + 1, 0, fx * (1 - fy));
            tap(i0, 1, (1 - fx) * fy);
            tap(i0 + 1, 1, fx * fy);
            over(to[X - c.x0], r, g, b, a);
        }
    }
}

// Tells which pixels of a w by h target change when the region changed of src does, with src drawn
// at x, y in size cw by ch. The region comes back without rows when nothing visible is affected.
Region canvas_footprint(const Canvas& src, const Region& changed, int x, int y, int cw, int ch, int w, int h) {
    Region out;
    const int X0 = std::max(0, x), X1 = std::min(w, x + cw), Y0 = std::max(0, y), Y1 = std::min(h, y + ch);
    if (changed.rows.empty() || X0 >= X1 || Y0 >= Y1 || src.width <= 0 || src.height <= 0) return out;
    if (cw == src.width && ch == src.height) {
        for (int Y = std::max(Y0, changed.top + y); Y < std::min(Y1, changed.bottom() + y); ++Y) {
            const Span c = changed.row(Y - y);
            const Span s{std::max(X0, c.x0 + x), std::min(X1, c.x1 + x)};
            if (s.empty()) continue;
            if (out.rows.empty()) out.top = Y;
            // Growing to the current row fills skipped rows with empty spans: hits at 12 and 15
            // give top 12 and four rows, the middle two empty.
            out.rows.resize(size_t(Y - out.top + 1));
            out.rows.back() = s;
        }
        return out;
    }
    // Resampled: a pixel takes the source pixels of its two taps in each
    // direction (clamped to the source), found with draw_canvas's own
    // arithmetic. Both taps rise with the pixel, so the pixels of a row that
    // take a changed span form one span.
    const double kx = double(src.width) / cw, ky = double(src.height) / ch;
    const auto taps = [](int P, int origin, double k, int n) {
        const int i0 = int(std::floor((P - origin + 0.5) * k - 0.5));
        return std::pair<int, int>{std::clamp(i0, 0, n - 1), std::clamp(i0 + 1, 0, n - 1)};
    };
    // The column taps do not depend on the row, so they are worked out once and reused below.
    std::vector<std::pair<int, int>> column_taps;
    for (int X = X0; X < X1; ++X) column_taps.push_back(taps(X, x, kx, src.width));
    for (int Y = Y0; Y < Y1; ++Y) {
        const auto [ja, jb] = taps(Y, y, ky, src.height);
        // A target row mixes two source rows, so a change in either one counts; their spans are
        // merged into one.
        Span c = changed.row(ja);
        if (const Span d = changed.row(jb); !d.empty())
            c = c.empty() ? d : Span{std::min(c.x0, d.x0), std::max(c.x1, d.x1)};
        if (c.empty()) continue;
        // Starts inside out, so it stays empty unless a column hits; the first hit then sets the
        // left end.
        Span s{X1, X0};
        for (int X = X0; X < X1; ++X) {
            const auto [ia, ib] = column_taps[size_t(X - X0)];
            // ia and ib are both inclusive while c.x1 is exclusive, hence >= on one side and < on
            // the other.
            if (ib >= c.x0 && ia < c.x1) s = {std::min(s.x0, X), X + 1};
        }
        if (s.empty()) continue;
        if (out.rows.empty()) out.top = Y;
        out.rows.resize(size_t(Y - out.top + 1));
        out.rows.back() = s;
    }
    return out;
}

// Repeats pixels without blending: with factor 3, output columns 0 to 2 all come from source
// column 0. A factor of 1 or less returns a plain copy.
Canvas enlarge(const Canvas& c, int factor) {
    if (factor <= 1) return c;
    Canvas out(c.width * factor, c.height * factor);
    for (int y = 0; y < out.height; ++y) {
        const Rgba* from = c.span(0, y / factor, c.width);
        Rgba* to = out.span(0, y, out.width);
        for (int x = 0; x < out.width; ++x) to[x] = from[x / factor];
    }
    return out;
}

}  // namespace gb
