/*
 * Reduces a group of pictures to one shared palette plus an index per pixel. Distinct non-black
 * colours are counted over the group, and the required colours (exact ones and ramp steps) take
 * entries first. What remains is kept as it is if it fits, or else cut into boxes whose means are
 * refined against the whole palette. The entries are then ordered, black is moved if the layout
 * asks for it, and only then are pixels mapped, since the indices depend on the final order.
 */
#include "palette.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace artgen {

namespace {

// One distinct colour and the number of pixels in the group that have it.
struct Weighted {
    Rgb colour;
    double count;
};

int channel(Rgb c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

// Perceptual-ish weights: the eye is most sensitive to green, least to blue.
double distance(Rgb a, Rgb b) {
    // No square root is taken, as distances are only compared with each other. A green difference
    // of 10 gives 400 and a blue one of 14 gives 392, so the blue one counts as nearer.
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Orders colours by brightness, with the same weights.
bool darker(Rgb a, Rgb b) { return 3 * a.r + 4 * a.g + 2 * a.b < 3 * b.r + 4 * b.g + 2 * b.b; }

Rgb mean(std::span<const Weighted> items) {
    // The total count must be above zero, so the span may not be empty.
    double r = 0, g = 0, b = 0, n = 0;
    for (const auto& w : items) {
        r += w.colour.r * w.count;
        g += w.colour.g * w.count;
        b += w.colour.b * w.count;
        n += w.count;
    }
    Rgb m{uint8_t(std::lround(r / n)), uint8_t(std::lround(g / n)), uint8_t(std::lround(b / n))};
    return m;
}

// Median cut: splits the box whose widest channel range times the square
// root of its weight is largest, at the weighted median of that channel.
std::vector<Rgb> median_cut(std::vector<Weighted> items, size_t boxes_wanted) {
    // A box is a half-open range of `items`. Sorting inside one range leaves the others intact, so
    // boxes never need to copy their colours.
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, items.size()}};
    auto widest = [&](const Box& b, int* which) {
        // Starting below zero makes even a box of one colour set `which`. Equal ranges keep the
        // earlier channel.
        int best = -1;
        for (int k = 0; k < 3; ++k) {
            int lo = 255, hi = 0;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, channel(items[i].colour, k));
                hi = std::max(hi, channel(items[i].colour, k));
            }
            if (hi - lo > best) best = hi - lo, *which = k;
        }
        return best;
    };
    while (boxes.size() < boxes_wanted) {
        size_t pick = boxes.size();
        double best_score = 0;
        int best_channel = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A single colour cannot be split further.
            if (boxes[i].end - boxes[i].begin < 2) continue;
            int k = 0;
            const int range = widest(boxes[i], &k);
            double weight = 0;
            for (size_t j = boxes[i].begin; j < boxes[i].end; ++j) weight += items[j].count;
            const double score = range * std::sqrt(weight);
            if (score > best_score) best_score = score, pick = i, best_channel = k;
        }
        // Nothing is left to split, so fewer boxes than wanted come back.
        if (pick == boxes.size()) break;
        Box b = boxes[pick];
        const int k = best_channel;
        // The packed colour breaks ties, which gives distinct colours one definite order although
        // std::sort is not stable.
        std::sort(items.begin() + b.begin, items.begin() + b.end, [k](const Weighted& x, const Weighted& y) {
            const int cx = channel(x.colour, k), cy = channel(y.colour, k);
            return cx != cy ? cx < cy : x.colour.packed() < y.colour.packed();
        });
        double total = 0;
        for (size_t j = b.begin; j < b.end; ++j) total += items[j].count;
        double run = 0;
        // The cut stays between begin + 1 and end - 1, so neither half is empty. Counts 5, 1, 1, 1
        // have a half weight of 4 and are cut after the first; counts 1, 1, 6 never reach 4 before
        // the last, which ends up alone.
        size_t cut = b.begin + 1;
        for (size_t j = b.begin; j < b.end - 1; ++j) {
            run += items[j].count;
            cut = j + 1;
            if (run >= total / 2) break;
        }
        boxes[pick] = {b.begin, cut};
        boxes.push_back({cut, b.end});
    }
    std::vector<Rgb> out;
    for (const auto& b : boxes) out.push_back(mean(std::span(items).subspan(b.begin, b.end - b.begin)));
    return out;
}

}  // namespace

// A picture number out of range throws, through `at`.
Image Quantised::rgb(size_t i) const {
    const Indexed& ix = images.at(i);
    Image out(ix.width, ix.height);
    for (size_t p = 0; p < ix.indices.size(); ++p) out.pixels[p] = palette.colours[ix.indices[p]];
    return out;
}

