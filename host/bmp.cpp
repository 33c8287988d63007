/*
 * Turns the bytes of a BMP file into an opaque Canvas, or into one line saying why not.
 * parse_header does all the checking of sizes and offsets and fills a Header; bmp_size stops
 * there, while read_bmp goes on to allocate the canvas and decode the rows. The decoding loop
 * therefore indexes the file without bounds checks of its own, and relies on parse_header having
 * returned true. Only a palette index, which no header reveals, is still checked pixel by pixel.
 */
#include "bmp.h"

#include <bit>

namespace gb {
namespace {

// Little-endian, built byte by byte, so `at` needs no alignment. The caller must already know that
// at + 4 bytes are there.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// One colour channel of a 32-bit pixel: where its bits are and how many.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;  // mask >> shift
    // Stretches the channel's own range to 0..255, rounding to nearest: with 5 bits (max 31) a
    // value of 16 gives (16 * 255 + 15) / 31 = 132. The product is taken in 64 bits because a mask
    // may be up to 32 bits wide. A max of 0 is an absent channel and must return before the
    // division.
    uint8_t of(uint32_t pixel) const {
        if (!max) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        return uint8_t(max == 255 ? v : (uint64_t(v) * 255 + max / 2) / max);
    }
};

// A mask is usable when its bits are contiguous (or it is 0: the channel is black).
std::optional<Channel> channel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    // Returning here also keeps the shift below 32: countr_zero of 0 is 32, and shifting a 32-bit
    // value by that is undefined.
    if (!mask) return c;
    c.shift = std::countr_zero(mask);
    c.max = mask >> c.shift;
    // A run of ones plus 1 shares no bit with the run: 0xF800 gives max 31, and 31 & 32 is 0. A
    // mask with a gap, such as 0x5, gives 5 & 6 = 4 and is refused.
    if ((c.max & (c.max + 1)) != 0) return std::nullopt;
    return c;
}

struct Header {
    int width = 0, height = 0;  // height positive
    bool top_down = false;
    int bits = 0;
    size_t pixels = 0;         // offset of the first stored row
    uint64_t stride = 0;       // bytes from one stored row to the next
    size_t palette = 0;        // offset of the palette (8 bits)
    uint32_t colours = 0;      // palette entries (8 bits)
    Channel red, green, blue;  // 32 bits
};

// Always false, so that a check can report and leave parse_header in one statement. A null `error`
// drops the reason.
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

