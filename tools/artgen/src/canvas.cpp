/*
 * Takes finished RGB images from a Cairo surface and textures it by writing its pixels directly.
 * Shapes are drawn through the context; opaque and keyed then compose the surface's pixels over a
 * given colour. Pixel memory is shared with Cairo, so direct access needs a flush before it and,
 * after writing, a mark_dirty. put does neither itself: its callers here do both once around their
 * loops.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace artgen {

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked for.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot create a drawing surface");
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

namespace {

// Colours are already scaled by alpha: white at half coverage reads as about 128 in all four
// fields.
struct Premultiplied {
    double a, r, g, b;
};  // 0..255 each

// ARGB32 is a 32-bit word in native byte order, so the shifts hold on any machine. Rows are
// stepped by Cairo's stride, which may exceed width * 4. Bounds are not checked.
Premultiplied read(cairo_surface_t* s, int x, int y) {
    const uint8_t* row = cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s);
    uint32_t v;
    std::copy_n(row + size_t(x) * 4, 4, reinterpret_cast<uint8_t*>(&v));
    return {double(v >> 24), double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)};
}

uint8_t level(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Image Canvas::opaque(Rgb under) const {
    cairo_surface_flush(surface_);
    Image out(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const Premultiplied p = read(surface_, x, y);
            // Only the ground is scaled, as the colour already carries its alpha: white at alpha
            // 128 over a level of 100 gives 128 + 0.498 * 100, rounded to 178.
            const double rest = 1.0 - p.a / 255.0;
            Rgb c{level(p.r + rest * under.r), level(p.g + rest * under.g), level(p.b + rest * under.b)};
            if (c.black()) c = {1, 1, 1};
            out.at(x, y) = c;
        }
    return out;
}

Image Canvas::keyed(double threshold, Rgb edge) const {
    cairo_surface_flush(surface_);
    Image out(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const Premultiplied p = read(surface_, x, y);
            // With a threshold of 0.5, alpha 127 (0.498) is dropped and 128 (0.502) is kept.
            if (p.a / 255.0 < threshold) continue;  // stays black: transparent
            const double rest = 1.0 - p.a / 255.0;
            Rgb c{level(p.r + rest * edge.r), level(p.g + rest * edge.g), level(p.b + rest * edge.b)};
            if (c.black()) c = {1, 1, 1};
            out.at(x, y) = c;
        }
    return out;
}

// Pixels outside the canvas are ignored, so a pasted image may hang over an edge. At full alpha
// the premultiplied colour equals the plain one and needs no scaling.
void Canvas::put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* row = cairo_image_surface_get_data(surface_) + size_t(y) * cairo_image_surface_get_stride(surface_);
    const uint32_t v = 0xFF000000u | c.packed();
    std::copy_n(reinterpret_cast<const uint8_t*>(&v), 4, row + size_t(x) * 4);
}

void Canvas::paste(const Image& image, int x0, int y0) {
    cairo_surface_flush(surface_);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) put(x0 + x, y0 + y, image.at(x, y));
    cairo_surface_mark_dirty(surface_);
}

void set_colour(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void add_stop(cairo_pattern_t* p, double offset, Rgb c, double alpha) {
    cairo_pattern_add_color_stop_rgba(p, offset, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void fill_gradient(cairo_t* cr, double x0, double y0, Rgb a, double x1, double y1, Rgb b) {
    cairo_pattern_t* g = cairo_pattern_create_linear(x0, y0, x1, y1);
    add_stop(g, 0, a);
    add_stop(g, 1, b);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    // The context holds its own reference, so the gradient stays its source after this.
    cairo_pattern_destroy(g);
}

double noise(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // Dividing by 2 to the 32nd keeps the result below 1, which fill_mottle relies on.
    return h / 4294967296.0;
}

void add_grain(Canvas& canvas, Rect r, int amplitude, uint32_t seed) {
    cairo_surface_flush(canvas.surface());
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
            // Unlike put, read needs r to lie within the canvas.
            const Premultiplied p = read(canvas.surface(), x, y);
            // The altered seed gives a second draw at the same pixel. Draws of 0.9 and 0.7 make t
            // 0.6, which at amplitude 6 shifts the pixel by 4 levels.
            const double t = noise(x, y, seed) + noise(x, y, seed ^ 0x9E3779B9u) - 1.0;  // triangular, -1..1
            const double d = std::round(t * amplitude);
            // The floor of 1 applies to each channel, so even a channel that was 0 ends at 1 or
            // more.
            auto ch = [d](double v) { return uint8_t(std::clamp(v + d, 1.0, 255.0)); };
            canvas.put(x, y, {ch(p.r), ch(p.g), ch(p.b)});
        }
    cairo_surface_mark_dirty(canvas.surface());
}

void fill_noise(Canvas& canvas, Rect r, Rgb base, int amplitude, uint32_t seed) {
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    // Bounds are inclusive, hence the + 1: columns 0 to 9 are 10 wide.
    cairo_rectangle(cr, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    set_colour(cr, base);
    cairo_fill(cr);
    cairo_restore(cr);
    add_grain(canvas, r, amplitude, seed);
}

void fill_mottle(Canvas& canvas, Rect r, const std::vector<MottleColour>& colours, uint32_t seed) {
    int total = 0;
    for (const auto& c : colours) total += c.weight;
    cairo_surface_flush(canvas.surface());
    for (int y = r.y0; y <= r.y1; ++y)
        for (int x = r.x0; x <= r.x1; ++x) {
            // pick runs from 0 to total - 1, and the loop takes off weights until it falls inside
            // one. With weights 3 and 1, noise 0.8 gives pick 3, which passes the first and lands
            // on the second. The weights must add up to more than 0, since nothing else stops the
            // index.
            int pick = int(noise(x, y, seed) * total);
            size_t i = 0;
            while (pick >= colours[i].weight) pick -= colours[i++].weight;
            canvas.put(x, y, colours[i].colour);
        }
    cairo_surface_mark_dirty(canvas.surface());
}

}  // namespace artgen
