// The needle mathematics on its own, on a made-up table of three points
// around a pivot: from a reading to a direction, and the turn toward it at a
// limited rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "needle.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Seen from the pivot (50, 50): down-right (135 degrees), straight down
// (180), down-left (-135, which the table carries on to 225). The sweep
// crosses the +-180 line, where a needle that took the short way back would
// swing across the face.
constexpr PixelPoint pivot{50, 50};
constexpr NonlinearityPoint points[] = {
    {.point = {60, 60}, .value = 0.0},
    {.point = {50, 70}, .value = 10.0},
    {.point = {40, 60}, .value = 30.0},
};

gb::NeedleTable table() { return gb::make_table(pivot, points, 3); }

TEST(NeedleMath, DirectionFromAPivot) {
    const struct {
        PixelPoint to;
        double degrees;
    } cases[] = {
        {{50, 20}, 0.0},  {{80, 50}, 90.0},  {{50, 80}, 180.0},  {{20, 50}, -90.0},
        {{60, 40}, 45.0}, {{40, 40}, -45.0}, {{40, 60}, -135.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(gb::direction_to(pivot, c.to), c.degrees, 1e-12) << "to (" << c.to.x << ", " << c.to.y << ")";
}

TEST(NeedleMath, DirectionsFoldIntoOneTurn) {
    const double cases[][2] = {{0, 0},     {180, 180}, {-180, 180}, {190, -170}, {-190, 170},
                               {540, 180}, {725, 5},   {inf, 0},    {nan, 0}};
    for (const auto& [degrees, folded] : cases) EXPECT_EQ(gb::normalize_degrees(degrees), folded) << degrees;
}

TEST(NeedleMath, TableRunsClockwiseWithoutWrapping) {
    const gb::NeedleTable t = table();
    ASSERT_EQ(t.values, (std::vector<double>{0, 10, 30}));
    ASSERT_EQ(t.directions.size(), 3u);
    EXPECT_NEAR(t.directions[0], 135.0, 1e-12);
    EXPECT_NEAR(t.directions[1], 180.0, 1e-12);
    EXPECT_NEAR(t.directions[2], 225.0, 1e-12);
}

TEST(NeedleMath, ReadingToDirection) {
    const gb::NeedleTable t = table();
    const double first = t.directions[0], second = t.directions[1], last = t.directions[2];
    const struct {
        const char* what;
        double reading, direction;
    } cases[] = {
        {"the first value", 0.0, first},
        {"the second value", 10.0, second},
        {"the last value", 30.0, last},
        {"halfway to the second", 5.0, first + 0.5 * (second - first)},
        {"a quarter past the second, across the +-180 line", 15.0, second + 0.25 * (last - second)},
        {"just below the last", 29.999, second + 0.99995 * (last - second)},
        {"below the first", -1.0, first},
        {"far below the first", -1e300, first},
        {"above the last", 31.0, last},
        {"far above the last", 1e300, last},
        {"NaN", nan, first},
        {"infinity", inf, last},
        {"minus infinity", -inf, first},
    };
    for (const auto& c : cases) {
        const double d = gb::direction_for(t, c.reading);
        // Table values land on their point's direction exactly, not nearly.
        if (c.reading == 0.0 || c.reading == 10.0 || c.reading == 30.0)
            EXPECT_EQ(d, c.direction) << c.what;
        else
            EXPECT_NEAR(d, c.direction, 1e-9) << c.what;
    }
    // Drawn, a reading past the +-180 line points down-left, not down-right.
    EXPECT_NEAR(gb::normalize_degrees(gb::direction_for(t, 20.0)), -157.5, 1e-9);
}

TEST(NeedleMath, TurnAtALimitedRate) {
    const struct {
        const char* what;
        double current, target, max_step, result;
    } cases[] = {
        {"within the step: straight there", 170.0, 175.0, 20.0, 175.0},
        {"stops short, clockwise", 135.0, 225.0, 20.0, 155.0},
        {"stops short, anticlockwise", 225.0, 135.0, 20.0, 205.0},
        {"across the +-180 line, clockwise", 170.0, 202.5, 20.0, 190.0},
        {"across the +-180 line, back", 190.0, 157.5, 20.0, 170.0},
        {"exactly one step away", 160.0, 180.0, 20.0, 180.0},
        {"already there", 180.0, 180.0, 20.0, 180.0},
        {"no limit: a rate of 0", 135.0, 225.0, 0.0, 225.0},
        {"no limit: a negative rate", 135.0, 225.0, -5.0, 225.0},
        {"no limit: a NaN rate", 135.0, 225.0, nan, 225.0},
    };
    for (const auto& c : cases) EXPECT_EQ(gb::turn_toward(c.current, c.target, c.max_step), c.result) << c.what;
}

// From the first point to the last, 20 degrees an update (360 per second at
// 18 Hz): four whole steps, then the rest.
TEST(NeedleMath, SweepStopsShortUntilItArrives) {
    const gb::NeedleTable t = table();
    const double target = gb::direction_for(t, 30.0);
    std::vector<double> shown;
    for (double d = t.directions[0]; shown.size() < 10 && (shown.empty() || shown.back() != target);)
        shown.push_back(d = gb::turn_toward(d, target, 360.0 / 18.0));
    ASSERT_EQ(shown.size(), 5u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(shown[i], 135.0 + 20.0 * double(i + 1), 1e-9) << "update " << i + 1;
    EXPECT_EQ(shown[4], target);
}

}  // namespace
