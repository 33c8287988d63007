// check PANEL.cfg: every problem of a builder's panel file in one run, each
// at its line; a panel's module held to the contract at the line that
// places it; the art check of a picture, the art of a background and its
// mask pictures.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "art_check.h"
#include "harness.h"
#include "panel_folder.h"
#include "program.h"

using namespace test;

namespace {

constexpr gb::Rgba black{0, 0, 0, 255}, grey{200, 200, 200, 255}, magenta{255, 0, 255, 255};

std::string scratch(const std::string& name) { return scratch_folder("panel_check_test/" + name); }

// A 24-bit .bmp of the canvas, rows bottom-up.
void write_bmp24(const std::string& path, const gb::Canvas& c) {
    const size_t stride = (size_t(c.width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> b(54 + stride * size_t(c.height));
    const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(c.width));
    put32(22, uint32_t(c.height));
    b[26] = 1, b[28] = 24;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const gb::Rgba p = c.at(x, y);
            uint8_t* at = &b[54 + stride * size_t(c.height - 1 - y) + size_t(x) * 3];
            at[0] = p.b, at[1] = p.g, at[2] = p.r;
        }
    write_file(path, b);
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

}  // namespace

// Pure black is clear where it is drawn; near-black is drawn; a colour whose
// 5-6-5 bits are all 0 merges with black at 16 bits a pixel, and is clear
// there. Each told in one line, and shown in the mask.
TEST(ArtCheck, ClearNearBlackAndWhatMergesWithBlackAt16Bits) {
    gb::Canvas c(6, 4, grey);
    c.at(1, 1) = black, c.at(4, 2) = black;
    c.at(2, 0) = {7, 3, 7, 255};    // near-black, and black at 16 bits
    c.at(5, 0) = {8, 3, 7, 255};    // near-black; 8 keeps a bit of red
    c.at(0, 3) = {10, 10, 8, 255};  // near-black
    const gb::ArtCheck a = gb::check_art(c, true);
    EXPECT_EQ(a.black, 2u);
    EXPECT_EQ((std::vector<int>{a.x0, a.y0, a.x1, a.y1}), (std::vector<int>{1, 1, 5, 3}));
    EXPECT_EQ(a.near_black, 3u);
    EXPECT_EQ(a.black_at_16, 1u);
    std::vector<std::string> said;
    for (const gb::ArtLine& l : gb::art_lines(a, "b.bmp", true))
        said.push_back((l.warning ? "warning " : "note ") + l.text);
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "note b.bmp: 2 pure-black pixels, from (1, 1) to (4, 2), will be clear: what lies behind shows "
                  "through there",
                  "note b.bmp: 3 pixels of near-black colours such as (7, 3, 7) look black but are drawn, not clear",
                  "warning b.bmp: 1 pixel of colours such as (7, 3, 7) become pure black at 16 bits a pixel, the "
                  "clear colour, and are clear there",
              }));
    const gb::Canvas mask = gb::art_mask(c, true);
    EXPECT_EQ(mask.at(1, 1).r, 150);  // the checkerboard's dark square
    EXPECT_EQ(mask.at(4, 2).r, 200);  // and its light one
    EXPECT_EQ(mask.at(2, 0), magenta);
    EXPECT_EQ(mask.at(5, 0), c.at(5, 0));
    EXPECT_EQ(mask.at(0, 0), grey);

    // Where black is drawn, nothing of it is clear, at 16 bits or not.
    const gb::ArtCheck opaque = gb::check_art(c, false);
    EXPECT_EQ(opaque.black_at_16, 0u);
    EXPECT_TRUE(gb::art_lines(opaque, "b.bmp", true).empty());
    EXPECT_EQ(gb::art_mask(c, false).pixels, c.pixels);
}

