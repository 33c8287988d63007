// Panel backgrounds: BMP files of every depth and row order as paint
// programs write them, and hostile ones refused in plain words.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "bmp.h"
#include "program.h"

using namespace test;

namespace {

// ---- backgrounds: BMP files as paint programs write them ----

// How a BMP is written: depth, header, row order, colour masks.
struct BmpForm {
    int bits = 24;
    uint32_t header = 40;
    bool top_down = false;
    // Only the red entry is tested, by name() and bmp_of() alike, so a form with masks must have a
    // non-zero red one.
    uint32_t masks[3] = {};  // 32 bits: red, green, blue masks; all 0 for plain BI_RGB
    std::string name() const {
        return std::to_string(bits) + "-bit, " + std::to_string(header) + "-byte header" +
               (top_down ? ", top-down" : "") + (masks[0] ? ", masks" : "");
    }
};

// A small picture whose every pixel is a different colour.
gb::Canvas pattern(int w, int h) {
    // Red depends on x alone and green on y alone, so a swapped row, column or channel shows up in
    // a comparison. Values must fit a byte: at 7 x 5 the largest are 190, 165 and 169, but red
    // would wrap from x = 9 and green from y = 7.
    gb::Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.at(x, y) = {uint8_t(10 + 30 * x), uint8_t(5 + 40 * y), uint8_t(7 * x * y + 1), 255};
    return c;
}

// Builds the whole file in memory: file header, info header, optional masks, palette, then rows.
// The vector starts zeroed, so fields not written here, row padding and the fourth byte of palette
// entries are 0. Numbers are copied in the machine's byte order, which matches the file's on a
// little-endian host.
std::vector<uint8_t> bmp_of(const gb::Canvas& c, const BmpForm& form) {
    const bool has_masks = form.masks[0] != 0;
    // An 8-bit file gets one palette entry per pixel, 35 for a 7 x 5 picture. Indices are stored
    // in a byte, so such a picture may have at most 256 pixels.
    const size_t palette = form.bits == 8 ? size_t(c.width) * c.height : 0;
    // After a 40-byte header the masks take 12 extra bytes; longer headers hold them inside, so
    // nothing is added.
    const size_t masks = has_masks && form.header == 40 ? 12 : 0;
    // Rows are rounded up to whole 4-byte units: 7 pixels at 24 bits are 168 bits, (168 + 31) / 32
    // = 6 units, so 24 bytes of which 3 are padding.
    const size_t stride = (size_t(c.width) * form.bits + 31) / 32 * 4;
    const size_t offset = 14 + form.header + masks + palette * 4;
    std::vector<uint8_t> b(offset + stride * c.height);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, uint32_t(offset));
    put32(14, form.header);
    put32(18, uint32_t(c.width));
    // A negative height is how the format marks rows stored from the top down.
    put32(22, uint32_t(form.top_down ? -c.height : c.height));
    b[26] = 1;
    b[28] = uint8_t(form.bits);
    put32(30, has_masks ? 3 : 0);
    put32(46, uint32_t(palette));
    // Offset 54 serves both layouts: it is just past a 40-byte header, and also where the longer
    // headers keep their mask fields.
    if (has_masks)
        for (int i = 0; i < 3; ++i) put32(54 + 4 * i, form.masks[i]);
    // Shifts a channel up to the lowest set bit of its mask, which suits masks 8 bits wide: red 10
    // under 0x0000FF00 becomes 0x00000A00.
    const auto place = [](uint8_t v, uint32_t mask) { return mask ? uint32_t(v) << std::countr_zero(mask) : 0; };
    for (int y = 0; y < c.height; ++y) {
        // In a bottom-up file picture row 0 is stored last: with 5 rows of 24 bytes from offset 54
        // it starts at 54 + 24 * 4 = 150.
        const size_t row = offset + stride * size_t(form.top_down ? y : c.height - 1 - y);
        for (int x = 0; x < c.width; ++x) {
            const gb::Rgba p = c.at(x, y);
            if (form.bits == 8) {
                const size_t i = size_t(y) * c.width + x, at = 14 + form.header + i * 4;
                b[at] = p.b, b[at + 1] = p.g, b[at + 2] = p.r;
                b[row + x] = uint8_t(i);
            } else if (form.bits == 24) {
                b[row + x * 3] = p.b, b[row + x * 3 + 1] = p.g, b[row + x * 3 + 2] = p.r;
            } else {
                const uint32_t* m = has_masks ? form.masks : nullptr;
                // Without masks the top byte is filled with 0x55, while the picture's alpha is
                // 255, so a reader that took that byte for alpha would be caught.
                const uint32_t v = m ? place(p.r, m[0]) | place(p.g, m[1]) | place(p.b, m[2])
                                     : uint32_t(p.b) | uint32_t(p.g) << 8 | uint32_t(p.r) << 16 | 0x55000000u;
                put32(row + size_t(x) * 4, v);
            }
        }
    }
    return b;
}

