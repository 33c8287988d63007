#include "gauge_picture.h"

#include <algorithm>

#include "blend.h"

namespace gb {
namespace {

// What the element draws now, from its host record and the positions in
// its module record (a module may move an element between draws), given
// what it drew last and the unwrapped direction that came from. Inline:
// a draw asks it of every element, and mostly only to compare it with the
// last.
[[gnu::always_inline]] inline Drawn drawn_now(const HostElement& he, const Drawn& last, double last_direction) {
    const ElementHeader* e = he.e;
    Drawn d{.kind = e->kind, .left = e->position.x - e->offset.x, .top = e->position.y - e->offset.y};
    switch (e->kind) {
        case ElementKind::StaticImage:
            d.image = he.image;
            break;
        case ElementKind::Needle:
            // The same unwrapped direction as at the last draw folds to the same direction.
            d = {.kind = e->kind,
                 .image = he.image,
                 .direction = he.direction == last_direction ? last.direction : normalize_degrees(he.direction),
                 .pivot = e->offset,
                 .at = e->position};
            break;
        case ElementKind::Slider:
            d.image = he.image;
            d.left += whole_pixels(he.dx), d.top += whole_pixels(he.dy);
            break;
        case ElementKind::Icon:
            if (size_t(he.state) < he.states.size()) d.image = he.states[size_t(he.state)].second;
            break;
    }
    return d;
}

// What the element draws now, and where that lies on a w x h canvas (in
// `d`, whose room is reused).
void take_drawing(Drawing& d, const HostElement& he, double last_direction, int w, int h) {
    d.drawn = drawn_now(he, d.drawn, last_direction);
    const Drawn& n = d.drawn;
    if (!n.image)
        d.place.footprint.clear();
    else if (n.kind == ElementKind::Needle)
        place_turn(d.place, *n.image, n.pivot, n.at, n.direction, w, h);
    else
        image_footprint(d.place.footprint, *n.image, n.left, n.top, w, h);
}

void paint(const Surface& s, const HostElement& he, const Drawing& d, const Region* clip, DrawCounts& counts) {
    if (!d.drawn.image) return;
    if (d.drawn.kind == ElementKind::Needle) {
        if (he.turn_image) counts.needle_pixels += draw_turn(s, *he.turn_image, d.place, clip);
    } else {
        draw_image(s, *d.drawn.image, d.drawn.left, d.drawn.top, clip);
    }
}

// The start of a whole picture: a background that fills the canvas is
// copied whole, clear pixels and all, and counts as drawn (1 is returned);
// otherwise the canvas is cleared (0).
size_t start_whole(Canvas& canvas, const Drawn* background) {
    const Drawn* bg = background;
    if (bg && bg->kind == ElementKind::StaticImage && bg->image && bg->image->width == canvas.width &&
        bg->image->height == canvas.height && bg->left == 0 && bg->top == 0) {
        std::copy(bg->image->pixels.begin(), bg->image->pixels.end(), canvas.pixels.begin());
        return 1;
    }
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), Rgba{});
    return 0;
}

}  // namespace

void GaugePicture::start(int width, int height) {
    canvas_ = Canvas(width, height);
    kept_ = false;
    last_.clear();
    changed = rectangle(0, 0, width, height);
}

void GaugePicture::release() {
    canvas_ = Canvas();
    kept_ = false;
}

// The whole picture drawn afresh, and the base made from it.
void GaugePicture::draw_whole(const std::vector<HostElement>& elements, DrawCounts& counts) {
    ++counts.whole_draws;
    Canvas& canvas = canvas_;
    const Surface s = surface_of(canvas);
    last_.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        take_drawing(last_[i].drawing, elements[i], last_[i].direction, canvas.width, canvas.height),
            last_[i].direction = elements[i].direction;
    const size_t first = start_whole(canvas, last_.empty() ? nullptr : &last_[0].drawing.drawn);
    counts.restored += long(canvas.pixels.size());
    // The base: those first elements that are static images, as drawn.
    base_count_ = 0;
    while (base_count_ < last_.size() && last_[base_count_].drawing.drawn.kind == ElementKind::StaticImage)
        ++base_count_;
    for (size_t i = first; i < base_count_; ++i) paint(s, elements[i], last_[i].drawing, nullptr, counts);
    if (base_count_ == first) {
        base_canvas_ = Canvas();
        base_ = first ? last_[0].drawing.drawn.image->pixels.data() : nullptr;
    } else {
        base_canvas_ = canvas;
        base_ = base_canvas_.pixels.data();
    }
    for (size_t i = base_count_; i < elements.size(); ++i) paint(s, elements[i], last_[i].drawing, nullptr, counts);
    kept_ = true;
    changed = rectangle(0, 0, canvas.width, canvas.height);
}

