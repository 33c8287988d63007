#include "fault_box.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "font.h"

namespace gb {
namespace {

constexpr Rgba red{200, 24, 24, 255}, white{255, 255, 255, 255}, amber{240, 170, 30, 255}, ink{40, 40, 40, 255};

// The canvas, painted only inside the box and the canvas both.
struct Clipped {
    Canvas& c;
    int x0, y0, x1, y1;

    // Paints (x, y, w, h).
    void fill(int x, int y, int w, int h, Rgba colour) const {
        const int ax = std::max(x, x0), ay = std::max(y, y0), bx = std::min(x + w, x1), by = std::min(y + h, y1);
        for (int yy = ay; yy < by; ++yy)
            for (int xx = ax; xx < bx; ++xx) c.at(xx, yy) = colour;
    }

    // A line `thickness` pixels wide from (ax, ay) to (bx, by).
    void line(int ax, int ay, int bx, int by, int thickness, Rgba colour) const {
        const int steps = std::max(std::abs(bx - ax), std::abs(by - ay));
        for (int i = 0; i <= steps; ++i) {
            const int x = steps ? ax + (bx - ax) * i / steps : ax, y = steps ? ay + (by - ay) * i / steps : ay;
            fill(x - thickness / 2, y - thickness / 2, thickness, thickness, colour);
        }
    }
};

// Lines of text on a white plate in the middle of the box, each as large as
// the longest fits (up to four times the font), cut short when the box is
// too narrow for it; with `whole`, a line that does not fit whole is left
// out, and so is the plate when none does.
void plate(const Clipped& c, int x, int y, int w, int h, int t, std::vector<std::string> lines, Rgba colour,
           bool whole = false) {
    const int room = w - 4 * t - 4;
    if (whole) std::erase_if(lines, [&](const std::string& l) { return int(l.size()) * 6 - 1 > room; });
    if (lines.empty()) return;
    size_t longest = 1;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const int rows = int(lines.size());
    if (room < 6 || h < 11 * rows) return;
    const int scale = std::clamp(std::min(room / (6 * int(longest)), h / (24 * rows)), 1, 4);
    const size_t fits = size_t(room / (6 * scale));
    int widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, int(std::min(l.size(), fits)) * 6 * scale - scale);
    if (widest <= 0) return;
    const int line_h = 9 * scale, th = rows * line_h - 2 * scale;
    const int tx = x + (w - widest) / 2, ty = y + (h - th) / 2;
    c.fill(tx - 2 * scale, ty - 2 * scale, widest + 4 * scale, th + 4 * scale, white);
    for (int n = 0; n < rows; ++n) {
        std::string text = lines[size_t(n)].substr(0, fits);
        for (char& ch : text) ch = ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;  // in capitals
        const int lx = x + (w - text_width(text, scale)) / 2, ly = ty + n * line_h;
        text_pixels(text, scale, [&](int px, int py) { c.fill(lx + px, ly + py, scale, scale, colour); });
    }
}

Clipped clipped(Canvas& canvas, int x, int y, int w, int h) {
    return {canvas, std::max(x, 0), std::max(y, 0), int(std::min<int64_t>(int64_t(x) + w, canvas.width)),
            int(std::min<int64_t>(int64_t(y) + h, canvas.height))};
}

// A frame `t` pixels wide round (x, y, w, h).
void frame(const Clipped& c, int x, int y, int w, int h, int t, Rgba colour) {
    c.fill(x, y, w, t, colour);
    c.fill(x, y + h - t, w, t, colour);
    c.fill(x, y, t, h, colour);
    c.fill(x + w - t, y, t, h, colour);
}

}  // namespace

void draw_fault_box(Canvas& canvas, int x, int y, int w, int h, const std::string& name) {
    if (w <= 0 || h <= 0) return;
    const Clipped c = clipped(canvas, x, y, w, h);
    const int t = std::clamp(std::min(w, h) / 60, 1, 4);  // stroke width
    frame(c, x, y, w, h, t, red);
    c.line(x, y, x + w - 1, y + h - 1, t, red);
    c.line(x + w - 1, y, x, y + h - 1, t, red);
    plate(c, x, y, w, h, t, {name}, red);
}

void draw_placeholder_box(Canvas& canvas, int x, int y, int w, int h, const std::string& label,
                          const std::string& note) {
    if (w <= 0 || h <= 0) return;
    const Clipped c = clipped(canvas, x, y, w, h);
    const int t = std::clamp(std::min(w, h) / 60, 1, 4) + 1, dash = 4 * t;
    // A frame of amber dashes on dark ones, every dash as long on each side.
    for (int along = 0; along < std::max(w, h); along += dash) {
        const Rgba colour = (along / dash) % 2 ? ink : amber;
        c.fill(x + along, y, std::min(dash, w - along), t, colour);
        c.fill(x + along, y + h - t, std::min(dash, w - along), t, colour);
        c.fill(x, y + along, t, std::min(dash, h - along), colour);
        c.fill(x + w - t, y + along, t, std::min(dash, h - along), colour);
    }
    plate(c, x, y, w, h, t, {label, note}, ink, true);
}

void draw_busy_box(Canvas& canvas, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const Clipped c = clipped(canvas, x, y, w, h);
    const int t = std::clamp(std::min(w, h) / 60, 1, 4);
    frame(c, x, y, w, h, t, amber);
    plate(c, x, y, w, h, t, {"busy"}, ink);
}

}  // namespace gb
