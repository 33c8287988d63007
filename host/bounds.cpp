#include "bounds.h"

#include <cstdio>
#include <cstdlib>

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

}  // namespace gb
