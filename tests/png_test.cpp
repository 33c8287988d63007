// PNG and animated PNG files: chunks, frames and pixels read back exactly,
// and an unfinished writer leaving nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "png.h"
#include "program.h"

using namespace test;

namespace {

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return scratch_folder("png_test/" + name); }
// ---- animated PNG ----

gb::Canvas filled(int w, int h, gb::Rgba c) { return gb::Canvas(w, h, c); }

// Decodes one frame's zlib data as a PNG of its own.
gb::Canvas decode_frame(const std::vector<uint8_t>& zdata, int w, int h) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c;
        for (int s : {24, 16, 8, 0}) c.push_back(uint8_t(data.size() >> s));
        c.insert(c.end(), type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        const uint32_t crc = gb::crc32(c.data() + 4, data.size() + 4);
        for (int s : {24, 16, 8, 0}) c.push_back(uint8_t(crc >> s));
        png.insert(png.end(), c.begin(), c.end());
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {uint32_t(w), uint32_t(h)})
        for (int s : {24, 16, 8, 0}) ihdr.push_back(uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", zdata);
    chunk("IEND", {});
    return test::decode_png(png).value_or(gb::Canvas());
}

TEST(Apng, ChunksFramesAndPixelsReadBack) {
    const std::string path = scratch("apng") + "/anim.png";
    const gb::Rgba blue{10, 20, 200, 255}, red{230, 20, 10, 255};
    gb::Canvas f1 = filled(40, 30, blue), f2 = f1;
    for (int y = 5; y < 7; ++y)
        for (int x = 10; x < 13; ++x) f2.at(x, y) = red;
    std::vector<gb::Canvas> frames = {f1, f2, f2};
    const double times[] = {0.0, 0.5, 0.75};

    std::string e;
    {
        gb::ApngWriter w;
        ASSERT_TRUE(w.open(path, 40, 30, &e)) << e;
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(w.add_frame(frames[i], times[i], &e)) << e;
        EXPECT_FALSE(gb::file_exists(path));  // nothing in place until the end
        EXPECT_FALSE(w.add_frame(filled(41, 30, blue), 1.0, &e));
        ASSERT_TRUE(w.finish(1.0, &e)) << e;
    }
    auto chunks = gb::read_png_chunks(read_bytes(path), &e);
    ASSERT_TRUE(chunks) << e;
    std::string order;
    for (const gb::PngChunk& c : *chunks) {
        order += c.type + " ";
        EXPECT_TRUE(c.crc_ok) << c.type;
    }
    EXPECT_EQ(order, "IHDR acTL fcTL IDAT fcTL fdAT fcTL fdAT IEND ");
    EXPECT_EQ(gb::be32((*chunks)[1].data.data()), 3u);      // frames
    EXPECT_EQ(gb::be32((*chunks)[1].data.data() + 4), 0u);  // played forever

    // Sequence numbers run 0.. over fcTL and fdAT; regions and delays.
    struct Region {
        uint32_t w, h, x, y;
        uint16_t num, den;
    };
    std::vector<Region> regions;
    uint32_t sequence = 0;
    gb::Canvas shown(40, 30);
    for (size_t i = 0; i < chunks->size(); ++i) {
        const gb::PngChunk& c = (*chunks)[i];
        const uint8_t* d = c.data.data();
        if (c.type == "fcTL") {
            EXPECT_EQ(gb::be32(d), sequence++);
            regions.push_back({gb::be32(d + 4), gb::be32(d + 8), gb::be32(d + 12), gb::be32(d + 16), gb::be16(d + 20),
                               gb::be16(d + 22)});
            EXPECT_EQ(d[24], 0);  // dispose none
            EXPECT_EQ(d[25], 0);  // blend source
        } else if (c.type == "IDAT" || c.type == "fdAT") {
            std::vector<uint8_t> z = c.data;
            if (c.type == "fdAT") {
                EXPECT_EQ(gb::be32(d), sequence++);
                z.erase(z.begin(), z.begin() + 4);
            }
            const Region& r = regions.back();
            gb::Canvas part = decode_frame(z, int(r.w), int(r.h));
            ASSERT_EQ(part.width, int(r.w));
            for (uint32_t y = 0; y < r.h; ++y)
                for (uint32_t x = 0; x < r.w; ++x) shown.at(int(r.x + x), int(r.y + y)) = part.at(int(x), int(y));
            EXPECT_EQ(shown.pixels, frames[regions.size() - 1].pixels) << "frame " << regions.size();
        }
    }
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].w, 40u);
    EXPECT_EQ(regions[0].h, 30u);
    EXPECT_EQ(regions[1].x, 10u);  // only the changed rectangle
    EXPECT_EQ(regions[1].y, 5u);
    EXPECT_EQ(regions[1].w, 3u);
    EXPECT_EQ(regions[1].h, 2u);
    EXPECT_EQ(regions[2].w * regions[2].h, 1u);  // unchanged: one pixel
    EXPECT_EQ(regions[0].num * 1000 / regions[0].den, 500);
    EXPECT_EQ(regions[1].num * 1000 / regions[1].den, 250);
    EXPECT_EQ(regions[2].num * 1000 / regions[2].den, 1000);  // the hold after the last frame
}