// A draw of the kept picture. Where no element's drawing changed, the
// picture stays as it is. Each element whose drawing changed is repaired on
// its own: over its old footprint and its new, the base is put back and
// every element that meets them is drawn again over it, in tree order,
// clipped to them. Each such pixel then goes through the same steps, on the
// same values, as in a whole draw, so it comes out the same (and a pixel
// repaired twice comes out the same twice).
//
// When no later element meets the new footprint, the element is drawn last
// wherever it now is: only the old footprint is repaired (the base put back
// and the other elements that meet it drawn again, clipped to it), and the
// element is then drawn whole over what is there. In the old footprint a
// pixel still gets the steps of a whole draw (the element comes last there
// too); in the rest of the new one the picture already holds everything the
// element goes over, and nothing goes over it.
void GaugePicture::draw(const std::vector<HostElement>& elements, DrawCounts& counts) {
    ++counts.gauge_draws;
    Canvas& canvas = canvas_;
    bool whole = !kept_ || last_.size() != elements.size();
    for (size_t i = 0; i < base_count_ && !whole; ++i)
        whole = !(drawn_now(elements[i], last_[i].drawing.drawn, last_[i].direction) == last_[i].drawing.drawn);
    if (whole) return draw_whole(elements, counts);
    const Surface s = surface_of(canvas);
    for (size_t i = base_count_; i < elements.size(); ++i) {
        const HostElement& he = elements[i];
        Last& was = last_[i];
        if (drawn_now(he, was.drawing.drawn, was.direction) == was.drawing.drawn) continue;
        Region& repair = repair_;
        repair = was.drawing.footprint();
        take_drawing(was.drawing, he, was.direction, canvas.width, canvas.height), was.direction = he.direction;
        const Region& fresh = was.drawing.footprint();
        bool last = true;
        for (size_t k = i + 1; k < elements.size() && last; ++k) last = !last_[k].drawing.footprint().meets(fresh);
        if (!last) repair.cover(fresh);
        restore(s, base_, repair);
        counts.restored += repair.pixels();
        for (size_t k = base_count_; k < elements.size(); ++k)
            if ((k != i || !last) && last_[k].drawing.footprint().meets(repair))
                paint(s, elements[k], last_[k].drawing, &repair, counts);
        changed.cover(repair);
        if (last) {
            paint(s, he, was.drawing, nullptr, counts);
            changed.cover(fresh);
        }
    }
}

Canvas GaugePicture::afresh(const std::vector<HostElement>& elements) const {
    Canvas canvas(canvas_.width, canvas_.height);
    if (!kept_) return canvas_;  // not drawn since its elements were installed
    std::vector<Drawing> now(elements.size());
    for (size_t i = 0; i < now.size(); ++i) {
        now[i].drawn = last_[i].drawing.drawn;
        take_drawing(now[i], elements[i], last_[i].direction, canvas.width, canvas.height);
    }
    const Surface s = surface_of(canvas);
    DrawCounts counts;
    for (size_t i = start_whole(canvas, now.empty() ? nullptr : &now[0].drawn); i < now.size(); ++i)
        paint(s, elements[i], now[i], nullptr, counts);
    return canvas;
}

size_t GaugePicture::memory() const {
    const auto pixels = [](const Canvas& c) { return c.pixels.capacity() * sizeof(Rgba); };
    const auto region = [](const Region& r) { return r.rows.capacity() * sizeof(Span); };
    size_t bytes =
        pixels(canvas_) + pixels(base_canvas_) + region(changed) + region(repair_) + last_.capacity() * sizeof(Last);
    for (const Last& l : last_) bytes += region(l.drawing.footprint());
    return bytes;
}

}  // namespace gb