Quantised quantise(std::span<const Image* const> group, std::span<const Rgb> exact, std::span<const Ramp> ramps,
                   Layout layout) {
    // Histogram of every colour but black, in a fixed (packed RGB) order.
    std::map<uint32_t, double> histogram;
    std::map<uint32_t, Rgb> colour_of;
    for (const Image* image : group)
        for (const Rgb& c : image->pixels)
            if (!c.black()) histogram[c.packed()] += 1, colour_of[c.packed()] = c;

    Quantised q;
    std::vector<Rgb> fixed;  // entries that are never moved
    std::vector<Rgb> wanted(exact.begin(), exact.end());
    for (const Ramp& r : ramps)
        for (int i = 1; i <= r.steps; ++i) {
            // Both ends are left out: three steps from 0 to 200 give t = 1/4, 1/2, 3/4 and so 50,
            // 100, 150. Ground and ink get guaranteed entries only if they are also listed as
            // exact.
            const double t = double(i) / (r.steps + 1);
            auto mix = [t](uint8_t a, uint8_t b) { return uint8_t(std::lround(a + t * (b - a))); };
            wanted.push_back({mix(r.ground.r, r.ink.r), mix(r.ground.g, r.ink.g), mix(r.ground.b, r.ink.b)});
        }
    // Black and white have entries of their own, and a repeated colour must not use up a second
    // one.
    for (Rgb c : wanted)
        if (!c.black() && c != white && std::find(fixed.begin(), fixed.end(), c) == fixed.end()) fixed.push_back(c);
    // The limit leaves at least 54 of the 254 entries between black and white free, so the median
    // cut always has boxes to fill.
    if (fixed.size() > 200) throw std::logic_error("too many exact colours for one palette");
    const size_t free_entries = 254 - fixed.size();

    std::vector<Weighted> rest;
    for (const auto& [key, count] : histogram) {
        const Rgb c = colour_of[key];
        if (c != white && std::find(fixed.begin(), fixed.end(), c) == fixed.end()) rest.push_back({c, count});
    }

    std::vector<Rgb> chosen;
    if (rest.size() <= free_entries) {
        for (const auto& w : rest) chosen.push_back(w.colour);
    } else {
        chosen = median_cut(rest, free_entries);
        // Refine: each free entry moves to the mean of the colours nearest it.
        for (int pass = 0; pass < 4; ++pass) {
            std::vector<double> r(chosen.size()), g(chosen.size()), b(chosen.size()), n(chosen.size());
            for (const auto& w : rest) {
                size_t best = 0;
                double best_d = 1e300;
                for (size_t i = 0; i < chosen.size(); ++i) {
                    const double d = distance(w.colour, chosen[i]);
                    if (d < best_d) best_d = d, best = i;
                }
                // Colours that white or a fixed entry serves better must not pull a free entry
                // towards them. On a tie the free entry keeps the colour.
                bool fixed_nearer = w.colour == white || distance(w.colour, white) < best_d;
                for (Rgb f : fixed) fixed_nearer = fixed_nearer || distance(w.colour, f) < best_d;
                if (fixed_nearer) continue;
                r[best] += w.colour.r * w.count, g[best] += w.colour.g * w.count, b[best] += w.colour.b * w.count;
                n[best] += w.count;
            }
            // An entry that attracted no colours stays where it was.
            for (size_t i = 0; i < chosen.size(); ++i)
                if (n[i] > 0)
                    chosen[i] = {uint8_t(std::lround(r[i] / n[i])), uint8_t(std::lround(g[i] / n[i])),
                                 uint8_t(std::lround(b[i] / n[i]))};
        }
        // Rounded means can coincide; sorting brings equal ones together so that unique drops
        // them.
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }
    // For example, equal counts of (1,0,0), (0,1,0) and (0,0,1) average 1/3 a channel, which
    // rounds to black.
    for (Rgb& c : chosen)
        if (c.black()) c = {1, 1, 1};  // a mean of dark colours is still not black

    // Layout: black, the exact colours, the rest by brightness, white last.
    std::vector<Rgb> entries{black};
    entries.insert(entries.end(), fixed.begin(), fixed.end());
    std::stable_sort(chosen.begin(), chosen.end(), darker);
    // The change to (1,1,1) and the refining can both produce a colour already present, or white,
    // so each is checked again here.
    for (Rgb c : chosen)
        if (std::find(entries.begin(), entries.end(), c) == entries.end() && c != white) entries.push_back(c);
    if (layout.black_index != 0) {
        // Black moves to its entry, and the lightest colour short of white takes entry 0.
        if (layout.black_index >= entries.size()) throw std::logic_error("too few colours to move black");
        // The check above also ensures a second entry, so the search range is not empty. With
        // black_index 2, [black, a, b, L] becomes [L, black, a, b] and then [L, a, black, b].
        const auto lightest = std::max_element(entries.begin() + 1, entries.end(), darker);
        std::rotate(entries.begin(), lightest, lightest + 1);  // lightest first, black second
        std::rotate(entries.begin() + 1, entries.begin() + 2, entries.begin() + long(layout.black_index) + 1);
    }
    if (entries.size() > 255) throw std::logic_error("palette overflow");
    for (size_t i = 0; i < entries.size(); ++i) q.palette.colours[i] = entries[i];
    q.palette.colours[255] = white;
    const size_t used = entries.size();  // entries used..254 stay black and are never chosen
    const uint8_t black_entry = uint8_t(layout.black_index);

    std::map<uint32_t, uint8_t> index_of;
    // Starts from white at 255, then tries the used entries except black, so a dark pixel cannot
    // turn into a clear one. Results are cached by colour, because pictures repeat the same
    // colours many times.
    auto nearest = [&](Rgb c) -> uint8_t {
        const auto found = index_of.find(c.packed());
        if (found != index_of.end()) return found->second;
        uint8_t best = 255;
        double best_d = distance(c, white);
        for (size_t i = 0; i < used; ++i) {
            if (i == black_entry) continue;
            const double d = distance(c, q.palette.colours[i]);
            if (d < best_d) best_d = d, best = uint8_t(i);
        }
        index_of.emplace(c.packed(), best);
        return best;
    };
    for (const Image* image : group) {
        Indexed ix{image->width, image->height, std::vector<uint8_t>(image->pixels.size())};
        for (size_t p = 0; p < image->pixels.size(); ++p)
            ix.indices[p] = image->pixels[p].black() ? black_entry : nearest(image->pixels[p]);
        q.images.push_back(std::move(ix));
    }
    return q;
}

}  // namespace artgen
