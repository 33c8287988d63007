/*
 * Composes layers over a background, either whole or by repairing the picture kept from the call
 * before. compose goes through afresh while a layer is boxed, refills panel_ when the background's
 * address or size differs, and otherwise compares each layer's Shown with the one kept at its
 * index and repairs the rectangles or changed regions that result. The reference it returns is to
 * panel_, which the next call overwrites.
 */
#include "panel_picture.h"

#include <algorithm>

#include "fault_box.h"

namespace gb {

// The picture's own size counts too: one of another size in the same rectangle is scaled
// differently, so it is repaired whole even when no changed region was reported.
PanelPicture::Shown PanelPicture::shown_now(const PanelLayer& l) {
    if (!l.picture) return {false, l.x, l.y, l.width, l.height, 0, 0};
    return {true, l.x, l.y, l.width, l.height, l.picture->width, l.picture->height};
}

Canvas PanelPicture::afresh(const Canvas& background, const std::vector<PanelLayer>& layers) {
    Canvas out = background;
    const Surface s = surface_of(out);
    for (const PanelLayer& l : layers) {
        if (l.crossed)
            draw_fault_box(out, l.x, l.y, l.width, l.height, std::string(l.name));
        else if (l.placeholder)
            draw_placeholder_box(out, l.x, l.y, l.width, l.height, std::string(l.name), std::string(l.note));
        else if (l.picture)
            draw_canvas(s, *l.picture, l.x, l.y, l.width, l.height);
        if (l.busy) draw_busy_box(out, l.x, l.y, l.width, l.height);
    }
    return out;
}

const Canvas& PanelPicture::compose(const Canvas& background, const std::vector<PanelLayer>& layers,
                                    DrawCounts& counts) {
    if (std::any_of(layers.begin(), layers.end(), [](const PanelLayer& l) { return l.boxed(); })) {
        panel_ = afresh(background, layers);
        // The changed regions stay uncleared here; the null background_ makes the next call
        // without boxes redraw every picture and clear them.
        background_ = nullptr;  // the next picture starts afresh too
        return panel_;
    }
    shown_.resize(std::max(shown_.size(), layers.size()));
    if (background_ != &background || panel_.width != background.width || panel_.height != background.height) {
        panel_ = background;
        background_ = &background;
        const Surface s = surface_of(panel_);
        for (size_t i = 0; i < layers.size(); ++i) {
            const PanelLayer& l = layers[i];
            if (l.picture) draw_canvas(s, *l.picture, l.x, l.y, l.width, l.height);
            shown_[i] = shown_now(l);
            if (l.changed) l.changed->clear();
        }
        return panel_;
    }
    // Only where a layer's picture changed, or a layer came, went or moved,
    // each repaired on its own: the background put back there and every
    // layer over it drawn again, in order, clipped to it (the same steps for
    // each of those pixels as a whole composition takes).
    const Surface s = surface_of(panel_);
    const auto repair = [&](const Region& r) {
        if (r.rows.empty()) return;
        restore(s, background.pixels.data(), r);
        counts.panel_pixels += r.pixels();
        for (const PanelLayer& l : layers)
            if (l.picture && r.meets(l.x, l.y, l.x + l.width, l.y + l.height))
                draw_canvas(s, *l.picture, l.x, l.y, l.width, l.height, &r);
    };
    // A repair draws later layers in their new state before their own turn; what of them lies
    // outside its region is repaired when the loop reaches them.
    for (size_t i = 0; i < layers.size(); ++i) {
        const PanelLayer& l = layers[i];
        const Shown now = shown_now(l);
        if (!(now == shown_[i])) {
            const Shown before = shown_[i];
            shown_[i] = now;
            // Repairing the old place uncovers what was beneath, the new one shows the layer: a
            // move from x 10 to 30 at width 50 repairs 10 to 60, then 30 to 80, the overlap
            // counted twice.
            for (const Shown& p : {before, now})
                if (p.shown)
                    repair(rectangle(std::max(0, p.x), std::max(0, p.y), std::min(panel_.width, p.x + p.width),
                                     std::min(panel_.height, p.y + p.height)));
        } else if (now.shown && l.changed && !l.changed->rows.empty()) {
            repair(canvas_footprint(*l.picture, *l.changed, l.x, l.y, l.width, l.height, panel_.width, panel_.height));
        }
        if (l.changed) l.changed->clear();
    }
    return panel_;
}

}  // namespace gb
