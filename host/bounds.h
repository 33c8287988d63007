// Bounds checks of pixel access, on in every build: the tests run the
// Release build, and a pixel read or written outside its picture is a host
// bug that must stop the program where it happens rather than draw over
// memory. Accessors of single pixels check each; the drawing loops take a
// checked span of a row once and index inside it, so the inner loops carry
// no checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace gb {

// Says which picture, which pixels and its size on stderr, and aborts.
[[noreturn]] void pixels_outside(const char* picture, int x, int y, int count, int width, int height);

// `count` pixels from (x, y) along one row of a `width` x `height` picture
// whose rows begin `row` pixels apart in a buffer of `stored` pixels: held
// to the size and to the buffer, whatever the two say.
inline void check_pixels(const char* picture, int x, int y, int count, int width, int height, int64_t row,
                         size_t stored) {
    if (y < 0 || y >= height || x < 0 || count < 0 || count > width - x || row < 0 ||
        uint64_t(y) * uint64_t(row) + uint64_t(x) + uint64_t(count) > stored) [[unlikely]]
        pixels_outside(picture, x, y, count, width, height);
}

// Why a picture of `width` x `height` pixels cannot be made within `limit`
// pixels, in one line ("the picture would be 131072 x 32768 pixels; the
// limit is ..."), or "" when it can.
std::string picture_size_error(int64_t width, int64_t height, int64_t limit);

// Says that a picture of `width` x `height` was to be made beyond the limit
// its maker holds sizes to, and aborts.
[[noreturn]] void picture_too_large(int64_t width, int64_t height, int64_t limit);

// Before a picture of `width` x `height` is allocated: never more than
// `limit` pixels, the product reckoned in 64 bits.
inline void check_canvas_size(int64_t width, int64_t height, int64_t limit) {
    if (width < 0 || height < 0 || width * height > limit) [[unlikely]]
        picture_too_large(width, height, limit);
}

}  // namespace gb
