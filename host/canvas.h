// An RGBA canvas: 8 bits per channel, straight alpha, rows top-down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bounds.h"

namespace gb {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

// The most pixels a picture of the host may hold: 64 Mi (256 MiB of RGBA),
// 8192 x 8192 or any other shape of that area. A size that comes from a file
// or an option is held to it, reckoned in 64 bits, before anything is made
// (picture_size_error); a canvas beyond it is a host bug (bounds.h).
inline constexpr int64_t canvas_max_pixels = int64_t(1) << 26;

// Why a picture of `width` x `height` pixels cannot be made, in one line
// ("the picture would be 131072 x 32768 pixels; the limit is ..."), or ""
// when it can.
inline std::string picture_size_error(int64_t width, int64_t height) {
    return picture_size_error(width, height, canvas_max_pixels);
}

struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;  // width * height, top-down

    Canvas() = default;
    Canvas(int w, int h, Rgba fill = {})
        : width(w), height(h), pixels((check_canvas_size(w, h, canvas_max_pixels), size_t(w) * size_t(h)), fill) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Rgba& at(int x, int y) { return *span(x, y, 1); }
    const Rgba& at(int x, int y) const { return *span(x, y, 1); }
    // `count` pixels of row y from x on, checked once.
    Rgba* span(int x, int y, int count) {
        check_pixels("canvas", x, y, count, width, height, width, pixels.size());
        return pixels.data() + size_t(y) * size_t(width) + size_t(x);
    }
    const Rgba* span(int x, int y, int count) const {
        check_pixels("canvas", x, y, count, width, height, width, pixels.size());
        return pixels.data() + size_t(y) * size_t(width) + size_t(x);
    }
};

}  // namespace gb
