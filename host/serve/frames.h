// Pictures for the page as binary WebSocket messages: only the rectangles
// in which the picture differs from what that page already has, as raw
// RGBA. On the twin panel a PNG of the whole picture takes 60 to 80 ms to
// make and fetch (GET /picture.png, 429 KB), more than the 55 ms between
// updates; the changed rectangles are copies of a few needles' boxes.
//
// Message layout, little-endian:
//   "GBF1"  u32 update number  f64 host time (seconds)
//   u16 picture width  u16 picture height  u16 rectangle count  u16 flags (1: whole picture)
//   each rectangle: u16 x  u16 y  u16 width  u16 height, then width * height * 4 bytes
//   of RGBA (straight alpha), rows top-down
#pragma once
#include <cstdint>
#include <vector>

#include "canvas.h"
#include "serve/session.h"

namespace gb {

inline constexpr uint32_t frame_magic = 0x31464247;  // "GBF1"
inline constexpr uint16_t frame_whole = 1;

// The rectangles a message carries (0 when nothing changed).
uint16_t frame_rectangles(const std::vector<uint8_t>& message);

// One page's view: what it was last sent.
class FrameEncoder {
public:
    // The message that brings the page to `picture`. Only `regions` are
    // compared; the rest of the picture is taken as unchanged, unless the
    // page has no picture yet (or one of another size, or forget() was called):
    // then the whole picture goes.
    std::vector<uint8_t> encode(const Canvas& picture, const std::vector<Box>& regions, uint32_t update, double time);
    void forget() { shown_ = Canvas(); }

private:
    Canvas shown_;
};

}  // namespace gb
