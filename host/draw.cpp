#include "draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace gb {
namespace {

uint8_t to_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// Source over destination: the source premultiplied (0..255 per channel),
// the destination straight.
void over(Rgba& d, float r, float g, float b, float a) {
    if (a <= 0.0f) return;
    if (a >= 254.5f) {
        d = {to_byte(r), to_byte(g), to_byte(b), 255};
        return;
    }
    const float keep = 1.0f - a / 255.0f;
    if (d.a == 255) {
        d = {to_byte(r + d.r * keep), to_byte(g + d.g * keep), to_byte(b + d.b * keep), 255};
        return;
    }
    const float dk = d.a / 255.0f * keep;
    const float out_a = a + d.a * keep;
    if (out_a <= 0.0f) return;
    const float unpremultiply = 255.0f / out_a;
    d = {to_byte((r + d.r * dk) * unpremultiply), to_byte((g + d.g * dk) * unpremultiply),
         to_byte((b + d.b * dk) * unpremultiply), to_byte(out_a)};
}

// Where a + k * t lies strictly between lo and hi, for real t: [t0, t1].
// Empty when t0 > t1.
void solve(double a, double k, double lo, double hi, double& t0, double& t1) {
    if (std::abs(k) < 1e-12) {
        if (a > lo && a < hi) return;  // every t
        t0 = 1, t1 = 0;
        return;
    }
    double u = (lo - a) / k, v = (hi - a) / k;
    if (u > v) std::swap(u, v);
    t0 = std::max(t0, u);
    t1 = std::min(t1, v);
}

}  // namespace

Image prepare(const Dib& dib, bool transparent_black) {
    Image img;
    img.width = dib.width;
    img.height = dib.height;
    img.pixels.resize(size_t(dib.width) * size_t(dib.height));
    for (int y = 0; y < dib.height; ++y) {
        int run_start = -1;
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
                run_start = -1;
            }
        }
    }
    return img;
}

Surface surface_of(Canvas& c) { return {c.pixels.data(), c.width, c.height, c.width}; }

void draw_image(const Surface& s, const Image& img, int x, int y) {
    for (const Image::Run& r : img.runs) {
        const int ty = y + r.y;
        if (ty < 0 || ty >= s.height) continue;
        const int x0 = std::max(x + r.x0, 0), x1 = std::min(x + r.x1, s.width);
        if (x0 >= x1) continue;
        std::memcpy(s.span(x0, ty, x1 - x0), img.span(x0 - x, r.y, x1 - x0), size_t(x1 - x0) * sizeof(Rgba));
    }
}

