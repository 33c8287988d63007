// The contact sheet: every picture at its real size and enlarged, with
// captions, plus a preview of the panel with its gauges drawn the way the
// host draws them (pure black not drawn, needles turned about their pivots).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "canvas.h"
#include "text.h"

namespace artgen {

struct SheetImage {
    std::string caption;
    Image image;
};

struct SheetSection {
    std::string title;
    std::vector<SheetImage> images;
};

// A picture on a Cairo surface, ready to paint; pure black clear when `keyed`.
class Picture {
public:
    Picture(const Image& image, bool keyed);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

// Paints `image` with its pure black clear, its pixel `pivot` on (x, y) of the
// target (both pixel coordinates), turned from pointing right to `degrees`
// clockwise from straight up. A plain image is a pivot of (0, 0) and 90 degrees.
void paint_keyed(cairo_t* cr, const Image& image, double x, double y, double pivot_x = 0, double pivot_y = 0,
                 double degrees = 90);

void write_sheet(const std::filesystem::path& path, const Font& font, const std::vector<SheetSection>& sections,
                 const SheetImage& preview);

}  // namespace artgen
