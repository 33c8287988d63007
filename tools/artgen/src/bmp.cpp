/*
 * Builds a palette-indexed picture into one byte vector and writes such a vector to disk.
 * encode_bmp works out its sizes first, because the headers state the total length and the pixel
 * offset before any pixel is appended. Fields go out strictly in order through u16 and u32, so the
 * order of the calls is the file layout.
 */
#include "bmp.h"

#include <fstream>
#include <stdexcept>

namespace artgen {

namespace {
// Low byte first; bits above the sixteenth are dropped, so u32 can pass its upper half simply
// shifted down.
void u16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void u32(std::vector<uint8_t>& out, uint32_t v) {
    u16(out, v & 0xFFFF);
    u16(out, v >> 16);
}
}  // namespace

std::vector<uint8_t> encode_bmp(const Palette& palette, const Indexed& image) {
    constexpr uint32_t file_header = 14, info_header = 40, palette_bytes = 256 * 4;
    // Rounds up to a multiple of 4: width 106 gives 109 & ~3 = 108, two bytes of padding.
    const uint32_t stride = (uint32_t(image.width) + 3) & ~3u;
    const uint32_t pixel_bytes = stride * uint32_t(image.height);
    // Comes to 1078, which matches where the rows start only if the palette holds 256 entries.
    const uint32_t offset = file_header + info_header + palette_bytes;

    std::vector<uint8_t> out;
    out.reserve(offset + pixel_bytes);
    out.push_back('B');
    out.push_back('M');
    u32(out, offset + pixel_bytes);
    u32(out, 0);  // two reserved words
    u32(out, offset);
    u32(out, info_header);
    u32(out, uint32_t(image.width));
    u32(out, uint32_t(image.height));  // positive: rows stored bottom-up
    u16(out, 1);                       // planes
    u16(out, 8);                       // bits per pixel
    u32(out, 0);                       // no compression
    u32(out, pixel_bytes);
    u32(out, 2835);  // 72 dots per inch, both ways
    u32(out, 2835);
    u32(out, 256);  // colours used
    u32(out, 0);    // colours important: all
    for (const Rgb& c : palette.colours) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        const uint8_t* row = &image.indices[size_t(y) * image.width];
        out.insert(out.end(), row, row + image.width);
        out.insert(out.end(), stride - uint32_t(image.width), 0);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream in a failed state that the write does not clear, so this
    // test reports it too.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace artgen
