/*
 * Sorts a picture's pixels by what becomes of black: check_art counts them into an ArtCheck,
 * art_lines words those counts as notes and a warning, and art_mask paints the clear and merging
 * pixels over a copy of the picture. Counting and painting apply the same tests, black() to the
 * colour as it is and to its at_16_bits() form, so the numbers and the mask agree. Alpha plays no
 * part in the tests.
 */
#include "art_check.h"

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace gb {
namespace {

bool black(Rgb c) { return c.black(); }
bool near_black(Rgb c) {
    return !black(c) && c.r <= near_black_most && c.g <= near_black_most && c.b <= near_black_most;
}
Rgb rgb(Rgba p) { return {p.r, p.g, p.b}; }

std::string colour(Rgb c) {
    char s[24];
    std::snprintf(s, sizeof s, "(%d, %d, %d)", c.r, c.g, c.b);
    return s;
}

}  // namespace

ArtCheck check_art(const Canvas& picture, bool clears_black) {
    ArtCheck a;
    a.width = picture.width, a.height = picture.height;
    a.clears_black = clears_black;
    // The box starts inside out, so the first black pixel sets both corners: a lone one at (5, 7)
    // gives (5, 7) to (6, 8).
    a.x0 = picture.width, a.y0 = picture.height;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const Rgb c = rgb(picture.at(x, y));
            if (black(c)) {
                ++a.black;
                a.x0 = std::min(a.x0, x), a.y0 = std::min(a.y0, y);
                a.x1 = std::max(a.x1, x + 1), a.y1 = std::max(a.y1, y + 1);
                if (clears_black) continue;
            }
            // The count rises only once the test before it holds, and its old value of 0 marks the
            // first such colour. With clears_black, (4, 2, 4) passes both this test and the next
            // and is counted twice, once in each.
            if (near_black(c) && a.near_black++ == 0) a.near_black_colour = c;
            if (clears_black && !black(c) && black(at_16_bits(c)) && a.black_at_16++ == 0) a.black_at_16_colour = c;
        }
    if (a.black == 0) a.x0 = a.y0 = 0;
    return a;
}

Canvas art_mask(const Canvas& picture, bool clears_black) {
    Canvas out = picture;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            Rgba& p = out.at(x, y);
            const Rgb c = rgb(p);
            if (clears_black && black(c)) {
                // Squares of 4 x 4 pixels: (0, 0) gets 150, (4, 0) gets 200 and (4, 4) gets 150
                // again.
                const uint8_t v = ((x / 4 + y / 4) % 2) ? 200 : 150;
                p = {v, v, v, 255};
            } else if (clears_black && black(at_16_bits(c))) {
                p = {255, 0, 255, 255};
            } else {
                p.a = 255;
            }
        }
    return out;
}

std::vector<ArtLine> art_lines(const ArtCheck& a, const std::string& what, bool tell_clear) {
    std::vector<ArtLine> out;
    if (tell_clear && a.clears_black && a.black > 0)
        out.push_back({false, what + ": " + counted(long(a.black), "pure-black pixel") + ", from (" +
                                  std::to_string(a.x0) + ", " + std::to_string(a.y0) + ") to (" +
                                  std::to_string(a.x1 - 1) + ", " + std::to_string(a.y1 - 1) +
                                  "), will be clear: what lies behind shows through there"});
    if (a.clears_black && a.near_black > 0)
        out.push_back({false, what + ": " + counted(long(a.near_black), "pixel") + " of near-black colours such as " +
                                  colour(a.near_black_colour) + " look black but are drawn, not clear"});
    // No test of clears_black is needed: check_art leaves this count at 0 without it.
    if (a.black_at_16 > 0)
        out.push_back({true, what + ": " + counted(long(a.black_at_16), "pixel") + " of colours such as " +
                                 colour(a.black_at_16_colour) +
                                 " become pure black at 16 bits a pixel, the clear colour, and are clear there"});
    return out;
}

Canvas picture_of(const Dib& dib) {
    Canvas out(dib.width, dib.height);
    for (int y = 0; y < dib.height; ++y)
        for (int x = 0; x < dib.width; ++x) {
            const Rgb c = dib.at(x, y);
            out.at(x, y) = {c.r, c.g, c.b, 255};
        }
    return out;
}

}  // namespace gb
