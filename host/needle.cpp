/*
 * Turns a gauge reading into a needle angle. make_table converts each point to a direction from
 * the pivot and unwraps the sequence, and direction_for interpolates in that table. turn_toward
 * compares angles by plain subtraction, so both of its angles must be on the same unwrapped scale.
 */
#include "needle.h"

#include <cmath>
#include <numbers>

namespace gb {

double normalize_degrees(double d) {
    if (!std::isfinite(d)) return 0.0;
    d = std::fmod(d, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

double direction_to(PixelPoint from, PixelPoint to) {
    // Screen y grows downward, so from.y - to.y is positive upward; passing x first makes straight
    // up 0 and right 90.
    return normalize_degrees(std::atan2(double(to.x - from.x), double(from.y - to.y)) * 180.0 / std::numbers::pi);
}

NeedleTable make_table(PixelPoint pivot, const NonlinearityPoint* points, int count) {
    NeedleTable t;
    for (int i = 0; i < count; ++i) {
        const double d = direction_to(pivot, points[i].point);
        t.values.push_back(points[i].value);
        if (i == 0) {
            t.directions.push_back(d);
        } else {
            // Adding 720 keeps the dividend positive: from 170 to -170, fmod(380, 360) gives 20,
            // and 190 is stored.
            double arc = std::fmod(d - normalize_degrees(t.directions.back()) + 720.0, 360.0);
            t.directions.push_back(t.directions.back() + arc);
        }
    }
    return t;
}

double direction_for(const NeedleTable& t, double reading) {
    const size_t n = t.values.size();
    if (n == 0) return 0.0;
    if (!(reading > t.values[0])) return t.directions[0];  // also NaN
    for (size_t i = 0; i + 1 < n; ++i) {
        const double lo = t.values[i], hi = t.values[i + 1];
        if (reading == hi) return t.directions[i + 1];
        if (reading < hi) {
            if (!(hi > lo)) return t.directions[i];
            // Values 0 and 10 at 170 and 190 put reading 5 at 180.
            const double f = (reading - lo) / (hi - lo);
            return t.directions[i] + f * (t.directions[i + 1] - t.directions[i]);
        }
    }
    return t.directions[n - 1];
}

double turn_toward(double current, double target, double max_step) {
    if (!(max_step > 0.0)) return target;
    if (target > current + max_step) return current + max_step;
    if (target < current - max_step) return current - max_step;
    return target;
}

}  // namespace gb
