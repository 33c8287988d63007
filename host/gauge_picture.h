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
#include <memory>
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
    long long shared = 0;         // of which took a picture another placement showed
    long long redrawn = 0;        // elements drawn again where their drawing changed
    long long restored = 0;       // gauge pixels put back from the layers beneath
    long long needle_pixels = 0;  // pixels of turned needles painted
    long long panel_pixels = 0;   // panel pixels composed again

    // With `timed`, the time the gauge pictures' draws took in each step,
    // in ticks of the processor's time-stamp counter: putting pixels back,
    // working out where elements lie (and what they meet), painting turned
    // needles and painting images.
    bool timed = false;
    long long put_back_ticks = 0, geometry_ticks = 0, needle_ticks = 0, image_ticks = 0;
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

// A gauge picture as kept: the canvas, what each element drew into it, and
// the base: what lies under the first element that can change.
struct KeptPicture {
    // An element as it was last drawn.
    struct Last {
        Drawing drawing;
        double direction = std::numeric_limits<double>::quiet_NaN();  // needle: its unwrapped direction then
    };
    Canvas canvas;
    std::vector<Last> last;      // per element
    size_t base_count = 0;       // leading static images, in the base
    const Rgba* base = nullptr;  // canvas-sized pixels, or null for clear
    Canvas base_canvas;          // the base, when it is more than the background image
    size_t key = 0;              // what_drawn_key of `last`
    int users = 0;               // placements that show it

    size_t memory() const;  // bytes held
};

// The pictures of one module's placements. Placements that show the same
// (each element drawing the same, Drawn for Drawn) share one picture: it is
// drawn once, and a placement that comes to show what another already
// shows takes that one instead of drawing. A picture that more than one
// placement shows is never drawn into; one that none shows any more is
// kept as the spare, which the next placement that needs a picture of its
// own redraws where it differs.
class PicturePool {
public:
    PicturePool() = default;
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

private:
    friend class GaugePicture;
    std::vector<std::unique_ptr<KeptPicture>> pictures_;  // shown, and at most one spare
    int placements_ = 0;  // started on the pool: sharing is looked for only with two or more
    Canvas blank_;        // shown by a placement not drawn yet
    Region repair_;       // room for the pixels a draw repairs
};

class GaugePicture {
public:
    GaugePicture() = default;
    GaugePicture(const GaugePicture&) = delete;
    GaugePicture& operator=(const GaugePicture&) = delete;
    ~GaugePicture();

    const Canvas& canvas() const;
    // Canvas pixels changed since the panel last took them; the panel clears it.
    Region changed;

    // The gauge's elements were installed: a clear canvas of its size, all
    // of it changed, nothing kept; its pictures from `pool`, its module's.
    void start(int width, int height, PicturePool& pool);
    // The elements are gone (killed): the next draw starts afresh.
    void forget() { drawn_ = false; }
    // The gauge faulted: the canvas is let go too.
    void release();

    // Draws the elements as they stand, only where their drawing changed
    // since the last draw (everything, the first time).
    void draw(const std::vector<HostElement>& elements, DrawCounts& counts);
    // What the kept picture must equal: the elements drawn afresh from
    // nothing, as the last draw left them.
    Canvas afresh(const std::vector<HostElement>& elements) const;

    // Bytes held: the placement's own, and its share of the picture it shows
    // (and of its pool's spare).
    size_t memory() const;

private:
    void show(KeptPicture* k);  // the picture shown from now on (null: none)

    PicturePool* pool_ = nullptr;
    KeptPicture* kept_ = nullptr;  // shown, if drawn since the elements were installed
    bool drawn_ = false;           // kept_ and the elements agree
    int width_ = 0, height_ = 0;
    std::vector<Drawn> now_;  // room for what the elements draw now
};

}  // namespace gb