// Still pictures read back by another decoder exactly, whatever the bytes:
// noise makes every row filter difference wrap around, in both directions.
TEST(Png, AnyPixelsReadBackExactly) {
    // Every PNG file ends in this chunk; its CRC is fixed by the format.
    EXPECT_EQ(gb::crc32(reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{257, 19}}) {
        gb::Canvas c(w, h);
        uint32_t s = 12345;
        for (gb::Rgba& p : c.pixels) {
            s = s * 1664525u + 1013904223u;
            p = {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s >> 4)};
        }
        const auto png = gb::encode_png(c);
        ASSERT_TRUE(png);
        const auto read = test::decode_png(*png);
        ASSERT_TRUE(read) << w << " x " << h;
        ASSERT_EQ(read->width, w);
        ASSERT_EQ(read->height, h);
        EXPECT_EQ(read->pixels, c.pixels) << w << " x " << h;
    }
}

TEST(Apng, UnfinishedWriterLeavesNothing) {
    const std::string path = scratch("apng_unfinished") + "/anim.png";
    std::string e;
    {
        gb::ApngWriter w;
        ASSERT_TRUE(w.open(path, 8, 8, &e));
        ASSERT_TRUE(w.add_frame(filled(8, 8, {1, 2, 3, 255}), 0, &e));
    }
    EXPECT_FALSE(gb::file_exists(path));
    EXPECT_FALSE(gb::file_exists(gb::temp_path_for(path)));
}

// ---- reading ----

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

gb::Canvas tiny() {
    gb::Canvas c(3, 2);
    for (size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = {uint8_t(40 * i), uint8_t(255 - i), 7, uint8_t(i * 50)};
    return c;
}

// What the host writes it reads back; a broken or unusual file is refused
// in one line, before any pixel is made of it.
TEST(PngRead, ReadsWhatItWritesAndRefusesTheRest) {
    const auto png = gb::encode_png(tiny());
    ASSERT_TRUE(png);
    std::string e;
    const auto back = gb::decode_png(*png, &e);
    ASSERT_TRUE(back) << e;
    EXPECT_EQ(back->pixels, tiny().pixels);

    // Byte 8 on is IHDR: length 4, type 4, then width 4, height 4, depth, colour type, ..., its CRC at 29.
    const auto changed = [&](size_t at, std::vector<uint8_t> bytes, bool crc = true) {
        std::vector<uint8_t> b = *png;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        if (crc) {
            const uint32_t c = gb::crc32(&b[12], 17);
            for (int i = 0; i < 4; ++i) b[29 + i] = uint8_t(c >> (24 - 8 * i));
        }
        return b;
    };
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{png->begin(), png->begin() + 40}, "PNG chunk header truncated at byte 33"},
        {{png->begin(), png->begin() + 50}, "runs past the end"},
        {changed(16, {0, 0, 0, 9}, false), "fails its CRC"},
        {changed(24, {16}), "a 16-bit PNG"},
        {changed(25, {5}), "unknown colour type 5"},
        {changed(28, {1}), "an interlaced PNG"},
        {changed(16, {0x7F, 0xFF, 0xFF, 0xFF}), "the picture would be"},
        {changed(20, {0, 0, 0, 1}), "PNG holds more pixel data than its size"},
        {changed(16, {0, 0, 0, 4}), "broken or ends early"},
        {{png->begin(), png->end() - 12}, "ends before its IEND chunk"},
    };
    for (const auto& [bytes, says] : cases) {
        e.clear();
        EXPECT_FALSE(gb::decode_png(bytes, &e)) << says;
        EXPECT_TRUE(has(e, says)) << e;
    }
}

}  // namespace