// The builder's panel: every problem of its lines, windows, modules and
// placements, each at its line, in one run; the seven's contract and art
// at the lines that place them.
TEST(PanelCheck, EveryProblemOfABuildersPanelAtItsLine) {
    const std::string cfg = SOURCE_DIR "/tests/fixtures/builder/panel.cfg";
    const Ran r = run_gaugebench("check --json \"" + cfg + "\"");
    EXPECT_EQ(r.status, 1u) << r.err;
    const auto docs = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(docs.is_array() && docs.size() == 1) << r.out;
    EXPECT_EQ(docs[0]["panel"], cfg);
    EXPECT_EQ(docs[0]["ok"], false);
    std::vector<std::string> problems;  // "LINE severity message", the art's apart
    size_t art = 0;
    for (const auto& p : docs[0]["problems"]) {
        const std::string m = p["message"];
        if (m.find(": bitmap 0x") != std::string::npos || m.rfind("background '../", 0) == 0) {
            ++art;
            continue;
        }
        problems.push_back(std::to_string(p["line"].get<int>()) + " " + p["severity"].get<std::string>() + " " +
                           m.substr(0, m.find(" (looked for ")));
    }
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "18 note gauge02: field 6 ('1') is kept but not used here: the gauge is placed by X, Y, W and H",
                  "19 error module 'SimIcons.gau' not found",
                  "19 warning gauge03 (SimIcons!Kneeboard Icon) at (10, 340), 24 x 24 overlaps gauge00 "
                  "(zemap2!zemap2, line 16) by 18 x 12",
                  "24 error module 'KAP140.gau' not found",
                  "24 warning gauge08 (KAP140!Autopilot) at (1100, 370), 160 x 40, reaches past the edge of the window "
                  "(1224 x 400)",
                  "25 error module 'zerpm1.gau' holds gauge 'zerpm1', not 'zerpm2'",
                  "26 note 'windowsize' is no key of a window (did you mean window_size?); it is ignored",
                  "30 warning size_mm=300,200 is not in the proportions of file='radios.bmp', 150 x 50: stretched over "
                  "it, every gauge is drawn 2 times as wide for its height as designed",
                  "34 error module 'RadioStack.gau' not found",
                  "35 error module 'RadioStack.gau' not found",
                  "36 warning gauge03 follows gauge01: the simulator stops at the gap, so it is not placed",
                  "39 error background 'gps.bmp' not found (" SOURCE_DIR "/tests/fixtures/builder/gps.bmp)",
                  "42 error module 'GPS.gau' not found",
                  "44 note [Vcockpit01] is a virtual cockpit's panel, which is not drawn here; its gauges are read",
                  "50 error module 'SimIcons.gau' not found",
              }));
    EXPECT_GT(art, 0u);

    // The same as text: one line each, then the count.
    const Ran text = run_gaugebench("check \"" + cfg + "\"");
    EXPECT_EQ(text.status, 1u);
    const auto lines = text_lines(text.out);
    ASSERT_EQ(lines.size(), docs[0]["problems"].size() + 1) << text.out;
    EXPECT_EQ(lines[1], cfg +
                            ":18: note: gauge02: field 6 ('1') is kept but not used here: the gauge is placed by X, "
                            "Y, W and H");
    EXPECT_EQ(lines.back(), cfg + ": 8 errors, 4 warnings, " + std::to_string(3 + art) + " notes");
}

// The twin panel has nothing wrong with it; what check notes of it passes.
TEST(PanelCheck, TheTwinPanelPasses) {
    const Ran r = run_gaugebench("check \"" PANELS_DIR "/twin/panel.cfg\"");
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_EQ(r.out.find(": error: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(": warning: "), std::string::npos) << r.out;
    EXPECT_EQ(text_lines(r.out).back().rfind("OK  " PANELS_DIR "/twin/panel.cfg", 0), 0u) << r.out;
}

// A module the panel places is held to the contract, at the first line that
// places it; the background's art is told at its line, and --masks draws it
// and every bitmap of the modules.
TEST(PanelCheck, ModulesAtTheirLinesAndTheArtOfTheBackground) {
    const std::string dir = scratch("art");
    gb::Canvas background(320, 200, {90, 90, 100, 255});
    for (int x = 0; x < 40; ++x) background.at(x, 150) = black;  // a cut-out row
    background.at(300, 10) = {7, 3, 7, 255};
    write_bmp24(dir + "/background.bmp", background);
    ASSERT_TRUE(CopyFileA((std::string(FIXTURES_DIR) + "/falling_table.gau").c_str(),
                          (dir + "/falling_table.gau").c_str(), FALSE));
    write_file(dir + "/panel.cfg",
               "[Window00]\nfile=background.bmp\n"
               "gauge00=zemags!zemags, 0, 0\n"
               "gauge01=falling_table!falling_table, 150, 0, 100, 100\n"
               "gauge02=zemags!zemags, 150, 100\n");
    const Ran r = run_gaugebench("check \"" + dir + "/panel.cfg\" --masks \"" + dir + "/masks\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    const std::string at = dir + "/panel.cfg:";
    EXPECT_NE(r.out.find(at + "2: note: background 'background.bmp': 40 pure-black pixels, from (0, 150) to (39, 150), "
                              "will be clear"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(at + "2: warning: background 'background.bmp': 1 pixel of colours such as (7, 3, 7) become "
                              "pure black at 16 bits a pixel"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(at + "4: error: falling_table.gau: root/needle.points"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(at + "5: error:"), std::string::npos) << "a module is checked once: " << r.out;
    for (const char* name : {"Window00-file.png", "zemags-0x1000.png", "zemags-0x2000.png", "zemags-0x2003.png",
                             "falling_table-0x2000.png"})
        EXPECT_TRUE(read_png(dir + "/masks/" + name)) << name;
    const gb::Canvas mask = read_png(dir + "/masks/Window00-file.png").value_or(gb::Canvas());
    ASSERT_EQ(mask.width, 320);
    EXPECT_EQ(mask.at(0, 150), (gb::Rgba{200, 200, 200, 255}));  // the checkerboard: clear
    EXPECT_EQ(mask.at(300, 10), magenta);
    EXPECT_EQ(mask.at(100, 100), (gb::Rgba{90, 90, 100, 255}));
}
