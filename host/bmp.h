// BMP files as paint programs save them, read into an opaque canvas: panel
// backgrounds. Module bitmaps have their own, stricter reader (dib.h).
//
// Read: the Windows info headers of 40, 52, 56, 108 and 124 bytes; 8 bits
// per pixel with a palette of up to 256 colours, 24 bits (blue, green, red),
// and 32 bits, plain (blue, green, red, unused) or with colour masks; rows
// bottom-up (a positive height) or top-down (a negative height). A 32-bit
// file's alpha is not used: a background covers its whole window.
//
// Refused, with the reason in plain words: anything else (other depths,
// compressed rows, OS/2 headers), sizes beyond the limits below, and every
// header field that points outside the file. Sizes are checked before
// anything is allocated.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "canvas.h"

namespace gb {

inline constexpr int bmp_max_side = 8192;                             // pixels, each way
inline constexpr int64_t bmp_max_pixels = int64_t{16} * 1024 * 1024;  // width x height

// The picture, every pixel opaque; nullopt and the reason otherwise.
std::optional<Canvas> read_bmp(std::span<const uint8_t> file, std::string* error);

// Just the width and height a BMP file's headers state, checked as read_bmp
// checks them.
std::optional<std::pair<int, int>> bmp_size(std::span<const uint8_t> file, std::string* error);

}  // namespace gb
