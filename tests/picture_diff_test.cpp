// Two pictures compared within a tolerance, and the diff picture.
#include <gtest/gtest.h>

#include <tuple>

#include "picture_diff.h"

namespace {

gb::Canvas tiny() {
    gb::Canvas c(3, 2);
    for (size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = {uint8_t(40 * i), uint8_t(255 - i), 7, uint8_t(i * 50)};
    return c;
}

// A pixel differs beyond the channel tolerance in any channel; the count,
// the largest difference and the box say where; another size never matches.
TEST(PictureDiff, CountsPixelsBeyondTheToleranceAndMarksThem) {
    const gb::Canvas a = tiny();
    gb::Canvas b = a;
    b.at(0, 0).r += 3;
    b.at(2, 1).a -= 9;
    const std::tuple<gb::PictureTolerance, size_t, bool> cases[] = {
        {{0, 0}, 2, false}, {{2, 0}, 2, true}, {{0, 3}, 1, false}, {{1, 3}, 1, true}, {{0, 9}, 0, true}};
    for (const auto& [tolerance, differing, matches] : cases) {
        const gb::PictureComparison c = gb::compare_pictures(a, b, tolerance);
        EXPECT_EQ(c.differing, differing) << tolerance.pixels << "," << tolerance.channel;
        EXPECT_EQ(c.matches(tolerance), matches) << tolerance.pixels << "," << tolerance.channel;
        EXPECT_EQ(c.largest, 9);
    }
    const gb::PictureComparison c = gb::compare_pictures(a, b, {});
    EXPECT_EQ(c.describe(b, a), "2 pixels differ (up to 9 in a channel) in (0, 0)-(2, 1)");
    const gb::Canvas d = gb::diff_picture(a, b, {0, 3});
    EXPECT_EQ(d.at(2, 1), (gb::Rgba{255, 0, 255, 255}));
    EXPECT_EQ(d.at(0, 0).a, 255);
    EXPECT_NE(d.at(0, 0), (gb::Rgba{255, 0, 255, 255}));
    EXPECT_FALSE(gb::compare_pictures(a, gb::Canvas(2, 3), {100, 255}).matches({100, 255}));
    EXPECT_EQ(gb::diff_picture(a, gb::Canvas(2, 3), {}).width, 3);
}

}  // namespace
