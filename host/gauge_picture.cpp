#include "gauge_picture.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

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

// Adds the time-stamp counter ticks from its making to its end to `ticks`,
// when the counts are timed.
struct Timing {
    long long& ticks;
    const unsigned long long start;
    Timing(const DrawCounts& counts, long long& t) : ticks(t), start(counts.timed ? __rdtsc() : 0) {}
    ~Timing() {
        if (start) ticks += (long long)(__rdtsc() - start);
    }
};

void paint(const Surface& s, const HostElement& he, const Drawing& d, const Region* clip, DrawCounts& counts) {
    if (!d.drawn.image) return;
    if (d.drawn.kind == ElementKind::Needle) {
        const Timing t(counts, counts.needle_ticks);
        if (he.turn_image) counts.needle_pixels += draw_turn(s, *he.turn_image, d.place, clip);
    } else {
        const Timing t(counts, counts.image_ticks);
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

// What a picture's elements draw, as one number: pictures whose keys differ
// draw differently (equal keys are then compared Drawn for Drawn).
size_t what_drawn_key(const std::vector<Drawn>& drawn) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
    for (const Drawn& d : drawn) {
        uint64_t direction;
        std::memcpy(&direction, &d.direction, sizeof direction);
        mix(uint64_t(d.kind)), mix(uintptr_t(d.image)), mix(uint64_t(uint32_t(d.left)) << 32 | uint32_t(d.top));
        mix(direction), mix(uint64_t(uint32_t(d.at.x)) << 32 | uint32_t(d.at.y));
        mix(uint64_t(uint32_t(d.pivot.x)) << 32 | uint32_t(d.pivot.y));
    }
    return size_t(h ^ h >> 32);
}

bool shows(const KeptPicture& k, const std::vector<Drawn>& drawn) {
    if (k.last.size() != drawn.size()) return false;
    for (size_t i = 0; i < drawn.size(); ++i)
        if (!(k.last[i].drawing.drawn == drawn[i])) return false;
    return true;
}

// The whole picture drawn afresh, and the base made from it.
void draw_whole(KeptPicture& k, const std::vector<HostElement>& elements, DrawCounts& counts) {
    ++counts.whole_draws;
    Canvas& canvas = k.canvas;
    const Surface s = surface_of(canvas);
    auto& last = k.last;
    last.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        take_drawing(last[i].drawing, elements[i], last[i].direction, canvas.width, canvas.height),
            last[i].direction = elements[i].direction;
    const size_t first = start_whole(canvas, last.empty() ? nullptr : &last[0].drawing.drawn);
    counts.restored += long(canvas.pixels.size());
    // The base: those first elements that are static images, as drawn.
    k.base_count = 0;
    while (k.base_count < last.size() && last[k.base_count].drawing.drawn.kind == ElementKind::StaticImage)
        ++k.base_count;
    for (size_t i = first; i < k.base_count; ++i) paint(s, elements[i], last[i].drawing, nullptr, counts);
    if (k.base_count == first) {
        k.base_canvas = Canvas();
        k.base = first ? last[0].drawing.drawn.image->pixels.data() : nullptr;
    } else {
        k.base_canvas = canvas;
        k.base = k.base_canvas.pixels.data();
    }
    for (size_t i = k.base_count; i < elements.size(); ++i) paint(s, elements[i], last[i].drawing, nullptr, counts);
}

// A draw of a kept picture. Where no element's drawing changed, the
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
//
// The pixels repaired are added to `changed`, when given.
void redraw(KeptPicture& k, const std::vector<HostElement>& elements, DrawCounts& counts, Region* changed,
            Region& repair) {
    Canvas& canvas = k.canvas;
    auto& last = k.last;
    bool whole = last.size() != elements.size();
    for (size_t i = 0; i < k.base_count && !whole; ++i)
        whole = !(drawn_now(elements[i], last[i].drawing.drawn, last[i].direction) == last[i].drawing.drawn);
    if (whole) {
        draw_whole(k, elements, counts);
        if (changed) *changed = rectangle(0, 0, canvas.width, canvas.height);
        return;
    }
    const Surface s = surface_of(canvas);
    for (size_t i = k.base_count; i < elements.size(); ++i) {
        const HostElement& he = elements[i];
        KeptPicture::Last& was = last[i];
        if (drawn_now(he, was.drawing.drawn, was.direction) == was.drawing.drawn) continue;
        ++counts.redrawn;
        const Region& fresh = was.drawing.footprint();
        bool alone = true;
        {
            const Timing t(counts, counts.geometry_ticks);
            repair = was.drawing.footprint();
            take_drawing(was.drawing, he, was.direction, canvas.width, canvas.height), was.direction = he.direction;
            for (size_t n = i + 1; n < elements.size() && alone; ++n) alone = !last[n].drawing.footprint().meets(fresh);
            if (!alone) repair.cover(fresh);
        }
        {
            const Timing t(counts, counts.put_back_ticks);
            restore(s, k.base, repair);
            counts.restored += repair.pixels();
        }
        for (size_t n = k.base_count; n < elements.size(); ++n)
            if ((n != i || !alone) && last[n].drawing.footprint().meets(repair))
                paint(s, elements[n], last[n].drawing, &repair, counts);
        if (changed) changed->cover(repair);
        if (alone) {
            paint(s, he, was.drawing, nullptr, counts);
            if (changed) changed->cover(fresh);
        }
    }
}

// The pixels where pictures `a` and `b` may differ: the footprints, in
// both, of each element that draws differently in them.
void cover_difference(Region& changed, const KeptPicture& a, const KeptPicture& b) {
    if (a.last.size() != b.last.size() || a.canvas.width != b.canvas.width || a.canvas.height != b.canvas.height) {
        changed = rectangle(0, 0, b.canvas.width, b.canvas.height);
        return;
    }
    for (size_t i = 0; i < a.last.size(); ++i)
        if (!(a.last[i].drawing.drawn == b.last[i].drawing.drawn)) {
            changed.cover(a.last[i].drawing.footprint());
            changed.cover(b.last[i].drawing.footprint());
        }
}

}  // namespace