void draw_rotated(const Surface& s, const Image& img, PixelPoint pivot, PixelPoint at, double direction) {
    if (img.width <= 0 || img.height <= 0) return;
    // Turn of the image from its own frame (pointing right) onto the surface,
    // clockwise on screen (y down).
    const double phi = (direction - 90.0) * std::numbers::pi / 180.0;
    const double c = std::cos(phi), sn = std::sin(phi);
    const double w = img.width, h = img.height;

    // Rows touched: the turned corners of the image grown by one pixel.
    double y_min = 1e300, y_max = -1e300;
    for (double u : {-1.0 - pivot.x, w - pivot.x})
        for (double v : {-1.0 - pivot.y, h - pivot.y}) {
            const double dy = u * sn + v * c;
            y_min = std::min(y_min, dy);
            y_max = std::max(y_max, dy);
        }
    const int row0 = std::max(0, int(std::floor(at.y + y_min))), row1 = std::min(s.height - 1, int(std::ceil(at.y + y_max)));

    for (int Y = row0; Y <= row1; ++Y) {
        const double dy = Y - at.y;
        // Source position of surface pixel X: su = A + c*dx, sv = B - sn*dx, dx = X - at.x.
        const double A = pivot.x + dy * sn, B = pivot.y + dy * c;
        double t0 = -1e300, t1 = 1e300;
        solve(A, c, -1.0, w, t0, t1);
        solve(B, -sn, -1.0, h, t0, t1);
        if (t0 > t1) continue;
        const int X0 = std::max(0, int(std::ceil(at.x + t0))), X1 = std::min(s.width - 1, int(std::floor(at.x + t1)));
        if (X0 > X1) continue;
        Rgba* row = s.span(X0, Y, X1 - X0 + 1);
        for (int X = X0; X <= X1; ++X) {
            const double dx = X - at.x;
            const double su = A + c * dx, sv = B - sn * dx;
            const int i0 = int(std::floor(su)), j0 = int(std::floor(sv));
            const float fx = float(su - i0), fy = float(sv - j0);
            float r = 0, g = 0, b = 0, a = 0;
            const auto tap = [&](int i, int j, float weight) {
                if (i < 0 || j < 0 || i >= img.width || j >= img.height || weight <= 0.0f) return;  // the bounds check
                const Rgba& p = img.pixels[size_t(j) * img.width + i];
                r += p.r * weight, g += p.g * weight, b += p.b * weight, a += p.a * weight;
            };
            tap(i0, j0, (1 - fx) * (1 - fy));
            tap(i0 + 1, j0, fx * (1 - fy));
            tap(i0, j0 + 1, (1 - fx) * fy);
            tap(i0 + 1, j0 + 1, fx * fy);
            over(row[X - X0], r, g, b, a);
        }
    }
}

void draw_canvas(const Surface& s, const Canvas& src, int x, int y, int w, int h) {
    if (src.width <= 0 || src.height <= 0 || w <= 0 || h <= 0) return;
    const int X0 = std::max(0, x), X1 = std::min(s.width, x + w);
    const int Y0 = std::max(0, y), Y1 = std::min(s.height, y + h);
    if (X0 >= X1 || Y0 >= Y1) return;
    if (w == src.width && h == src.height) {
        for (int Y = Y0; Y < Y1; ++Y) {
            const Rgba* from = src.span(X0 - x, Y - y, X1 - X0);
            Rgba* to = s.span(X0, Y, X1 - X0);
            for (int i = 0; i < X1 - X0; ++i) {
                const Rgba& p = from[i];
                if (p.a == 255) to[i] = p;
                else if (p.a) {
                    const float k = p.a / 255.0f;
                    over(to[i], p.r * k, p.g * k, p.b * k, p.a);
                }
            }
        }
        return;
    }
    const double kx = double(src.width) / w, ky = double(src.height) / h;
    for (int Y = Y0; Y < Y1; ++Y) {
        const double sy = (Y - y + 0.5) * ky - 0.5;
        const int j0 = int(std::floor(sy));
        const float fy = float(sy - j0);
        // The two source rows, clamped to the picture; taps are clamped along them.
        const Rgba* rows[2] = {src.span(0, std::clamp(j0, 0, src.height - 1), src.width),
                               src.span(0, std::clamp(j0 + 1, 0, src.height - 1), src.width)};
        Rgba* to = s.span(X0, Y, X1 - X0);
        for (int X = X0; X < X1; ++X) {
            const double sx = (X - x + 0.5) * kx - 0.5;
            const int i0 = int(std::floor(sx));
            const float fx = float(sx - i0);
            float r = 0, g = 0, b = 0, a = 0;
            const auto tap = [&](int i, int j, float weight) {
                const Rgba& p = rows[j][std::clamp(i, 0, src.width - 1)];
                const float k = weight * p.a / 255.0f;
                r += p.r * k, g += p.g * k, b += p.b * k, a += p.a * weight;
            };
            tap(i0, 0, (1 - fx) * (1 - fy));
            tap(i0 + 1, 0, fx * (1 - fy));
            tap(i0, 1, (1 - fx) * fy);
            tap(i0 + 1, 1, fx * fy);
            over(to[X - X0], r, g, b, a);
        }
    }
}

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
