/*
 * Measures how far two canvases differ, and puts the result into words or a picture.
 * compare_pictures and diff_picture hold the same per-pixel difference against tolerance.channel,
 * so for pictures of one size the magenta pixels are those counted in differing. The tolerance's
 * pixels is left to matches. describe takes the actual picture first, the other two the golden.
 */
#include "picture_diff.h"

#include <algorithm>
#include <cstdlib>

namespace gb {
namespace {

int difference(const Rgba& a, const Rgba& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

}  // namespace

PictureComparison compare_pictures(const Canvas& golden, const Canvas& actual, const PictureTolerance& tolerance) {
    PictureComparison c;
    c.same_size = golden.width == actual.width && golden.height == actual.height;
    // The other fields keep their defaults, differing 0 among them, so same_size has to be checked
    // before they mean anything.
    if (!c.same_size) return c;
    c.left = golden.width, c.top = golden.height;
    for (int y = 0; y < golden.height; ++y) {
        const Rgba* g = golden.span(0, y, golden.width);
        const Rgba* a = actual.span(0, y, actual.width);
        for (int x = 0; x < golden.width; ++x) {
            const int d = difference(g[x], a[x]);
            // Taken before the tolerance test, so largest can be above 0 while differing is 0.
            c.largest = std::max(c.largest, d);
            if (d <= tolerance.channel) continue;
            ++c.differing;
            c.left = std::min(c.left, x), c.top = std::min(c.top, y);
            c.right = std::max(c.right, x), c.bottom = std::max(c.bottom, y);
        }
    }
    // Puts back the empty box, (0, 0)-(-1, -1), since no pixel pulled the starting corner in.
    if (c.differing == 0) c.left = c.top = 0;
    return c;
}

std::string PictureComparison::describe(const Canvas& actual, const Canvas& golden) const {
    const auto size = [](const Canvas& c) { return std::to_string(c.width) + " x " + std::to_string(c.height); };
    if (!same_size) return "the picture is " + size(actual) + ", the golden " + size(golden);
    if (differing == 0) return "no pixel differs";
    return std::to_string(differing) + (differing == 1 ? " pixel differs" : " pixels differ") + " (up to " +
           std::to_string(largest) + " in a channel) in (" + std::to_string(left) + ", " + std::to_string(top) + ")-(" +
           std::to_string(right) + ", " + std::to_string(bottom) + ")";
}

Canvas diff_picture(const Canvas& golden, const Canvas& actual, const PictureTolerance& tolerance) {
    constexpr Rgba mark{255, 0, 255, 255};
    Canvas out(std::max(golden.width, actual.width), std::max(golden.height, actual.height), mark);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            if (!actual.inside(x, y) || !golden.inside(x, y)) continue;
            const Rgba a = actual.at(x, y);
            if (difference(a, golden.at(x, y)) > tolerance.channel) continue;
            // Grey of the pixel as it shows over black, at a third.
            const int grey = (a.r * 77 + a.g * 150 + a.b * 29) * a.a / (256 * 255 * 3);
            // The weights add up to 256, so opaque white gives 255 / 3 = 85, the brightest grey
            // possible, and white at alpha 128 gives 42.
            out.at(x, y) = {uint8_t(grey), uint8_t(grey), uint8_t(grey), 255};
        }
    return out;
}

}  // namespace gb