size_t KeptPicture::memory() const {
    const auto pixels = [](const Canvas& c) { return c.pixels.capacity() * sizeof(Rgba); };
    size_t bytes = sizeof *this + pixels(canvas) + pixels(base_canvas) + last.capacity() * sizeof(Last);
    for (const Last& l : last) bytes += l.drawing.footprint().rows.capacity() * sizeof(Span);
    return bytes;
}

GaugePicture::~GaugePicture() {
    show(nullptr);
    if (pool_) --pool_->placements_;
}

const Canvas& GaugePicture::canvas() const {
    static const Canvas none;
    if (kept_) return kept_->canvas;
    if (!pool_) return none;
    Canvas& blank = pool_->blank_;
    if (blank.width != width_ || blank.height != height_) blank = Canvas(width_, height_);
    return blank;
}

// Shows `k` from now on; a picture that no placement shows any more becomes
// the pool's spare (one spare is kept: the one before goes).
void GaugePicture::show(KeptPicture* k) {
    if (k) ++k->users;
    KeptPicture* was = kept_;
    kept_ = k;
    if (!was || --was->users > 0) return;
    auto& pictures = pool_->pictures_;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i]->users == 0 && pictures[i].get() != was) {
            pictures.erase(pictures.begin() + long(i));
            break;
        }
}

void GaugePicture::start(int width, int height, PicturePool& pool) {
    show(nullptr);
    if (pool_ != &pool) {
        if (pool_) --pool_->placements_;
        pool_ = &pool;
        ++pool_->placements_;
    }
    width_ = width, height_ = height;
    drawn_ = false;
    changed = rectangle(0, 0, width, height);
}

void GaugePicture::release() {
    show(nullptr);
    if (pool_) --pool_->placements_;
    pool_ = nullptr;
    drawn_ = false;
}

