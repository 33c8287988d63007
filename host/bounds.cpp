/*
 * Words the failures that the inline checks in bounds.h detect. pixels_outside and
 * picture_too_large print to stderr and abort, so neither returns to its caller;
 * picture_size_error only builds the text, which picture_too_large prints as its reason.
 */
#include "bounds.h"

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string>

namespace gb {

void pixels_outside(const char* picture, int x, int y, int count, int width, int height) {
    if (count == 1)
        std::fprintf(stderr, "gaugebench: internal error: pixel (%d, %d) lies outside the %d x %d %s\n", x, y, width,
                     height, picture);
    else
        std::fprintf(stderr, "gaugebench: internal error: %d pixels from (%d, %d) do not lie inside the %d x %d %s\n",
                     count, x, y, width, height, picture);
    // abort() need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void picture_too_large(int64_t width, int64_t height, int64_t limit) {
    std::fprintf(stderr, "gaugebench: internal error: a %lld x %lld picture was to be made: %s\n",
                 static_cast<long long>(width), static_cast<long long>(height),
                 picture_size_error(width, height, limit).c_str());
    std::fflush(stderr);
    std::abort();
}

std::string picture_size_error(int64_t width, int64_t height, int64_t limit) {
    if (width >= 0 && height >= 0 && width * height <= limit) return {};
    // The square is named only when the limit is an exact one: 16777216 gives side 4096 and "(16
    // Mi, as 4096 x 4096)".
    const auto side = int64_t(std::llround(std::sqrt(double(limit))));
    const std::string square =
        side * side == limit ? ", as " + std::to_string(side) + " x " + std::to_string(side) : "";
    return "the picture would be " + std::to_string(width) + " x " + std::to_string(height) + " pixels; the limit is " +
           std::to_string(limit) + " pixels (" + std::to_string(limit >> 20) + " Mi" + square + ")";
}

}  // namespace gb
