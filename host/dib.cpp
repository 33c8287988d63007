/*
 * Turns the bytes of an 8-bit bitmap into a Dib, checking the headers and the length before any
 * palette or pixel is copied. parse_bmp_file strips the file header and hands the rest to
 * parse_dib, so both apply the same format rules.
 */
#include "dib.h"

#include <cstring>

namespace gb {
namespace {

// Builds the value byte by byte, low byte first, so alignment does not matter. The caller must
// have checked that four bytes follow at.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The false is discarded: callers write fail(...), std::nullopt to record the reason and return in
// one statement.
bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

}  // namespace

std::optional<Dib> parse_dib(std::span<const uint8_t> b, std::string* error) {
    constexpr size_t info = 40, palette_bytes = 256 * 4;
    // Must come first, since the header and palette reads below rely on these 1064 bytes.
    if (b.size() < info + palette_bytes) return fail(error, "bitmap shorter than its headers"), std::nullopt;
    const int32_t width = int32_t(u32(b, 4)), height = int32_t(u32(b, 8));
    if (u32(b, 0) != info) return fail(error, "bitmap info header is not 40 bytes"), std::nullopt;
    // The upper limit also keeps stride times height small, at most 4096 * 4096 bytes, so the
    // length test below cannot overflow.
    if (width <= 0 || width > 4096 || height <= 0 || height > 4096)
        return fail(error, "bitmap size " + std::to_string(width) + " x " + std::to_string(height) +
                               " out of range (rows must be bottom-up)"),
               std::nullopt;
    if (u16(b, 12) != 1) return fail(error, "bitmap planes is not 1"), std::nullopt;
    if (u16(b, 14) != 8) return fail(error, "bitmap is not 8 bits per pixel"), std::nullopt;
    if (u32(b, 16) != 0) return fail(error, "bitmap is compressed"), std::nullopt;
    const uint32_t used = u32(b, 32);
    if (used != 0 && used != 256) return fail(error, "bitmap palette is not 256 entries"), std::nullopt;
    // Rounds up to a multiple of 4: a width of 5 gives (5 + 3) & ~3 = 8.
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    if (b.size() < info + palette_bytes + stride * size_t(height))
        return fail(error, "bitmap pixel rows are truncated"), std::nullopt;

    Dib d;
    d.width = width;
    d.height = height;
    for (int i = 0; i < 256; ++i) {
        const size_t at = info + size_t(i) * 4;
        // Entries are stored blue, green, red, so the first and third bytes swap places.
        d.palette[i] = {b[at + 2], b[at + 1], b[at]};
        d.palette_reserved[i] = b[at + 3];
    }
    d.pixels.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        // Flips the rows: with height 3, output row 0 comes from stored row 2. Copying width bytes
        // leaves the padding behind.
        const size_t row = info + palette_bytes + stride * size_t(height - 1 - y);
        std::memcpy(&d.pixels[size_t(y) * width], &b[row], size_t(width));
    }
    return d;
}

std::optional<Dib> parse_bmp_file(std::span<const uint8_t> b, std::string* error) {
    if (b.size() < 14 || b[0] != 'B' || b[1] != 'M') return fail(error, "not a BMP file"), std::nullopt;
    // The offset must be 1078, the end of the palette, because parse_dib expects the pixels right
    // there.
    if (u32(b, 10) != 14 + 40 + 256 * 4)
        return fail(error, "BMP pixel offset does not follow a 256-entry palette"), std::nullopt;
    return parse_dib(b.subspan(14), error);
}

}  // namespace gb