TEST(Background, ReadsEveryDepthAndRowOrder) {
    const gb::Canvas picture = pattern(7, 5);  // 7 wide: every depth but 32 pads its rows
    const BmpForm forms[] = {
        {8, 40, false},
        {8, 40, true},
        {8, 124, false},
        {24, 40, false},
        {24, 40, true},
        {24, 108, true},
        {32, 40, false},
        {32, 40, true},
        {32, 40, false, {0x00FF0000, 0x0000FF00, 0x000000FF}},
        {32, 124, true, {0x0000FF00, 0x00FF0000, 0xFF000000}},  // the bytes the other way round
    };
    for (const BmpForm& form : forms) {
        SCOPED_TRACE(form.name());
        std::string why;
        auto read = gb::read_bmp(bmp_of(picture, form), &why);
        ASSERT_TRUE(read) << why;
        ASSERT_EQ(read->width, 7);
        ASSERT_EQ(read->height, 5);
        EXPECT_TRUE(read->pixels == picture.pixels);
    }
    // Writers that leave off the last row's padding.
    std::vector<uint8_t> short_padding = bmp_of(picture, {24, 40, false});
    // The 3 bytes removed are exactly the padding of a 24-byte row holding 21 bytes of pixels, so
    // no pixel is lost.
    short_padding.resize(short_padding.size() - 3);
    std::string why;
    EXPECT_TRUE(gb::read_bmp(short_padding, &why)) << why;
}

TEST(Background, HostileFilesAreRefusedInPlainWords) {
    const gb::Canvas picture = pattern(7, 5);
    const std::vector<uint8_t> eight = bmp_of(picture, {8, 40, false}), rgb = bmp_of(picture, {24, 40, false});
    struct Case {
        const char* what;
        std::vector<uint8_t> base;
        // Edits a copy of base in place, and may resize it.
        std::function<void(std::vector<uint8_t>&)> change;
        std::string error;
    };
    const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // The returned lambda captures by value because at and v are gone once field() returns.
    const auto field = [&](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& b) { put32(b, at, v); }; };
    // Each error is the full expected message. The 24-bit base is 54 + 5 * 24 = 174 bytes, but its
    // last row needs no padding, hence 171 needed; an offset of 0xFFFFFF00 plus 4 * 24 + 21 gives
    // 4294967157, which must not wrap at 32 bits.
    const Case cases[] = {
        {"not a BMP", rgb, [](auto& b) { b[0] = 'P'; }, "not a BMP file (it does not start with \"BM\")"},
        {"headers cut", rgb, [](auto& b) { b.resize(30); }, "BMP file is cut short inside its headers"},
        {"OS/2", rgb, field(14, 12), "OS/2 BMP header; save the picture as a Windows BMP"},
        {"odd header", rgb, field(14, 64),
         "BMP info header of 64 bytes is not one of the Windows headers (40, 52, 56, 108, 124)"},
        {"header past the end", rgb,
         [&](auto& b) {
             put32(b, 14, 124);
             // A 124-byte header would end at 14 + 124 = 138, past these 100 bytes.
             b.resize(100);
         },
         "BMP file is cut short inside its headers"},
        {"16 bits", rgb, [](auto& b) { b[28] = 16; }, "BMP has 16 bits per pixel; backgrounds are read in 8, 24 or 32"},
        {"planes", rgb, [](auto& b) { b[26] = 2; }, "BMP has 2 planes, not 1"},
        {"RLE8", eight, field(30, 1), "BMP of 8 bits is compressed (RLE8); save it uncompressed"},
        {"masks at 24 bits", rgb, field(30, 3),
         "BMP of 24 bits has colour masks, which only 32-bit files may have here"},
        {"PNG inside", rgb, field(30, 5), "BMP of 24 bits is compressed (PNG); save it uncompressed"},
        {"zero width", rgb, field(18, 0), "BMP size 0 x 5 is empty or negative in width"},
        {"negative width", rgb, field(18, uint32_t(-7)), "BMP size -7 x 5 is empty or negative in width"},
        {"wide", rgb, field(18, 8193),
         "BMP size 8193 x 5 is beyond what is read (8192 pixels a side, 16 Mi pixels in all)"},
        {"large", rgb,
         [&](auto& b) {
             // Each side is just within the 8192 limit, so only the total, 64 Mi pixels, can
             // refuse it. The file is also far too short for such rows, so size has to be checked
             // before row data.
             put32(b, 18, 8192);
             put32(b, 22, 8192);
         },
         "BMP size 8192 x 8192 is beyond what is read (8192 pixels a side, 16 Mi pixels in all)"},
        {"height -2^31", rgb, field(22, 0x80000000u),
         "BMP size 7 x 2147483648 is beyond what is read (8192 pixels a side, 16 Mi pixels in all)"},
        {"rows cut", rgb, [](auto& b) { b.resize(b.size() - 4); },
         "BMP pixel rows are cut short (170 bytes, 171 needed)"},
        {"rows far away", rgb, field(10, 0xFFFFFF00u), "BMP pixel rows are cut short (174 bytes, 4294967157 needed)"},
        {"rows in the header", rgb, field(10, 20), "BMP pixel data offset 20 lies inside its headers"},
        {"many colours", eight, field(46, 300), "BMP palette of 300 colours; 8 bits address 256"},
        {"palette past the end", eight,
         [&](auto& b) {
             // A count of 0 stands for the full 256 colours at 8 bits, so the palette would end at
             // 54 + 1024 = 1078, beyond the 400 bytes the file is grown to.
             put32(b, 46, 0);
             b.resize(400);
         },
         "BMP palette runs past the end of the file"},
        {"colour beyond the palette", eight, [](auto& b) { b[b.size() - 8] = 200; },
         "BMP pixel (0, 0) is colour 200 of a palette of 35"},
        {"masks with gaps", bmp_of(picture, {32, 40, false, {0x00FF00FF, 0x0000FF00, 0x000000FF}}), [](auto&) {},
         "BMP colour masks are not runs of contiguous bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The change works on a copy, as the cases are const.
        std::vector<uint8_t> b = c.base;
        c.change(b);
        std::string why;
        EXPECT_FALSE(gb::read_bmp(b, &why));
        EXPECT_EQ(why, c.error);
    }
}

}  // namespace
