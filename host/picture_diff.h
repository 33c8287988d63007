// Two pictures compared pixel by pixel, and a picture of where they differ.
//
// A pixel differs when any of its four channels differs by more than the
// tolerance's `channel`; two pictures match when they are of one size and
// at most `pixels` of their pixels differ. The default tolerance is none:
// every pixel the same.
#pragma once
#include <cstddef>
#include <string>

#include "canvas.h"

namespace gb {

struct PictureTolerance {
    long pixels = 0;  // how many pixels may differ
    int channel = 0;  // by how much a channel may differ before its pixel counts
};

struct PictureComparison {
    bool same_size = false;
    size_t differing = 0;  // pixels that differ beyond the channel tolerance
    int largest = 0;       // the largest difference of one channel, over every pixel
    // The box around the differing pixels (inclusive); empty when none.
    int left = 0, top = 0, right = -1, bottom = -1;

    bool matches(const PictureTolerance& t) const { return same_size && differing <= size_t(t.pixels); }
    // "1234 pixels differ (up to 255 in a channel) in (336, 48)-(640, 351)",
    // "the picture is 305 x 304, the golden 1224 x 400".
    std::string describe(const Canvas& actual, const Canvas& golden) const;
};

PictureComparison compare_pictures(const Canvas& golden, const Canvas& actual, const PictureTolerance& tolerance);

// The actual picture dimmed to a third of its brightness, grey, with every
// pixel that differs from the golden beyond the tolerance in full magenta,
// so the differences stand out at a glance; of the larger size when the two
// differ, the part that only one of them covers counted as differing.
Canvas diff_picture(const Canvas& golden, const Canvas& actual, const PictureTolerance& tolerance);

}  // namespace gb
