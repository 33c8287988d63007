/*
 * Builds the message that brings one page from the picture it was last sent to the current one.
 * encode chooses the rectangles, by comparing the given regions with shown_ or by taking the whole
 * picture after a change of size, then writes the header and the pixels. It brings shown_ up to
 * date as it goes, so every message it returns must reach the page, in order, or forget() must be
 * called.
 */
#include "serve/frames.h"

#include <algorithm>
#include <cstring>

namespace gb {
namespace {

// Low byte first, whatever the machine's byte order. Bits above the sixteenth are dropped, so a
// value must be below 65536 to arrive intact.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// The smallest box within `b` holding every pixel where `a` and `s` differ;
// width 0 when none does.
Box changed_within(const Canvas& a, const Canvas& s, Box b) {
    // The box starts inside out, so the first differing row sets both sides: with b.x 10 and width
    // 5, x0 starts at 15 and x1 at 9.
    int x0 = b.x + b.width, x1 = b.x - 1, y0 = -1, y1 = -1;
    for (int y = b.y; y < b.y + b.height; ++y) {
        const Rgba* pa = &a.at(b.x, y);
        const Rgba* ps = &s.at(b.x, y);
        // Skipping equal rows is also what ends the two unbounded scans below: they run only on a
        // row with a differing pixel.
        if (std::memcmp(pa, ps, size_t(b.width) * sizeof(Rgba)) == 0) continue;
        if (y0 < 0) y0 = y;
        y1 = y;
        int l = 0, r = b.width - 1;
        while (pa[l] == ps[l]) ++l;
        while (pa[r] == ps[r]) --r;
        x0 = std::min(x0, b.x + l);
        x1 = std::max(x1, b.x + r);
    }
    if (y0 < 0) return {b.x, b.y, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

// The count follows magic (4), update (4), time (8), width (2) and height (2), hence bytes 20 and
// 21. A message shorter than the header counts as carrying none.
uint16_t frame_rectangles(const std::vector<uint8_t>& m) { return m.size() < 24 ? 0 : uint16_t(m[20] | m[21] << 8); }

std::vector<uint8_t> FrameEncoder::encode(const Canvas& picture, const std::vector<Box>& regions, uint32_t update,
                                          double time) {
    std::vector<Box> boxes;
    const bool whole = shown_.width != picture.width || shown_.height != picture.height;
    if (whole) {
        shown_ = picture;
        if (picture.width > 0 && picture.height > 0) boxes.push_back({0, 0, picture.width, picture.height});
    } else {
        for (Box r : regions) {
            const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
            const int x1 = std::min(picture.width, r.x + r.width), y1 = std::min(picture.height, r.y + r.height);
            if (x1 <= x0 || y1 <= y0) continue;
            const Box c = changed_within(picture, shown_, {x0, y0, x1 - x0, y1 - y0});
            if (c.width == 0) continue;
            boxes.push_back(c);
            // Copied at once, so a later region that overlaps this one finds these pixels equal
            // and does not send them again.
            for (int y = c.y; y < c.y + c.height; ++y)
                std::memcpy(&shown_.at(c.x, y), &picture.at(c.x, y), size_t(c.width) * sizeof(Rgba));
        }
    }
    // The exact size: one 10 by 5 rectangle gives 24 + 8 + 200 = 232 bytes.
    size_t bytes = 24;
    for (const Box& b : boxes) bytes += 8 + size_t(b.width) * b.height * 4;
    std::vector<uint8_t> m;
    m.reserve(bytes);
    put32(m, frame_magic);
    put32(m, update);
    uint64_t t;
    // The double travels as its bit pattern, low half first.
    std::memcpy(&t, &time, sizeof t);
    put32(m, uint32_t(t));
    put32(m, uint32_t(t >> 32));
    put16(m, uint32_t(picture.width));
    put16(m, uint32_t(picture.height));
    put16(m, uint32_t(boxes.size()));
    put16(m, whole ? frame_whole : 0);
    for (const Box& b : boxes) {
        put16(m, uint32_t(b.x));
        put16(m, uint32_t(b.y));
        put16(m, uint32_t(b.width));
        put16(m, uint32_t(b.height));
        const size_t at = m.size();
        m.resize(at + size_t(b.width) * b.height * 4);
        for (int y = 0; y < b.height; ++y)
            std::memcpy(&m[at + size_t(y) * b.width * 4], &picture.at(b.x, b.y + y), size_t(b.width) * 4);
    }
    return m;
}

}  // namespace gb