void GaugePicture::draw(const std::vector<HostElement>& elements, DrawCounts& counts) {
    ++counts.gauge_draws;
    if (!pool_) return;
    KeptPicture* k = drawn_ ? kept_ : nullptr;
    if (k && k->last.size() == elements.size()) {
        bool same = true;
        for (size_t i = 0; i < elements.size() && same; ++i) {
            const KeptPicture::Last& l = k->last[i];
            same = drawn_now(elements[i], l.drawing.drawn, l.direction) == l.drawing.drawn;
        }
        if (same) return;
    }
    drawn_ = true;
    PicturePool& pool = *pool_;
    // Alone on its module, or the only one showing its picture: drawn in place.
    if (k && pool.placements_ < 2) return redraw(*k, elements, counts, &changed, pool.repair_);
    now_.resize(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const KeptPicture::Last* l = k && i < k->last.size() ? &k->last[i] : nullptr;
        now_[i] = drawn_now(elements[i], l ? l->drawing.drawn : Drawn{},
                            l ? l->direction : std::numeric_limits<double>::quiet_NaN());
    }
    const size_t key = what_drawn_key(now_);
    KeptPicture* target = nullptr;
    for (const auto& p : pool.pictures_)
        if (p->users > 0 && p.get() != k && p->key == key && p->canvas.width == width_ && p->canvas.height == height_ &&
            shows(*p, now_))
            target = p.get();
    if (!target && k && k->users == 1) {
        redraw(*k, elements, counts, &changed, pool.repair_);
        k->key = key;
        return;
    }
    if (!target) {
        // A picture of its own: the spare redrawn where it differs, or a new one.
        for (const auto& p : pool.pictures_)
            if (p->users == 0) target = p.get();
        if (target && target->canvas.width == width_ && target->canvas.height == height_) {
            redraw(*target, elements, counts, nullptr, pool.repair_);
        } else {
            if (!target) target = pool.pictures_.emplace_back(std::make_unique<KeptPicture>()).get();
            target->canvas = Canvas(width_, height_);
            draw_whole(*target, elements, counts);
        }
        // Each element's unwrapped direction as this placement's, which the
        // picture now draws.
        for (size_t i = 0; i < elements.size(); ++i) target->last[i].direction = elements[i].direction;
        target->key = key;
    }
    if (k)
        cover_difference(changed, *k, *target);
    else
        changed = rectangle(0, 0, width_, height_);
    if (target->users > 0) ++counts.shared;
    show(target);
}

Canvas GaugePicture::afresh(const std::vector<HostElement>& elements) const {
    if (!kept_ || !drawn_) return canvas();  // not drawn since its elements were installed
    Canvas canvas(kept_->canvas.width, kept_->canvas.height);
    const auto& last = kept_->last;
    std::vector<Drawing> now(elements.size());
    for (size_t i = 0; i < now.size() && i < last.size(); ++i) {
        now[i].drawn = last[i].drawing.drawn;
        take_drawing(now[i], elements[i], last[i].direction, canvas.width, canvas.height);
    }
    const Surface s = surface_of(canvas);
    DrawCounts counts;
    for (size_t i = start_whole(canvas, now.empty() ? nullptr : &now[0].drawn); i < now.size(); ++i)
        paint(s, elements[i], now[i], nullptr, counts);
    return canvas;
}

size_t GaugePicture::memory() const {
    const auto region = [](const Region& r) { return r.rows.capacity() * sizeof(Span); };
    size_t bytes = region(changed) + now_.capacity() * sizeof(Drawn);
    if (kept_) bytes += kept_->memory() / size_t(std::max(1, kept_->users));
    if (pool_) {
        size_t pooled = region(pool_->repair_);
        for (const auto& p : pool_->pictures_)
            if (p->users == 0) pooled += p->memory();
        bytes += pooled / size_t(std::max(1, pool_->placements_));
    }
    return bytes;
}

}  // namespace gb