// The order of the checks matters: each read of a field comes after the size test that covers it,
// and the dimensions are limited before they are multiplied into row offsets. *h is complete only
// when this returns true.
bool parse_header(std::span<const uint8_t> b, Header* h, std::string* error) {
    if (b.size() < 2 || b[0] != 'B' || b[1] != 'M')
        return fail(error, "not a BMP file (it does not start with \"BM\")");
    if (b.size() < 14 + 4) return fail(error, "BMP file is cut short inside its headers");
    const uint32_t info = u32(b, 14);
    if (info == 12) return fail(error, "OS/2 BMP header; save the picture as a Windows BMP");
    if (info != 40 && info != 52 && info != 56 && info != 108 && info != 124)
        return fail(error, "BMP info header of " + std::to_string(info) +
                               " bytes is not one of the Windows headers (40, 52, 56, 108, 124)");
    // The smallest header accepted is 40 bytes, so from here on the first 54 bytes exist, which
    // covers the fixed fields read below.
    if (b.size() < 14 + size_t(info)) return fail(error, "BMP file is cut short inside its headers");

    const int32_t width = int32_t(u32(b, 18)), height = int32_t(u32(b, 22));
    const uint16_t planes = u16(b, 26), bits = u16(b, 28);
    const uint32_t compression = u32(b, 30), used = u32(b, 46), offset = u32(b, 10);
    if (planes != 1) return fail(error, "BMP has " + std::to_string(planes) + " planes, not 1");
    if (bits != 8 && bits != 24 && bits != 32)
        return fail(error, "BMP has " + std::to_string(bits) + " bits per pixel; backgrounds are read in 8, 24 or 32");
    // Widths and heights as int64: -2^31 has no positive counterpart in 32 bits.
    const int64_t w = width, ht = height < 0 ? -int64_t(height) : int64_t(height);
    if (w <= 0 || ht == 0)
        return fail(error, "BMP size " + std::to_string(width) + " x " + std::to_string(height) +
                               " is empty or negative in width");
    // The sides are tested first, so the product is of two numbers of at most 8192 and cannot
    // overflow.
    if (w > bmp_max_side || ht > bmp_max_side || w * ht > bmp_max_pixels)
        return fail(error, "BMP size " + std::to_string(w) + " x " + std::to_string(ht) + " is beyond what is read (" +
                               std::to_string(bmp_max_side) + " pixels a side, " +
                               std::to_string(bmp_max_pixels >> 20) + " Mi pixels in all)");
    h->width = int(w);
    h->height = int(ht);
    h->top_down = height < 0;
    h->bits = bits;

    size_t after_header = 14 + info;
    if (bits == 32 && (compression == 3 || compression == 6)) {
        // Masks follow a 40-byte header (three, or four with alpha); longer headers hold them.
        size_t masks = 14 + 40;
        // Only after a 40-byte header do the masks take up extra room. In the longer headers the
        // same offset, 54, falls inside the header, so after_header already counts them.
        if (info == 40) after_header += compression == 6 ? 16 : 12;
        if (b.size() < masks + 12) return fail(error, "BMP file is cut short inside its colour masks");
        const auto r = channel(u32(b, masks)), g = channel(u32(b, masks + 4)), bl = channel(u32(b, masks + 8));
        if (!r || !g || !bl) return fail(error, "BMP colour masks are not runs of contiguous bits");
        h->red = *r;
        h->green = *g;
        h->blue = *bl;
    } else if (compression != 0) {
        if (compression == 3 || compression == 6)
            return fail(error, "BMP of " + std::to_string(bits) +
                                   " bits has colour masks, which only 32-bit files may have here");
        static const char* const names[] = {"", "RLE8", "RLE4", "", "JPEG", "PNG"};
        const std::string name = compression < 6 ? names[compression] : "method " + std::to_string(compression);
        return fail(error,
                    "BMP of " + std::to_string(bits) + " bits is compressed (" + name + "); save it uncompressed");
    } else if (bits == 32) {
        // The plain layout expressed as masks, so read_bmp has one path for all 32-bit files.
        // These constants are contiguous runs, so channel() cannot return nullopt here.
        h->red = *channel(0x00FF0000);
        h->green = *channel(0x0000FF00);
        h->blue = *channel(0x000000FF);
    }

    if (bits == 8) {
        if (used > 256) return fail(error, "BMP palette of " + std::to_string(used) + " colours; 8 bits address 256");
        // A count of 0 in the header stands for the full 256 entries.
        h->colours = used ? used : 256;
        h->palette = after_header;
        if (h->palette + size_t(h->colours) * 4 > b.size())
            return fail(error, "BMP palette runs past the end of the file");
    }

    // Rows are padded to whole groups of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // * 4 = 12 bytes.
    h->stride = (uint64_t(w) * bits + 31) / 32 * 4;
    if (offset < after_header)
        return fail(error, "BMP pixel data offset " + std::to_string(offset) + " lies inside its headers");
    h->pixels = offset;
    // The last row's padding may be missing: some writers leave it off.
    const uint64_t need = uint64_t(offset) + h->stride * uint64_t(ht - 1) + (uint64_t(w) * bits + 7) / 8;
    if (need > b.size())
        return fail(error, "BMP pixel rows are cut short (" + std::to_string(b.size()) + " bytes, " +
                               std::to_string(need) + " needed)");
    return true;
}

}  // namespace

std::optional<std::pair<int, int>> bmp_size(std::span<const uint8_t> file, std::string* error) {
    Header h;
    if (!parse_header(file, &h, error)) return std::nullopt;
    return std::pair{h.width, h.height};
}

std::optional<Canvas> read_bmp(std::span<const uint8_t> file, std::string* error) {
    Header h;
    if (!parse_header(file, &h, error)) return std::nullopt;
    Canvas c(h.width, h.height);
    for (int y = 0; y < h.height; ++y) {
        // Canvas row 0 is the top one; in a bottom-up file it is stored last, so with a height of
        // 10 it is read from stored row 9.
        const size_t row = h.pixels + size_t(h.stride) * size_t(h.top_down ? y : h.height - 1 - y);
        for (int x = 0; x < h.width; ++x) {
            Rgba& out = c.at(x, y);
            out.a = 255;
            if (h.bits == 8) {
                const uint32_t i = file[row + x];
                // A palette may hold fewer than 256 colours, and an index beyond it would take
                // other bytes of the file as a colour. One such pixel refuses the whole picture.
                if (i >= h.colours) {
                    fail(error, "BMP pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is colour " +
                                    std::to_string(i) + " of a palette of " + std::to_string(h.colours));
                    return std::nullopt;
                }
                // Palette entries are 4 bytes each, blue first; the fourth is not used.
                const size_t p = h.palette + i * 4;
                out.r = file[p + 2], out.g = file[p + 1], out.b = file[p];
            } else if (h.bits == 24) {
                const size_t p = row + size_t(x) * 3;
                out.r = file[p + 2], out.g = file[p + 1], out.b = file[p];
            } else {
                const uint32_t v = u32(file, row + size_t(x) * 4);
                out.r = h.red.of(v), out.g = h.green.of(v), out.b = h.blue.of(v);
            }
        }
    }
    return c;
}

}  // namespace gb
