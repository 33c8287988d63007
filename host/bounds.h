// Bounds checks of pixel access, on in every build: the tests run the
// Release build, and a pixel read or written outside its picture is a host
// bug that must stop the program where it happens rather than draw over
// memory. Accessors of single pixels check each; the drawing loops take a
// checked span of a row once and index inside it, so the inner loops carry
// no checks.
#pragma once

namespace gb {

// Says which picture, which pixels and its size on stderr, and aborts.
[[noreturn]] void pixels_outside(const char* picture, int x, int y, int count, int width, int height);

// `count` pixels from (x, y) along one row of a `width` x `height` picture.
inline void check_pixels(const char* picture, int x, int y, int count, int width, int height) {
    if (y < 0 || y >= height || x < 0 || count < 0 || count > width - x) [[unlikely]]
        pixels_outside(picture, x, y, count, width, height);
}

}  // namespace gb
