// The picture of one installed gauge, kept between draws and redrawn only
// where an element's drawing changed.
//
// The canvas holds the elements as last drawn; the base what lies under the
// first element that can change: the leading static images, drawn once. A
// draw restores from the base and redraws only where an element's drawing
// changed, so that every pixel goes through the same steps, on the same
// values, as in a whole draw (afresh() is that whole draw, for comparing).
#pragma once
#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "blend.h"
#include "canvas.h"
#include "draw.h"
#include "host_element.h"
#include "turn.h"

namespace gb {

// Where a slider's fractional offset lands: on whole pixels, halves rounding
// down the screen.
inline int whole_pixels(double v) { return floor_int(std::clamp(v, -1e6, 1e6) + 0.5); }

// What the host's drawing did, counted since the host was made: for telling
// how much a frame redraws.
struct DrawCounts {
    long long gauge_draws = 0;    // draws of a gauge picture
    long long whole_draws = 0;    // of which drew the whole picture afresh
    long long restored = 0;       // gauge pixels put back from the layers beneath
    long long needle_pixels = 0;  // pixels of turned needles painted
    long long panel_pixels = 0;   // panel pixels composed again
};

// What an element draws, as far as its pixels depend on it: the same
// values draw the same pixels.
struct Drawn {
    ElementKind kind{};
    const Image* image = nullptr;  // none: nothing drawn
    int left = 0, top = 0;         // images: where the top-left pixel goes
    double direction = 0;          // needle: degrees clockwise from up
    PixelPoint pivot{}, at{};      // needle
    bool operator==(const Drawn& o) const {
        return kind == o.kind && image == o.image && left == o.left && top == o.top && direction == o.direction &&
               pivot.x == o.pivot.x && pivot.y == o.pivot.y && at.x == o.at.x && at.y == o.at.y;
    }
};

// What an element draws and where: the pixels it covers.
struct Drawing {
    Drawn drawn;
    Turn place;  // where it lies: the pixels it covers, and for a needle its turn
    const Region& footprint() const { return place.footprint; }
};

class GaugePicture {
public:
    const Canvas& canvas() const { return canvas_; }
    // Canvas pixels changed since the panel last took them; the panel clears it.
    Region changed;

    // The gauge's elements were installed: a clear canvas of its size, all
    // of it changed, nothing kept.
    void start(int width, int height);
    // The elements are gone (killed): the next draw starts afresh.
    void forget() { kept_ = false; }
    // The gauge faulted: the canvas is let go too.
    void release();

    // Draws the elements as they stand, only where their drawing changed
    // since the last draw (everything, the first time).
    void draw(const std::vector<HostElement>& elements, DrawCounts& counts);
    // What the kept picture must equal: the elements drawn afresh from
    // nothing, as the last draw left them.
    Canvas afresh(const std::vector<HostElement>& elements) const;

    size_t memory() const;  // bytes held

private:
    // An element as it was last drawn.
    struct Last {
        Drawing drawing;
        double direction = std::numeric_limits<double>::quiet_NaN();  // needle: its unwrapped direction then
    };
    void draw_whole(const std::vector<HostElement>& elements, DrawCounts& counts);

    Canvas canvas_;
    bool kept_ = false;           // canvas and elements agree
    std::vector<Last> last_;      // per element
    size_t base_count_ = 0;       // leading static images, in the base
    const Rgba* base_ = nullptr;  // canvas-sized pixels, or null for clear
    Canvas base_canvas_;          // the base, when it is more than the background image
    Region repair_;               // room for the pixels a draw repairs
};

}  // namespace gb
