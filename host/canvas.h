// An RGBA canvas: 8 bits per channel, straight alpha, rows top-down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bounds.h"

namespace gb {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;  // width * height, top-down

    Canvas() = default;
    Canvas(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Rgba& at(int x, int y) { return *span(x, y, 1); }
    const Rgba& at(int x, int y) const { return *span(x, y, 1); }
    // `count` pixels of row y from x on, checked once.
    Rgba* span(int x, int y, int count) {
        check_pixels("canvas", x, y, count, width, height);
        return pixels.data() + size_t(y) * size_t(width) + size_t(x);
    }
    const Rgba* span(int x, int y, int count) const {
        check_pixels("canvas", x, y, count, width, height);
        return pixels.data() + size_t(y) * size_t(width) + size_t(x);
    }
};

}  // namespace gb
