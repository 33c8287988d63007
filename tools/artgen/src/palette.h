// Turning finished RGB pictures into 8-bit palette images. Each group of
// pictures gets one 256-entry palette of its own colours:
//   - entry 0 is black and entry 255 white, unless the group asks for its
//     black at another entry (below);
//   - a pure black pixel takes the black entry, and no other pixel ever does,
//     nor any other black entry: black stays exactly where a picture wants
//     it clear;
//   - the colours listed as exact get entries of their own and keep them,
//     and so do the steps of each ramp listed: an ink over its ground at
//     evenly spaced coverages, so antialiased edges keep their coverage and
//     a mark's pixels still say where its edge lies;
//   - when the rest fit, every colour is kept exactly; otherwise they are
//     reduced by a weighted median cut with a few refining passes, all in a
//     fixed order, so the same pictures always give the same bytes.
#pragma once
#include <array>
#include <span>
#include <vector>

#include "canvas.h"

namespace artgen {

struct Palette {
    std::array<Rgb, 256> colours{};
};

struct Indexed {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;  // top-down
};

struct Quantised {
    Palette palette;
    std::vector<Indexed> images;  // in the order given

    // The picture that an image of the group shows, back in RGB.
    Image rgb(size_t i) const;
};

struct Ramp {
    Rgb ground, ink;
    int steps;  // entries strictly between ground and ink
};

// The host takes black for the clear colour wherever black sits in a
// palette. A group may put its black at `black_index` instead of entry 0;
// entry 0 then holds the lightest colour of the group short of white, which
// its pictures show, so a host that takes entry 0 for clear is caught.
struct Layout {
    size_t black_index = 0;
};

Quantised quantise(std::span<const Image* const> group, std::span<const Rgb> exact, std::span<const Ramp> ramps = {},
                   Layout layout = {});

}  // namespace artgen
