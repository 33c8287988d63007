// Pictures as the generator builds them: a Cairo canvas to draw on, and the
// finished RGB image taken from it. Pure black (0, 0, 0) is the colour the
// host does not draw, so every step that finishes an image says what becomes
// black and guarantees that nothing else does.
#pragma once
#include <cairo.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace artgen {

using std::size_t;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    auto operator<=>(const Rgb&) const = default;
    bool black() const { return r == 0 && g == 0 && b == 0; }
    uint32_t packed() const { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
};

inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb white{255, 255, 255};

// A finished picture, top-down rows.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Image() = default;
    Image(int w, int h, Rgb fill = black) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    Rgb& at(int x, int y) { return pixels[size_t(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

struct Rect {
    int x0, y0, x1, y1;
};  // inclusive pixel bounds

// A Cairo ARGB32 surface with its context; starts fully transparent.
// Pixel (x, y) of the picture is the unit square from (x, y) to (x+1, y+1)
// in Cairo's coordinates, so its centre is (x + 0.5, y + 0.5).
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }

    // Every pixel as drawn; for pictures painted opaque throughout, which
    // must show no pure black: a black pixel comes out as (1, 1, 1). A pixel
    // left partly transparent is composed over `under`.
    Image opaque(Rgb under) const;

    // For pictures on a transparent ground: a pixel covered less than
    // `threshold` (0..1) becomes black; any other keeps its colour composed
    // over `edge` (so antialiased rims shade toward `edge`, not toward black)
    // and is never pure black.
    Image keyed(double threshold, Rgb edge) const;

    // Direct pixel writes for procedural textures and pasted pictures; the
    // pixels become opaque.
    void put(int x, int y, Rgb c);
    void paste(const Image& image, int x, int y);

private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Cairo colour helpers.
void set_colour(cairo_t* cr, Rgb c, double alpha = 1.0);
void add_stop(cairo_pattern_t* p, double offset, Rgb c, double alpha = 1.0);
// Fills the current path with a linear gradient from `a` at (x0, y0) to `b` at (x1, y1).
void fill_gradient(cairo_t* cr, double x0, double y0, Rgb a, double x1, double y1, Rgb b);

// Deterministic per-pixel noise: a well-mixed hash of (x, y, seed), uniform
// in [0, 1). The same seed always gives the same texture.
double noise(int x, int y, uint32_t seed);

// Adds grain to what is drawn in `r`: triangular noise of up to +-amplitude
// levels, the same on all three channels so the texture keeps its hue. Makes
// the pixels opaque and never pure black.
void add_grain(Canvas& canvas, Rect r, int amplitude, uint32_t seed);

// Fills `r` with `base`, then adds grain.
void fill_noise(Canvas& canvas, Rect r, Rgb base, int amplitude, uint32_t seed);

// Fills `r` with a mottle of the given colours, each picked with its weight.
struct MottleColour {
    Rgb colour;
    int weight;
};
void fill_mottle(Canvas& canvas, Rect r, const std::vector<MottleColour>& colours, uint32_t seed);

}  // namespace artgen
