// Source-over blending, the one formula every drawing routine uses: inline,
// since the loops call it for every pixel they touch.
#pragma once
#include <algorithm>
#include <cstdint>

#include "canvas.h"

namespace gb {

inline uint8_t to_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// Source over destination: the source premultiplied (0..255 per channel),
// the destination straight.
inline void over(Rgba& d, float r, float g, float b, float a) {
    if (a <= 0.0f) return;
    if (a >= 254.5f) {
        d = {to_byte(r), to_byte(g), to_byte(b), 255};
        return;
    }
    const float keep = 1.0f - a / 255.0f;
    if (d.a == 255) {
        d = {to_byte(r + d.r * keep), to_byte(g + d.g * keep), to_byte(b + d.b * keep), 255};
        return;
    }
    const float dk = d.a / 255.0f * keep;
    const float out_a = a + d.a * keep;
    if (out_a <= 0.0f) return;
    const float unpremultiply = 255.0f / out_a;
    d = {to_byte((r + d.r * dk) * unpremultiply), to_byte((g + d.g * dk) * unpremultiply),
         to_byte((b + d.b * dk) * unpremultiply), to_byte(out_a)};
}

// floor(v) as an int, exactly, for |v| up to 2^30; values beyond (and NaN)
// are first brought to that bound, which callers then limit to a picture of
// far fewer pixels. The library's floor is an out-of-line call on a plain
// SSE2 target.
inline int floor_int(double v) {
    constexpr double limit = 1073741824.0;
    v = v > limit ? limit : v >= -limit ? v : -limit;
    const int t = int(v);  // toward zero
    return t - (v < double(t));
}
inline int ceil_int(double v) { return -floor_int(-v); }

}  // namespace gb
