// An 8-bit palette image as stored in a bitmap resource: a 40-byte info
// header, 256 palette entries, bottom-up rows padded to 4 bytes.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bounds.h"

namespace gb {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    bool black() const { return r == 0 && g == 0 && b == 0; }
};

struct Dib {
    int width = 0, height = 0;
    std::array<Rgb, 256> palette{};
    std::array<uint8_t, 256> palette_reserved{};  // fourth byte of each entry
    std::vector<uint8_t> pixels;                  // top-down, width * height indices

    uint8_t index(int x, int y) const {
        check_pixels("bitmap", x, y, 1, width, height, width, pixels.size());
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    Rgb at(int x, int y) const { return palette[index(x, y)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Parses a DIB (no file header). Accepts exactly the format gauges use;
// on anything else returns nullopt and says why in *error.
std::optional<Dib> parse_dib(std::span<const uint8_t> bytes, std::string* error);

// Parses a .bmp file: a 14-byte file header, then the DIB.
std::optional<Dib> parse_bmp_file(std::span<const uint8_t> bytes, std::string* error);

}  // namespace gb
