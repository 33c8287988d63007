/*
 * Draws Cairo surfaces from RGB pictures and arranges them on a captioned PNG sheet. The same
 * layout routine runs twice: first without a context to find the height, then with one to draw on
 * a surface of that height. Any change to spacing therefore belongs in code that both runs pass
 * through. Keyed painting with rotation is a separate entry point that the sheet's own layout does
 * not use.
 */
#include "sheet.h"

#include <algorithm>
#include <numbers>
#include <stdexcept>

namespace artgen {

Picture::Picture(const Image& image, bool keyed)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height)) {
    // Cairo requires a flush before its pixel memory is touched directly, and the mark_dirty below
    // afterwards.
    cairo_surface_flush(surface_);
    uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb c = image.at(x, y);
            // ARGB32 holds premultiplied colour in native byte order, so a clear pixel is all zero
            // and an opaque one needs no scaling.
            const uint32_t v = keyed && c.black() ? 0u : 0xFF000000u | c.packed();
            // Rows are found by stride, which may be larger than four bytes times the width.
            std::copy_n(reinterpret_cast<const uint8_t*>(&v), 4, data + size_t(y) * stride + size_t(x) * 4);
        }
    cairo_surface_mark_dirty(surface_);
}

Picture::~Picture() { cairo_surface_destroy(surface_); }

void paint_keyed(cairo_t* cr, const Image& image, double x, double y, double pivot_x, double pivot_y, double degrees) {
    const Picture picture(image, true);
    cairo_save(cr);
    // The transforms reach the image in reverse order: the pivot's centre goes to the origin, the
    // picture turns, and the origin goes to the target pixel. At 90 degrees the turn is zero; at 0
    // a needle drawn pointing right points up.
    cairo_translate(cr, x + 0.5, y + 0.5);  // pixel centres turn about pixel centres
    cairo_rotate(cr, (degrees - 90) * std::numbers::pi / 180);
    cairo_translate(cr, -pivot_x - 0.5, -pivot_y - 0.5);
    cairo_set_source_surface(cr, picture.surface(), 0, 0);
    // Nearest sampling keeps clear and opaque pixels from blending.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

namespace {

constexpr int sheet_width = 2000, margin = 24, gap = 16;
constexpr int title_size = 22, caption_size = 13;
constexpr Rgb sheet_ground{118, 120, 124}, frame{236, 214, 96}, ink{16, 16, 20};

// The widest picture enlarged three times takes 400 + 16 + 1200 = 1616 pixels, within the 1952
// between the margins.
int zoom_for(const Image& image) { return image.width <= 110 ? 4 : image.width <= 400 ? 3 : 1; }

// Width and height of one picture's block: caption above, real size, then enlarged.
struct Block {
    int width, height;
};
// The height must match the caption offset used when drawing in `lay_out`. The minimum width of
// 200 leaves room for captions under small pictures' names.
Block block_of(const SheetImage& s) {
    const int z = zoom_for(s.image);
    const int w = z > 1 ? s.image.width + gap + s.image.width * z : s.image.width;
    const int h = caption_size + 8 + s.image.height * z;
    return {std::max(w, 200), h};
}

void paint_at(cairo_t* cr, const Image& image, int x, int y, int zoom) {
    const Picture picture(image, false);
    cairo_save(cr);
    // The frame is stroked before scaling, so its line is equally thin at each zoom.
    cairo_rectangle(cr, x - 1, y - 1, image.width * zoom + 2,
                    image.height * zoom + 2);  // a frame shows the bitmap's edge
    set_colour(cr, frame);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, zoom, zoom);
    cairo_set_source_surface(cr, picture.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Lays the sheet out; draws it when `cr` is given. Returns the height used.
int lay_out(cairo_t* cr, const Font& font, const std::vector<SheetSection>& sections, const SheetImage& preview) {
    int y = margin;
    auto section = [&](const std::string& title, const std::vector<const SheetImage*>& images) {
        if (cr) draw_caption(cr, font, title, margin, y + title_size, title_size, ink);
        y += title_size + 12;
        int x = margin, row = 0;
        for (const SheetImage* s : images) {
            const Block b = block_of(*s);
            // The test on x keeps a picture too wide for the row from wrapping when it is already
            // first.
            if (x > margin && x + b.width > sheet_width - margin) x = margin, y += row + gap, row = 0;
            if (cr) {
                draw_caption(cr, font, s->caption, x, y + caption_size, caption_size, ink);
                const int z = zoom_for(s->image);
                paint_at(cr, s->image, x, y + caption_size + 8, 1);
                if (z > 1) paint_at(cr, s->image, x + s->image.width + gap, y + caption_size + 8, z);
            }
            x += b.width + 2 * gap;
            row = std::max(row, b.height);
        }
        y += row + 2 * gap;
    };
    section("Panel preview: every gauge drawn over the panel as the host draws it", {&preview});
    for (const SheetSection& s : sections) {
        std::vector<const SheetImage*> images;
        for (const SheetImage& i : s.images) images.push_back(&i);
        section(s.title, images);
    }
    return y;
}

}  // namespace

void write_sheet(const std::filesystem::path& path, const Font& font, const std::vector<SheetSection>& sections,
                 const SheetImage& preview) {
    // Both runs must get the same arguments, or the height would not fit the drawing.
    const int height = lay_out(nullptr, font, sections, preview);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheet_width, height);
    cairo_t* cr = cairo_create(surface);
    set_colour(cr, sheet_ground);
    cairo_paint(cr);
    lay_out(cr, font, sections, preview);
    cairo_destroy(cr);
    // A bare file name has no parent directory to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    // Thrown only after the surface is released, so a failed write does not leak it.
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace artgen
