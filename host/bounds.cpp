#include "bounds.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "canvas.h"

namespace gb {

void pixels_outside(const char* picture, int x, int y, int count, int width, int height) {
    if (count == 1)
        std::fprintf(stderr, "gaugebench: internal error: pixel (%d, %d) lies outside the %d x %d %s\n", x, y, width,
                     height, picture);
    else
        std::fprintf(stderr, "gaugebench: internal error: %d pixels from (%d, %d) do not lie inside the %d x %d %s\n",
                     count, x, y, width, height, picture);
    std::fflush(stderr);
    std::abort();
}

void picture_too_large(int64_t width, int64_t height) {
    std::fprintf(stderr, "gaugebench: internal error: a %lld x %lld picture was to be made: %s\n",
                 static_cast<long long>(width), static_cast<long long>(height),
                 picture_size_error(width, height).c_str());
    std::fflush(stderr);
    std::abort();
}

std::string picture_size_error(int64_t width, int64_t height) {
    if (width >= 0 && height >= 0 && width * height <= canvas_max_pixels) return {};
    return "the picture would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels; the limit is " +
           std::to_string(canvas_max_pixels) + " pixels (" + std::to_string(canvas_max_pixels >> 20) +
           " Mi, as 8192 x 8192)";
}

}  // namespace gb
