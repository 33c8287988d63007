// Panel files, scenarios, the animated PNG writer, and a scenario played
// end to end through the real modules.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <array>
#include <bit>
#include <functional>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "bmp.h"
#include "files.h"
#include "gauges/magnetos/switches.h"
#include "gauges/trim/indicator.h"
#include "harness.h"
#include "panel.h"
#include "player.h"
#include "png.h"
#include "program.h"
#include "report.h"
#include "scenario.h"

namespace {

using nlohmann::json;

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return test::scratch_folder("panel_test/" + name); }

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    auto b = gb::read_file(path);
    return b ? *b : std::vector<uint8_t>{};
}

// An 8-bit .bmp of a dark grey ramp, as a panel background.
void write_background(const std::string& path, int w, int h) {
    const int stride = (w + 3) & ~3;
    std::vector<uint8_t> b(14 + 40 + 1024 + size_t(stride) * h);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 8;
    put32(46, 256);
    for (int i = 0; i < 256; ++i) b[54 + i * 4] = b[55 + i * 4] = b[56 + i * 4] = uint8_t(20 + i / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b[54 + 1024 + size_t(y) * stride + x] = uint8_t((x + y) & 0xFF);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

// ---- panel reader ----

// The line under test goes in as line 8, after a good window.
std::string panel_with(const std::string& line8) {
    return "// test panel\n"
           "[Window Titles]\n"
           "Window00=Main\n"
           "\n"
           "[Window00]\n"
           "file=background.bmp\n"
           "gauge00=zerpm1!zerpm1, 10, 20\n" +
           line8 + "\n";
}

TEST(PanelReader, LinesGoodAndBad) {
    struct Case {
        std::string line8;
        std::string error;    // the whole error line; empty: accepted
        std::string warning;  // the one warning of an accepted line, if any
    };
    const Case cases[] = {
        {"gauge01=zemags!zemags, 5, 6, 143, 88", "", ""},
        {"  GAUGE01 = zemags!zemags,5,6   // trailing comment", "", ""},
        {"gauge01=zemags!zemags, 5, 6 ; trailing comment", "", ""},
        {"gauge0001=zemags!zemags, 5, 6", "", ""},
        {"; a comment", "", ""},
        {"Visible=1", "", ""},
        {"gauge01=zemags!zemags, -4, 6, 100", "", ""},
        {"[Window02]", "", ""},
        {"[Window0005]", "", ""},
        {"gauge01=", "", "panel.cfg:8: gauge01 is blank, so it places nothing"},
        {"gauge1a=zemags!zemags, 5, 6", "", "panel.cfg:8: 'gauge1a' is not gaugeNN (NN: digits), so it places nothing"},
        {"gauge00=zemags!zemags, 5, 6", "", "panel.cfg:8: gauge00 was given before on line 7; this line counts"},
        {"gauge0=zemags!zemags, 5, 6", "",
         "panel.cfg:8: gauge0 (the same as gauge00) was given before on line 7; this line counts"},
        {"FILE=background.bmp", "", "panel.cfg:8: file was given before on line 6; this line counts"},
        {"size_mm=", "", "panel.cfg:8: size_mm= is blank, so the window's size is its background's"},
        {"gauge01=zemags, 5, 6", "panel.cfg:8: gauge01: 'zemags' is not MODULE!GAUGE", ""},
        {"gauge01=zemags!zemags, 5", "panel.cfg:8: gauge01: expected MODULE!GAUGE, X, Y[, W, H], found 2 fields", ""},
        {"gauge01=zemags!zemags, 1, 2, 3, 4, 5",
         "panel.cfg:8: gauge01: expected MODULE!GAUGE, X, Y[, W, H], found 6 fields", ""},
        {"gauge01=zemags!zemags, 5, six", "panel.cfg:8: gauge01: Y 'six' is not an integer", ""},
        {"gauge01=zemags!zemags, 5, 99999999999", "panel.cfg:8: gauge01: Y 99999999999 is beyond 32767", ""},
        {"gauge01=zemags!zemags, 5, 6, 0, 88", "panel.cfg:8: gauge01: W must be positive, not 0", ""},
        {"gauge01=zemags!zemags, 40000, 6", "panel.cfg:8: gauge01: X 40000 is beyond 32767", ""},
        {"gauge01=zem/ags!zemags, 5, 6",
         "panel.cfg:8: gauge01: module name 'zem/ags' must be a plain file name (letters, digits, '_', '-', '.')", ""},
        {"gauge01=zemags!, 5, 6", "panel.cfg:8: gauge01: gauge name '' must be letters, digits, '_', '-' or '.'", ""},
        {"gauge02=zemags!zemags, 5, 6",
         "panel.cfg:8: gauge02 follows gauge00: gauges are numbered from 00 without gaps", ""},
        {"gauge00002=", "panel.cfg:8: gauge02 follows gauge00: gauges are numbered from 00 without gaps", ""},
        {"gauge256=zemags!zemags, 5, 6",
         "panel.cfg:8: gauge256: a window holds at most 256 gauges, gauge00 to gauge255", ""},
        {"gauge000000000000000000001=zemags!zemags, 5, 6", "", ""},
        {"gauge18446744073709551617=zemags!zemags, 5, 6",
         "panel.cfg:8: gauge18446744073709551617: a window holds at most 256 gauges, gauge00 to gauge255", ""},
        {"size_mm=1224", "panel.cfg:8: size_mm: expected W,H (two integers from 1 to 32767), found '1224'", ""},
        {"size_mm=0,400", "panel.cfg:8: size_mm: expected W,H (two integers from 1 to 32767), found '0,400'", ""},
        // A line not understood is never quoted: the file may be anything.
        {"just words", "panel.cfg:8: expected KEY=VALUE or [SECTION]; is this a panel file?", ""},
        {"\x7f"
         "ELF\x01\x02",
         "panel.cfg:8: expected KEY=VALUE or [SECTION]; is this a panel file?", ""},
        {"=5", "panel.cfg:8: an entry without a key (expected KEY=VALUE)", ""},
        {"[Window01", "panel.cfg:8: malformed section header (expected [NAME])", ""},
        // The simulator stops at a NUL: the gauges after it would be lost there.
        {std::string("gauge01=zemags!zemags, 5, 6\0\ngauge02=zemags!zemags, 5, 6", 56),
         "panel.cfg:8: a NUL byte in column 28: a panel file is text, and the simulator would stop reading here", ""},
        {std::string("\0", 1),
         "panel.cfg:8: a NUL byte in column 1: a panel file is text, and the simulator would stop reading here", ""},
        {"[window00]", "panel.cfg:8: section [window00] appears twice (first on line 5)", ""},
        {"[Window0]", "panel.cfg:8: [Window0] is [Window00] again (first on line 5)", ""},
        {"[Window1000]", "panel.cfg:8: [Window1000]: windows are numbered from 00 to 999", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line8);
        gb::PanelError e;
        auto cfg = gb::parse_panel_config(panel_with(c.line8), "panel.cfg", &e);
        if (c.error.empty()) {
            ASSERT_TRUE(cfg) << e.text();
            ASSERT_GE(cfg->windows.size(), 1u);
            ASSERT_TRUE(cfg->windows[0].background());
            EXPECT_EQ(cfg->windows[0].background()->name, "background.bmp");
            const bool moves_gauge00 = c.line8.starts_with("gauge00=") || c.line8.starts_with("gauge0=");
            EXPECT_EQ(cfg->windows[0].gauges[0].module, moves_gauge00 ? "zemags" : "zerpm1");
            EXPECT_EQ(cfg->windows[0].gauges[0].x, moves_gauge00 ? 5 : 10);
            std::vector<std::string> warnings;
            for (const gb::PanelError& w : cfg->warnings) warnings.push_back(w.text());
            EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        } else {
            EXPECT_FALSE(cfg);
            EXPECT_EQ(e.text(), c.error);
        }
    }
}

TEST(PanelReader, FieldsOfAcceptedGaugeLines) {
    gb::PanelError e;
    auto full = gb::parse_panel_config(panel_with("gauge01=zemags!zemags, 5, 6, 143, 88"), "p/panel.cfg", &e);
    ASSERT_TRUE(full) << e.text();
    const gb::PanelGauge& g = full->windows[0].gauges[1];
    EXPECT_EQ(g.module, "zemags");
    EXPECT_EQ(g.gauge, "zemags");
    EXPECT_EQ(g.line, 8);
    EXPECT_EQ(g.width, 143);
    EXPECT_EQ(g.height, 88);
    EXPECT_EQ(full->folder, "p");
    EXPECT_FALSE(full->windows[0].gauges[0].width);  // size left to the gauge's background

    auto width_only = gb::parse_panel_config(panel_with("gauge01=zemags!zemags, -4, 6, 100"), "panel.cfg", &e);
    ASSERT_TRUE(width_only);
    EXPECT_EQ(width_only->windows[0].gauges[1].x, -4);
    EXPECT_EQ(width_only->windows[0].gauges[1].width, 100);
    EXPECT_FALSE(width_only->windows[0].gauges[1].height);

    // A blank gauge keeps its number, so gauge02 follows it without a gap.
    auto blank = gb::parse_panel_config(panel_with("gauge01=\ngauge02=zemags!zemags, 1, 2"), "panel.cfg", &e);
    ASSERT_TRUE(blank) << e.text();
    ASSERT_EQ(blank->windows[0].gauges.size(), 2u);
    EXPECT_EQ(blank->windows[0].gauges[1].number, 2);
}

// What panel builders' editors leave in a file: a byte order mark, CR LF or
// CR line ends, comments anywhere, windows numbered with gaps, and one
// background for each screen width.
TEST(PanelReader, FilesAsEditorsLeaveThem) {
    const std::string lines[] = {
        "\xEF\xBB\xBF// made on Windows",
        "[Window Titles]",
        "Window00=Main ; the panel",
        "Window03=Radios",
        "[Window03]  ; radio stack",
        "file_1600=radios_big.bmp",
        "file=radios.bmp",
        "file_1024=radios_1024.bmp // the one most screens use",
        "size_mm=1024,300",
        "gauge00=zemags!zemags, 1, 2 ;",
        "[Window00]",
        "file=main.bmp",
        "gauge0=zerpm1!zerpm1, 3, 4",
    };
    for (const char* end : {"\r\n", "\r", "\n"}) {
        std::string text;
        for (const std::string& l : lines) text += l + end;
        SCOPED_TRACE(testing::PrintToString(end));
        gb::PanelError e;
        auto cfg = gb::parse_panel_config(text, "panel.cfg", &e);
        ASSERT_TRUE(cfg) << e.text();
        EXPECT_TRUE(cfg->warnings.empty());
        EXPECT_EQ(cfg->window_names(), "[Window00], [Window03]");
        EXPECT_FALSE(cfg->window(1));
        const gb::PanelWindow* radios = cfg->window(3);
        ASSERT_TRUE(radios);
        EXPECT_EQ(radios->line, 5);
        EXPECT_EQ(radios->size_width, 1024);
        EXPECT_EQ(radios->size_height, 300);
        ASSERT_EQ(radios->gauges.size(), 1u);
        EXPECT_EQ(radios->gauges[0].line, 10);
        EXPECT_EQ(radios->gauges[0].y, 2);
        // The largest resolution unless asked for another, by key or by width.
        const std::pair<std::string, std::string> picks[] = {
            {"", "radios_big.bmp"},      {"file", "radios.bmp"},          {"FILE_1024", "radios_1024.bmp"},
            {"1024", "radios_1024.bmp"}, {"file_1600", "radios_big.bmp"},
        };
        for (const auto& [key, name] : picks) {
            ASSERT_TRUE(radios->background(key)) << key;
            EXPECT_EQ(radios->background(key)->name, name) << key;
        }
        EXPECT_EQ(radios->background("1024")->line, 8);
        EXPECT_FALSE(radios->background("file_800"));
        EXPECT_FALSE(radios->background("800"));
        EXPECT_EQ(cfg->window(0)->background()->name, "main.bmp");
        EXPECT_EQ(cfg->window(0)->gauges[0].module, "zerpm1");
    }
}

// No more gauges than the bounds allow, each refused at its line.
TEST(PanelReader, PlacementLimits) {
    const auto windows = [](int count, int gauges_each) {
        std::string text;
        for (int w = 0; w < count; ++w) {
            text += "[Window" + std::to_string(w) + "]\nfile=a.bmp\n";
            for (int g = 0; g < gauges_each; ++g) text += "gauge" + std::to_string(g) + "=zemags!zemags, 0, 0\n";
        }
        return text;
    };
    gb::PanelError e;
    auto full = gb::parse_panel_config(windows(16, gb::panel_max_gauges), "panel.cfg", &e);
    ASSERT_TRUE(full) << e.text();
    EXPECT_EQ(full->windows.back().gauges.size(), size_t(gb::panel_max_gauges));

    EXPECT_FALSE(gb::parse_panel_config(windows(1, gb::panel_max_gauges + 1), "panel.cfg", &e));
    EXPECT_EQ(e.text(), "panel.cfg:259: gauge256: a window holds at most 256 gauges, gauge00 to gauge255");
    EXPECT_FALSE(gb::parse_panel_config(windows(17, gb::panel_max_gauges), "panel.cfg", &e));
    EXPECT_EQ(e.text(), "panel.cfg:" + std::to_string(16 * 258 + 3) + ": more than 4096 gauges in the file");

    const std::string dir = scratch("reader_limits");
    write_text(dir + "/huge.cfg", std::string(gb::panel_max_file_bytes + 1, ';'));
    EXPECT_FALSE(gb::read_panel_config(dir + "/huge.cfg", &e));
    EXPECT_EQ(e.text(), dir + "/huge.cfg: the panel file is larger than 4 MiB, which no panel file needs");
}

TEST(PanelReader, WholeFileErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"[Window Titles]\nWindow00=Main\n", "panel.cfg: no [WindowNN] section: the file places no panel window"},
        {"", "panel.cfg: no [WindowNN] section: the file places no panel window"},
        {"file=background.bmp\n[Window00]\n", "panel.cfg:1: KEY=VALUE before any [SECTION]; is this a panel file?"},
        {"[Window00]\nfile=a.bmp\ngauge01=a!a,1,2\n",
         "panel.cfg:3: gauge01 follows no gauge00: gauges are numbered from 00 without gaps"},
    };
    for (const auto& [text, error] : cases) {
        gb::PanelError e;
        EXPECT_FALSE(gb::parse_panel_config(text, "panel.cfg", &e)) << text;
        EXPECT_EQ(e.text(), error);
    }
}

TEST(PanelReader, ModulesFoundInThePanelFolderBeforeTheGaugesFolder) {
    const std::string dir = scratch("search");
    ASSERT_TRUE(CopyFileA(test::gau_path("zemags").c_str(), (dir + "/zemags.gau").c_str(), FALSE));
    std::vector<std::string> tried;
    EXPECT_EQ(gb::find_module("zemags", dir, {GAUGES_DIR}, &tried), dir + "/zemags.gau");
    EXPECT_EQ(tried.size(), 1u);
    tried.clear();
    EXPECT_EQ(gb::find_module("zerpm1", dir, {GAUGES_DIR}, &tried), std::string(GAUGES_DIR) + "/zerpm1.gau");
    EXPECT_EQ(tried, (std::vector<std::string>{dir + "/zerpm1.gau", std::string(GAUGES_DIR) + "/zerpm1.gau"}));
    EXPECT_FALSE(gb::find_module("zenothing", dir, {GAUGES_DIR}));
}

// ---- loading a panel onto the host ----

struct PanelFolder {
    std::string dir;
    explicit PanelFolder(const std::string& name) : dir(scratch(name)) {
        write_background(dir + "/background.bmp", 480, 320);
    }
    std::string write(const std::string& gauge_lines, const std::string& window_extra = "") {
        write_text(dir + "/panel.cfg", "[Window00]\nfile=background.bmp\n" + window_extra + gauge_lines);
        return dir + "/panel.cfg";
    }
};

TEST(PanelLoad, PlacesTheModulesOfThePanelFolderFirst) {
    PanelFolder f("load");
    ASSERT_TRUE(CopyFileA(test::gau_path("zemags").c_str(), (f.dir + "/zemags.gau").c_str(), FALSE));
    gb::PanelError e;
    auto cfg = gb::read_panel_config(f.write("gauge00=zerpm1!zerpm1, 0, 0\ngauge01=zemags!ZEMAGS, 320, 10, 286\n"), &e);
    ASSERT_TRUE(cfg) << e.text();
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(panel) << e.text();
    EXPECT_EQ(panel->background.width, 480);
    EXPECT_EQ(panel->background.height, 320);
    ASSERT_EQ(panel->gauges.size(), 2u);
    EXPECT_EQ(panel->gauges[0]->module().path(), std::string(GAUGES_DIR) + "/zerpm1.gau");
    EXPECT_EQ(panel->gauges[1]->module().path(), f.dir + "/zemags.gau");
    // Width only: the height keeps the background's aspect ratio (143 x 88 doubled).
    EXPECT_EQ(panel->gauges[1]->width, 286);
    EXPECT_EQ(panel->gauges[1]->height, 176);
    EXPECT_TRUE(panel->gauges[0]->installed());
}

TEST(PanelLoad, ErrorsNameTheLine) {
    PanelFolder f("load_errors");
    write_text(f.dir + "/notagauge.gau", "this is not a library");
    std::vector<uint8_t> sixteen = read_bytes(f.dir + "/background.bmp");
    sixteen[28] = 16;
    write_bytes(f.dir + "/sixteen.bmp", sixteen);
    struct Case {
        std::string lines, extra, error_start;
    };
    const Case cases[] = {
        {"gauge00=zerpm1!zerpm1, 0, 0\ngauge01=zerpm1!zemap2, 0, 0\n", "",
         "panel.cfg:4: module 'zerpm1.gau' holds gauge 'zerpm1', not 'zemap2'"},
        {"gauge00=zerpm1!zerpm1, 0, 0\n", "file_1024=sixteen.bmp\n",
         "panel.cfg:3: background 'sixteen.bmp': BMP has 16 bits per pixel; backgrounds are read in 8, 24 or 32"},
        {"gauge00=zerpm1!zerpm1, 0, 0\n", "file_1024=background.bmp\nfile=nothere.bmp\n",
         "panel.cfg:4: background 'nothere.bmp' (whose size is the window's) not found (" + f.dir + "/nothere.bmp)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        gb::PanelError e;
        auto cfg = gb::read_panel_config(f.write(c.lines, c.extra), &e);
        ASSERT_TRUE(cfg) << e.text();
        gb::Aircraft aircraft;
        gb::Host host(aircraft);
        EXPECT_FALSE(gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e));
        const std::string text = e.text();
        EXPECT_EQ(text.substr(text.find("panel.cfg")).substr(0, c.error_start.size()), c.error_start);
    }

    write_text(f.dir + "/nobg.cfg", "[Window00]\nfile=nothere.bmp\ngauge00=zerpm1!zerpm1, 0, 0\n");
    gb::PanelError e;
    auto cfg = gb::read_panel_config(f.dir + "/nobg.cfg", &e);
    ASSERT_TRUE(cfg);
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    EXPECT_FALSE(gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e));
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.message, "background 'nothere.bmp' not found (" + f.dir + "/nothere.bmp)");
    EXPECT_FALSE(gb::load_panel(host, *cfg, 3, {GAUGES_DIR}, &e));
    EXPECT_EQ(e.text(), f.dir + "/nobg.cfg: no [Window03] section (the panel has [Window00])");
    EXPECT_FALSE(gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e, "1600"));
    EXPECT_EQ(e.text(), f.dir + "/nobg.cfg:1: [Window00] has no file_1600= (it has file=)");
}

// Positions and sizes are in design units (size_mm); the picture is the
// background's size, every gauge scaled with it. Without size_mm the design
// size is the file= bitmap's, whichever background is drawn.
TEST(PanelLoad, ScalesTheWindowToItsBackground) {
    PanelFolder f("load_scaled");
    write_background(f.dir + "/small.bmp", 240, 160);
    struct Case {
        std::string window_lines, file_key;
        int background_width;
        std::array<int, 4> rpm, mags;  // x, y, width, height in background pixels
    };
    const Case cases[] = {
        // Half: each edge rounded on its own (50.5 -> 51, 122 - 51 = 71).
        {"file=background.bmp\nsize_mm=960,640\n", "", 480, {5, 10, 50, 25}, {51, 25, 71, 44}},
        // Twice over the file= bitmap, drawn at file_1024=.
        {"file_1024=background.bmp\nfile=small.bmp\n", "", 480, {20, 40, 200, 100}, {202, 100, 286, 176}},
        {"file_1024=background.bmp\nfile=small.bmp\n", "file", 240, {10, 20, 100, 50}, {101, 50, 143, 88}},
        {"file_1024=background.bmp\nfile=small.bmp\nsize_mm=480,320\n",
         "1024",
         480,
         {10, 20, 100, 50},
         {101, 50, 143, 88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window_lines + " " + c.file_key);
        write_text(f.dir + "/panel.cfg",
                   "[Window00]\n" + c.window_lines +
                       "gauge00=zerpm1!zerpm1, 10, 20, 100, 50\ngauge01=zemags!zemags, 101, 50\n");
        gb::PanelError e;
        auto cfg = gb::read_panel_config(f.dir + "/panel.cfg", &e);
        ASSERT_TRUE(cfg) << e.text();
        gb::Aircraft aircraft;
        gb::Host host(aircraft);
        auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e, c.file_key);
        ASSERT_TRUE(panel) << e.text();
        EXPECT_EQ(panel->background.width, c.background_width);
        ASSERT_EQ(panel->gauges.size(), 2u);
        const auto box = [](const gb::Gauge* g) { return std::array<int, 4>{g->x, g->y, g->width, g->height}; };
        EXPECT_EQ(box(panel->gauges[0]), c.rpm);
        EXPECT_EQ(box(panel->gauges[1]), c.mags);
    }
}

// A panel pixel goes to the gauge drawn on top there, through its placed
// size: at half the design size the two gauges overlap and the later one is
// on top; a refused placement's crossed box is no gauge.
TEST(PanelLoad, HitMapsAPanelPixelToTheGaugeOnTop) {
    PanelFolder f("hit");
    gb::PanelError e;
    auto cfg = gb::read_panel_config(f.write("gauge00=zerpm1!zerpm1, 10, 20, 100, 50\ngauge01=zemags!zemags, 101, 50\n"
                                             "gauge02=nothere!nothere, 300, 400\n",
                                             "size_mm=960,640\n"),
                                     &e);
    ASSERT_TRUE(cfg) << e.text();
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(panel) << e.text();
    ASSERT_EQ(host.refused().size(), 1u);  // at (150, 200), 50 x 50
    struct Case {
        int x, y;
        const char* gauge;  // null: on no gauge
        size_t index;
        int gx, gy;
    };
    const Case cases[] = {
        {5, 10, "zerpm1", 0, 0, 0},       // zerpm1 is 50 x 25 at (5, 10): 305 x 304 shrunk
        {50, 24, "zerpm1", 0, 274, 170},  // 45 * 305 / 50, 14 * 304 / 25, cut toward zero
        {54, 34, "zemags", 1, 6, 18},     // where they overlap: zemags, 71 x 44 at (51, 25), is on top
        {121, 68, "zemags", 1, 140, 86},  // its last pixel
        {122, 68, nullptr},
        {121, 69, nullptr},
        {4, 10, nullptr},
        {160, 210, nullptr},  // the refused placement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const auto hit = panel->hit(c.x, c.y);
        ASSERT_EQ(bool(hit), c.gauge != nullptr);
        if (!hit) continue;
        EXPECT_EQ(hit->gauge->name(), c.gauge);
        EXPECT_EQ(hit->gauge, panel->gauges[c.index]);
        EXPECT_EQ(hit->index, c.index);
        EXPECT_EQ(std::pair(hit->x, hit->y), std::pair(c.gx, c.gy));
    }
}

// ---- backgrounds: BMP files as paint programs write them ----

// How a BMP is written: depth, header, row order, colour masks.
struct BmpForm {
    int bits = 24;
    uint32_t header = 40;
    bool top_down = false;
    uint32_t masks[3] = {};  // 32 bits: red, green, blue masks; all 0 for plain BI_RGB
    std::string name() const {
        return std::to_string(bits) + "-bit, " + std::to_string(header) + "-byte header" +
               (top_down ? ", top-down" : "") + (masks[0] ? ", masks" : "");
    }
};

// A small picture whose every pixel is a different colour.
gb::Canvas pattern(int w, int h) {
    gb::Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.at(x, y) = {uint8_t(10 + 30 * x), uint8_t(5 + 40 * y), uint8_t(7 * x * y + 1), 255};
    return c;
}

std::vector<uint8_t> bmp_of(const gb::Canvas& c, const BmpForm& form) {
    const bool has_masks = form.masks[0] != 0;
    const size_t palette = form.bits == 8 ? size_t(c.width) * c.height : 0;
    const size_t masks = has_masks && form.header == 40 ? 12 : 0;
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
    put32(22, uint32_t(form.top_down ? -c.height : c.height));
    b[26] = 1;
    b[28] = uint8_t(form.bits);
    put32(30, has_masks ? 3 : 0);
    put32(46, uint32_t(palette));
    if (has_masks)
        for (int i = 0; i < 3; ++i) put32(54 + 4 * i, form.masks[i]);
    const auto place = [](uint8_t v, uint32_t mask) { return mask ? uint32_t(v) << std::countr_zero(mask) : 0; };
    for (int y = 0; y < c.height; ++y) {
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
        std::function<void(std::vector<uint8_t>&)> change;
        std::string error;
    };
    const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    const auto field = [&](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& b) { put32(b, at, v); }; };
    const Case cases[] = {
        {"not a BMP", rgb, [](auto& b) { b[0] = 'P'; }, "not a BMP file (it does not start with \"BM\")"},
        {"headers cut", rgb, [](auto& b) { b.resize(30); }, "BMP file is cut short inside its headers"},
        {"OS/2", rgb, field(14, 12), "OS/2 BMP header; save the picture as a Windows BMP"},
        {"odd header", rgb, field(14, 64),
         "BMP info header of 64 bytes is not one of the Windows headers (40, 52, 56, 108, 124)"},
        {"header past the end", rgb,
         [&](auto& b) {
             put32(b, 14, 124);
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
        std::vector<uint8_t> b = c.base;
        c.change(b);
        std::string why;
        EXPECT_FALSE(gb::read_bmp(b, &why));
        EXPECT_EQ(why, c.error);
    }
}

// A gauge whose module is missing or refused does not fail the panel: it is
// kept as a refused placement, named by its line, at its place and size.
TEST(PanelLoad, MissingAndRefusedModulesAreKeptAsRefusedPlacements) {
    PanelFolder f("load_refused");
    write_text(f.dir + "/notagauge.gau", "this is not a library");
    gb::PanelError e;
    auto cfg = gb::read_panel_config(f.write("gauge00=zemissing!zemissing, 10, 20, 30, 40\ngauge01=zerpm1!zerpm1, 0, "
                                             "0\ngauge02=notagauge!notagauge, 5, 6\n"),
                                     &e);
    ASSERT_TRUE(cfg) << e.text();
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(panel) << e.text();
    ASSERT_EQ(panel->gauges.size(), 1u);
    EXPECT_TRUE(panel->gauges[0]->installed());
    const auto& refused = host.refused();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].reason, cfg->path + ":3: module 'zemissing.gau' not found (looked for " + f.dir +
                                     "/zemissing.gau, " GAUGES_DIR "/zemissing.gau)");
    EXPECT_EQ((std::vector<int>{refused[0].x, refused[0].y, refused[0].width, refused[0].height}),
              (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(refused[1].name, "notagauge");
    EXPECT_EQ(refused[1].reason.rfind(cfg->path + ":5: " + f.dir + "/notagauge.gau: ", 0), 0u) << refused[1].reason;
    EXPECT_EQ(host.problems().size(), 2u);
}

// ---- scenario reader ----

TEST(ScenarioReader, ReadsStepsAndResolvesThePanel) {
    const std::string text = R"({
      "panel": "twin/panel.cfg", "update_rate": 20, "frame_every": 4,
      "steps": [
        {"note": "start", "set": {"rpm": 2400, "0x186": 1}},
        {"ramp": {"manifold": [0, 20800]}, "updates": 36, "frame": true},
        {"advance": 1.5},
        {"click": {"gauge": "zemags", "x": 20, "y": 60}, "updates": 2}
      ]})";
    std::string e;
    auto sc = gb::parse_scenario(text, "scen/demo.json", &e);
    ASSERT_TRUE(sc) << e;
    EXPECT_EQ(sc->panel, "scen/twin/panel.cfg");
    EXPECT_EQ(sc->update_rate, 20);
    EXPECT_EQ(sc->frame_every, 4);
    ASSERT_EQ(sc->steps.size(), 4u);
    EXPECT_EQ(sc->steps[0].note, "start");
    ASSERT_EQ(sc->steps[0].set.size(), 2u);
    EXPECT_EQ(sc->steps[0].set[0].token, *gb::Aircraft::token_of("rpm"));
    EXPECT_EQ(sc->steps[0].set[1].token, 0x186u);
    ASSERT_EQ(sc->steps[1].ramp.size(), 1u);
    EXPECT_EQ(sc->steps[1].ramp[0].to, 20800);
    EXPECT_EQ(sc->steps[1].updates, 36);
    EXPECT_TRUE(sc->steps[1].frame);
    EXPECT_EQ(sc->steps[2].updates, 30);  // 1.5 s at 20 per second
    ASSERT_TRUE(sc->steps[3].click);
    EXPECT_EQ(sc->steps[3].click->y, 60);
    EXPECT_EQ(sc->total_updates(), 68);
}

TEST(ScenarioReader, ErrorsWithTheirPosition) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\n  \"panel\": \"p.cfg\",\n  \"steps\": [\n    {\"updates\": 3,}\n  ]\n}",
         "s.json:4:19: JSON syntax error: unexpected '}'"},
        {"{\"panel\": \"p.cfg\", \"steps\": [{\"updates\": 3}",
         "s.json:1:44: JSON syntax error: the text ends before its JSON does"},
        {"{\"panel\": \"p.cfg\", \"steps\": [{\"set\": {\"rpm\": 1e999}}]}",
         "s.json:1:46: number 1e999 is too large for a 64-bit float"},
        {"{\"panel\": \"p.cfg\", \"st\\u0001eps\": []}", "s.json: unknown key 'st\\x01eps' (expected panel"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 4000000}, {"updates": 4000000}, {"updates": 4000000}]})",
         "s.json: steps[2]: takes the scenario past 10000000 updates in all"},
        {R"({"panel": "p.cfg", "frame_every": 1, "steps": [{"updates": 20000}]})",
         "s.json: steps: the scenario takes 20001 frames, more than 10000"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 3}, {"rmap": {"rpm": [0, 1]}, "updates": 3}]})",
         "s.json: steps[1]: unknown key 'rmap' (expected note, set, click, ramp, updates, advance, frame)"},
        {R"({"panel": "p.cfg", "steps": [{"set": {"rmp": 2400}}]})", "s.json: steps[0].set: unknown variable 'rmp'"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}, {"ramp": {"rpm": [0, 1], "fuel": [0, 2]}, "updates": 3}]})",
         "s.json: steps[1].ramp: unknown variable 'fuel'"},
        {R"({"panel": "p.cfg", "steps": [{"ramp": {"rpm": [0, 2400]}}]})",
         "s.json: steps[0].ramp: a ramp needs \"updates\" or \"advance\" to run over"},
        {R"({"panel": "p.cfg", "steps": [{"ramp": {"rpm": 2400}, "updates": 2}]})",
         "s.json: steps[0].ramp.rpm: expected [from, to]"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 2, "advance": 1}]})",
         "s.json: steps[0]: give either \"updates\" or \"advance\", not both"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 2.5}]})",
         "s.json: steps[0].updates: expected an integer, found 2.5"},
        {R"({"panel": "p.cfg", "steps": [{"click": {"gauge": "zemags", "x": 3}}]})",
         "s.json: steps[0].click: missing \"y\""},
        {R"({"panel": "p.cfg", "steps": [{"note": "only talk"}]})",
         "s.json: steps[0]: does nothing (give set, click, ramp, updates, advance or frame)"},
        {R"({"panel": "p.cfg", "steps": [{"set": {"rpm": "fast"}}]})",
         "s.json: steps[0].set.rpm: expected a number, found string"},
        {R"({"panel": "p.cfg", "stpes": []})",
         "s.json: unknown key 'stpes' (expected panel, window, update_rate, frame_every, steps)"},
        {R"({"steps": [{"updates": 1}]})", "s.json: panel: expected the panel file name"},
        {R"({"panel": "p.cfg", "steps": []})", "s.json: steps: expected a non-empty list of steps"},
        // The library would take the last of a key given twice, and read text cut at a NUL.
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}, {"set": {"rpm": 1, "rpm": 2}}]})",
         "s.json: steps[1].set.rpm: the key is given twice in its object"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}], "panel": "q.cfg"})",
         "s.json: panel: the key is given twice in its object"},
        {R"({"panel": "p.cfg", "steps": [[{"a": [1, {"b": 1, "b": 1}]}]]})",
         "s.json: steps[0][0].a[1].b: the key is given twice in its object"},
        {std::string("{\"panel\": \"p.cfg\",\n  \"steps\": [{\"updates\": 1}]}\0", 48),
         "s.json:2:29: a NUL byte: a scenario is JSON text"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        std::string e;
        EXPECT_FALSE(gb::parse_scenario(text, "s.json", &e));
        EXPECT_EQ(e.substr(0, error.size()), error) << e;
    }
}

// Reading takes time in proportion to the text: ten times the keys, about
// ten times as long (a reader that looks ahead to the end of the file for
// each line takes a hundred). Each figure is the best of three readings.
TEST(Readers, TimeGrowsInProportionToTheText) {
    const auto best_ms = [](const std::function<bool()>& read) {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            LARGE_INTEGER f, t0, t1;
            QueryPerformanceFrequency(&f);
            QueryPerformanceCounter(&t0);
            EXPECT_TRUE(read());
            QueryPerformanceCounter(&t1);
            best = std::min(best, 1e3 * double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart));
        }
        return best;
    };
    const auto panel_of = [](const std::string& head, int n, const char* line) {
        std::string text = "[Window00]\nfile=a.bmp\n" + head;
        char l[32];
        for (int i = 0; i < n; ++i) text.append(l, size_t(std::snprintf(l, sizeof l, line, i)));
        return text;
    };
    const auto panel_ms = [&](const std::string& text) {
        return best_ms([&] {
            gb::PanelError e;
            return gb::parse_panel_config(text, "panel.cfg", &e).has_value();
        });
    };
    const auto scenario_ms = [&](int steps) {
        std::string text = R"({"panel": "p.cfg", "steps": [{"updates": 1})";
        for (int i = 1; i < steps; ++i) text += R"(, {"updates": 1})";
        text += "]}";
        return best_ms([&] {
            std::string e;
            return gb::parse_scenario(text, "s.json", &e).has_value();
        });
    };
    struct Figure {
        const char* what;
        double small_ms, large_ms;
    };
    const Figure figures[] = {
        {"panel file, 10,000 against 100,000 keys", panel_ms(panel_of("[Window Titles]\n", 10000, "k%d=v\n")),
         panel_ms(panel_of("[Window Titles]\n", 100000, "k%d=v\n"))},
        {"panel file, 20,000 against 200,000 sections", panel_ms(panel_of("", 20000, "[s%d]\n")),
         panel_ms(panel_of("", 200000, "[s%d]\n"))},
        {"scenario, 10,000 against 100,000 steps", scenario_ms(10000), scenario_ms(100000)},
    };
    for (const Figure& f : figures) {
        const double ratio = f.large_ms / std::max(f.small_ms, 1e-3);
        std::printf("reading a %s: %.1f ms against %.1f ms, %.1f times as long\n", f.what, f.small_ms, f.large_ms,
                    ratio);
        EXPECT_LT(ratio, 25.0) << f.what;
    }
}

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

// ---- a scenario played end to end ----

struct Played {
    std::string dir, out;
    std::optional<gb::PlaySummary> summary;
    std::string error;
};

Played play(const std::string& name, const std::string& steps, const std::string& gauge_lines) {
    Played p;
    PanelFolder f(name);
    f.write(gauge_lines);
    p.dir = f.dir;
    p.out = f.dir + "/out";
    write_text(f.dir + "/scenario.json", R"({"panel": "panel.cfg", "frame_every": 10, "steps": )" + steps + "}");
    auto sc = gb::read_scenario(f.dir + "/scenario.json", &p.error);
    if (!sc) return p;
    gb::PlayOptions options;
    options.out = p.out;
    options.gauge_folders = {GAUGES_DIR};
    p.summary = gb::play_scenario(*sc, options, &p.error);
    return p;
}

TEST(ScenarioRun, EventsReportAndFrames) {
    const Played p = play("run", R"([
        {"ramp": {"rpm": [0, 2000]}, "updates": 5, "frame": true},
        {"updates": 13},
        {"click": {"gauge": "zemags", "x": 20, "y": 60}, "updates": 2}
      ])",
                          "gauge00=zerpm1!zerpm1, 0, 0\ngauge01=zemags!zemags, 320, 10\n");
    ASSERT_TRUE(p.summary) << p.error;

    // Frames after update 5 (asked for), 10 and 20 (every tenth); the last is also panel.png.
    EXPECT_EQ(p.summary->frames, 3);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(gb::file_exists(p.out + "/frames/000" + std::to_string(i) + ".png"), i <= 3) << i;
    std::string e;
    auto chunks = gb::read_png_chunks(read_bytes(p.out + "/animation.png"), &e);
    ASSERT_TRUE(chunks) << e;
    int fctl = 0;
    for (const gb::PngChunk& c : *chunks) fctl += c.type == "fcTL";
    EXPECT_EQ(fctl, 3);
    EXPECT_EQ(gb::be32((*chunks)[1].data.data()), 3u);
    EXPECT_EQ(read_bytes(p.out + "/panel.png"), read_bytes(p.out + "/frames/0003.png"));

    // The click on the left pair's L switch sent its event, logged with the time.
    std::vector<json> events;
    std::istringstream log(test::read_text(p.out + "/events.jsonl"));
    for (std::string line; std::getline(log, line);) events.push_back(json::parse(line));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "0x10189");
    EXPECT_NEAR(events[0]["time"].get<double>(), 18 / 18.0, 1e-9);
    EXPECT_TRUE(events[0].contains("value") && events[0].contains("source"));

    const json report = json::parse(test::read_text(p.out + "/report.json"));
    ASSERT_EQ(report["clicks"].size(), 1u);
    const json& click = report["clicks"][0];
    EXPECT_EQ(click["tooltip"]["help_id"], "0xA804");
    EXPECT_EQ(click["cursor"]["id"], 5);
    EXPECT_EQ(click["area"], 0);
    EXPECT_EQ(click["event"], "0x10189");
    EXPECT_TRUE(click["handler_result"].is_null());

    // The ramp ended on rpm 2000, the table's third value: the needle points at its point.
    auto rpm = test::load("zerpm1");
    ASSERT_TRUE(rpm);
    const auto* needle = test::elements_of<NeedleElement>(*rpm, ElementKind::Needle).at(0);
    ASSERT_EQ(needle->points[2].value, 2000);
    const double expected = gb::direction_to(needle->header.position, needle->points[2].point);
    ASSERT_EQ(report["gauges"].size(), 2u);
    const json& dial = report["gauges"][0];
    EXPECT_EQ(dial["name"], "zerpm1");
    const json& needle_report = dial["elements"][1];
    EXPECT_EQ(needle_report["kind"], "needle");
    EXPECT_NEAR(needle_report["reading"].get<double>(), 2000, 1e-9);
    EXPECT_NEAR(needle_report["direction"].get<double>(), expected, 0.01);

    // The switch shows the magneto's new state.
    const double before = gb::Aircraft().get(*gb::Aircraft::token_of("133"));
    const json& mags = report["gauges"][1];
    EXPECT_EQ(mags["x"], 320);
    EXPECT_EQ(mags["elements"][1]["kind"], "icon");
    EXPECT_EQ(mags["elements"][1]["state"], before == 0 ? 1 : 0);
}

TEST(ScenarioRun, BadClickFailsBeforeAnythingIsWritten) {
    const Played p = play("run_bad", R"([{"updates": 2}, {"click": {"gauge": "zemagz", "x": 1, "y": 1}}])",
                          "gauge00=zemags!zemags, 0, 0\n");
    EXPECT_FALSE(p.summary);
    EXPECT_EQ(p.error, p.dir + "/scenario.json: steps[1].click.gauge: no gauge 'zemagz' on " + p.dir + "/panel.cfg");
    EXPECT_EQ(GetFileAttributesA(p.out.c_str()), INVALID_FILE_ATTRIBUTES);

    const Played outside =
        play("run_outside", R"([{"click": {"gauge": "zemags", "x": 143, "y": 1}}])", "gauge00=zemags!zemags, 0, 0\n");
    EXPECT_FALSE(outside.summary);
    EXPECT_NE(outside.error.find("steps[0].click: (143, 1) lies outside zemags's 143 x 88 pixels"), std::string::npos)
        << outside.error;
}

// ---- the twin panel and the commands ----

TEST(TwinPanelConfig, PlacesEveryGaugeWhereTheBackgroundExpectsIt) {
    // layout.txt: "name x y width height" for each gauge the artwork is drawn around.
    std::map<std::string, std::array<int, 4>> layout;
    std::istringstream lines(test::read_text(std::string(PANELS_DIR) + "/twin/layout.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name;
        std::array<int, 4> box{};
        ASSERT_TRUE(f >> name >> box[0] >> box[1] >> box[2] >> box[3]) << line;
        layout[name] = box;
    }
    ASSERT_EQ(layout.size(), test::all_modules.size());

    gb::PanelError e;
    auto cfg = gb::read_panel_config(std::string(PANELS_DIR) + "/twin/panel.cfg", &e);
    ASSERT_TRUE(cfg) << e.text();
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(panel) << e.text();
    ASSERT_EQ(panel->gauges.size(), layout.size());
    for (const gb::Gauge* g : panel->gauges) {
        SCOPED_TRACE(g->name());
        ASSERT_TRUE(layout.count(g->name()));
        EXPECT_EQ((std::array<int, 4>{g->x, g->y, g->width, g->height}), layout[g->name()]);
        EXPECT_TRUE(g->faults().empty());
    }

    std::string why;
    auto demo = gb::read_scenario(std::string(PANELS_DIR) + "/twin/demo.json", &why);
    ASSERT_TRUE(demo) << why;
    EXPECT_EQ(demo->panel, std::string(PANELS_DIR) + "/twin/panel.cfg");
}

// tests/fixtures/panel24: a 24-bit background of 150 x 100 whose pixel (x, y)
// is (x + 40, 2y + 20, 150), size_mm twice that, CR LF line ends, a byte
// order mark and comments after ';' and '//'. The window is drawn at the
// background's size, so every design position and size is halved.
TEST(Commands, PanelOfA24BitBackgroundAtTwiceItsSize) {
    const std::string dir = scratch("commands_panel24");
    const test::Ran ran = test::run_gaugebench("panel \"" SOURCE_DIR "/tests/fixtures/panel24/panel.cfg\" -o \"" + dir +
                                               "/panel.png\" --report \"" + dir + "/report.json\"");
    ASSERT_EQ(ran.status, 0u) << ran.output();
    EXPECT_EQ(ran.err, "");
    const auto read = test::read_png(dir + "/panel.png");
    ASSERT_TRUE(read);
    const gb::Canvas& out = *read;
    ASSERT_EQ(out.width, 150);
    ASSERT_EQ(out.height, 100);

    // gauge00=zemags!zemags, 20, 110 (143 x 88); gauge01=ovtrim!ovtrim, 200, 20 (59 x 149).
    const std::array<int, 4> mags{10, 55, 72, 44}, trim{100, 10, 30, 75};
    const json report = json::parse(test::read_text(dir + "/report.json"));
    ASSERT_EQ(report["gauges"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const json& g = report["gauges"][i];
        EXPECT_EQ((std::array<int, 4>{g["x"], g["y"], g["width"], g["height"]}), i == 0 ? mags : trim) << g["name"];
    }
    const auto inside = [](const std::array<int, 4>& b, int x, int y) {
        return x >= b[0] && y >= b[1] && x < b[0] + b[2] && y < b[1] + b[3];
    };
    const auto background = [](int x, int y) { return gb::Rgba{uint8_t(x + 40), uint8_t(2 * y + 20), 150, 255}; };

    // Outside the magnetos the background shows exactly, rows the right way up,
    // red and blue in their places; so does most of the trim gauge, which is
    // clear but for its lamp and marker.
    int trim_clear = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            if (inside(mags, x, y)) continue;
            if (inside(trim, x, y)) {
                trim_clear += out.at(x, y) == background(x, y);
                continue;
            }
            ASSERT_EQ(out.at(x, y), background(x, y)) << x << ", " << y;
        }
    EXPECT_GT(trim_clear, trim[2] * trim[3] * 8 / 10);

    // The lamp, lit at the first update: the middle of its bar, scaled with the gauge.
    const double kx = trim[2] / double(indicator::face_width), ky = trim[3] / double(indicator::face_height);
    const double bar_x = indicator::lamp.x + (indicator::bar_left + indicator::bar_right) / 2 + 0.5;
    const double bar_y = indicator::lamp.y + (indicator::bar_top + indicator::bar_bottom) / 2 + 0.5;
    const gb::Rgba lamp = out.at(trim[0] + int(bar_x * kx), trim[1] + int(bar_y * ky));
    EXPECT_LE(lamp.r, 1);
    EXPECT_GE(lamp.g, 254);
    EXPECT_LE(lamp.b, 1);

    // The magnetos, drawn at half size: the same picture as the gauge alone, on average.
    const test::Ran alone = test::run_gaugebench("render zemags -o \"" + dir + "/zemags.png\"");
    ASSERT_EQ(alone.status, 0u) << alone.output();
    const auto gauge = test::read_png(dir + "/zemags.png");
    ASSERT_TRUE(gauge);
    ASSERT_EQ(gauge->width, switches::face_width);
    std::array<double, 3> full{}, half{};
    const double count = double(gauge->pixels.size());
    for (const gb::Rgba& p : gauge->pixels) {
        full[0] += p.r / count, full[1] += p.g / count, full[2] += p.b / count;
    }
    for (int y = mags[1]; y < mags[1] + mags[3]; ++y)
        for (int x = mags[0]; x < mags[0] + mags[2]; ++x) {
            const gb::Rgba p = out.at(x, y);
            half[0] += p.r, half[1] += p.g, half[2] += p.b;
        }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(half[c] / (mags[2] * mags[3]), full[c], 3.0) << "channel " << c;
}

// What the reader forgives is said on stderr, and the picture is made; a
// background or window that is not there is named with what is.
TEST(Commands, PanelWarnsAndNamesWhatIsThere) {
    PanelFolder f("commands_warn");
    const std::string cfg = f.write("gauge00=zerpm1!zerpm1, 0, 0\ngauge0=zerpm1!zerpm1, 10, 0\n");
    const std::string out = " -o \"" + f.dir + "/out.png\"";
    const test::Ran warned = test::run_gaugebench("panel \"" + cfg + "\"" + out);
    EXPECT_EQ(warned.status, 0u) << warned.output();
    EXPECT_EQ(warned.err, "gaugebench: warning: " + cfg +
                              ":4: gauge0 (the same as gauge00) was given before on line 3; this line counts\n");
    EXPECT_TRUE(gb::file_exists(f.dir + "/out.png"));

    const std::string plain = f.write("gauge00=zerpm1!zerpm1, 0, 0\n");
    const test::Ran key = test::run_gaugebench("panel \"" + plain + "\"" + out + " --file-key 1024");
    EXPECT_EQ(key.status, 1u);
    EXPECT_EQ(key.err, "gaugebench: " + plain + ":1: [Window00] has no file_1024= (it has file=)\n");
    const test::Ran window = test::run_gaugebench("panel \"" + plain + "\"" + out + " --window 4");
    EXPECT_EQ(window.status, 1u);
    EXPECT_EQ(window.err, "gaugebench: " + plain + ": no [Window04] section (the panel has [Window00])\n");
}

// Sizes from files and options are multiplied in 64 bits and held to the
// picture's limit before anything is made: 131072 x 32768 pixels wrap to
// none in 32 bits, 127007 x 31744 to a quarter of what they need.
TEST(Commands, PicturesBeyondTheLimitAreRefusedBeforeTheyAreMade) {
    const std::string dir = scratch("commands_sizes");
    write_background(dir + "/wide.bmp", 4096, 1024);
    write_background(dir + "/wider.bmp", 4097, 1024);
    write_text(dir + "/wide.cfg", "[Window00]\nfile=wide.bmp\ngauge00=zemags!zemags, 0, 0\n");
    write_text(dir + "/wider.cfg", "[Window00]\nfile=wider.bmp\ngauge00=zemags!zemags, 0, 0\n");
    const std::string limit = "; the limit is 67108864 pixels (64 Mi, as 8192 x 8192)";
    const std::pair<std::string, std::string> cases[] = {
        {"panel \"" + dir + "/wide.cfg\" --scale 32", "the picture would be 131072 x 32768 pixels" + limit},
        {"panel \"" + dir + "/wider.cfg\" --scale 31", "the picture would be 127007 x 31744 pixels" + limit},
        {"panel \"" + dir + "/wide.cfg\" --scale 9", "the picture would be 36864 x 9216 pixels" + limit},
        {"render zemags --scale 32 --gauges \"" GAUGES_DIR "\"", ""},  // 4576 x 2816
    };
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(args);
        DeleteFileA((dir + "/out.png").c_str());
        const test::Ran r = test::run_gaugebench(args + " -o \"" + dir + "/out.png\"");
        if (line.empty()) {
            EXPECT_EQ(r.status, 0u) << r.output();
            EXPECT_TRUE(gb::file_exists(dir + "/out.png"));
            continue;
        }
        EXPECT_EQ(r.status, 1u) << r.output();
        EXPECT_EQ(r.err, "gaugebench: " + line + " (" + args.substr(args.rfind("--scale")) + ")\n");
        EXPECT_FALSE(gb::file_exists(dir + "/out.png"));
    }
}

TEST(Commands, BadInputIsOneLineAndAFailingStatus) {
    PanelFolder f("commands");
    const std::string good = f.write("gauge00=zerpm1!zerpm1, 0, 0\n"), bad_line = f.dir + "/bad.cfg";
    write_text(bad_line, "[Window00]\nfile=background.bmp\ngauge00=zerpm1!zerpm1, 0\n");
    write_text(f.dir + "/bad.json", "{\"panel\": \"panel.cfg\", \"steps\": [{\"set\": {\"rpm\": 1}},]}");
    const std::string out = "\"" + f.dir + "/out.png\"";
    struct Case {
        std::string args, line;
        DWORD status;
    };
    const Case cases[] = {
        {"panel \"" + f.dir + "/missing.cfg\" -o " + out, f.dir + "/missing.cfg: cannot read the panel file", 1},
        {"panel \"" + good + "\" -o " + out + " --set rmp=5", "--set rmp=5: unknown variable 'rmp'", 2},
        {"panel \"" + good + "\" -o " + out + " --set rpm=fast", "--set rpm=fast: 'fast' is not a number", 2},
        {"run \"" + f.dir + "/bad.json\" -o \"" + f.dir + "/run\"", f.dir + "/bad.json:1:54: JSON syntax error", 1},
        {"panel \"" + good + "\"", "--output is required", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const test::Ran r = test::run_gaugebench(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err.substr(0, 12 + c.line.size()), "gaugebench: " + c.line) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(gb::file_exists(f.dir + "/out.png"));

    const test::Ran line = test::run_gaugebench("panel \"" + bad_line + "\" -o " + out);
    EXPECT_EQ(line.status, 1u);
    EXPECT_EQ(line.err,
              "gaugebench: " + bad_line + ":3: gauge00: expected MODULE!GAUGE, X, Y[, W, H], found 2 fields\n");

    for (const char* command : {"panel", "run", "bench"}) {
        const test::Ran help = test::run_gaugebench(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0u);
        EXPECT_NE(help.out.find(std::string("Usage: gaugebench ") + command), std::string::npos) << help.out;
    }
}

TEST(Commands, PanelRendersTheTwinPanelAndBenchEndsWithTheFrameTime) {
    const std::string dir = scratch("commands_twin");
    const test::Ran panel =
        test::run_gaugebench("panel \"" PANELS_DIR "/twin/panel.cfg\" --gauges \"" GAUGES_DIR "\" -o \"" + dir +
                             "/panel.png\" --set rpm=2450 --report \"" + dir + "/report.json\"");
    ASSERT_EQ(panel.status, 0u) << panel.output();
    const auto picture = test::read_png(dir + "/panel.png");
    ASSERT_TRUE(picture);
    auto background = gb::parse_bmp_file(read_bytes(PANELS_DIR "/twin/background.bmp"), nullptr);
    ASSERT_TRUE(background);
    EXPECT_EQ(picture->width, background->width);
    EXPECT_EQ(picture->height, background->height);
    const json report = json::parse(test::read_text(dir + "/report.json"));
    ASSERT_EQ(report["gauges"].size(), 7u);
    EXPECT_EQ(report["gauges"][1]["name"], "zerpm1");
    EXPECT_NEAR(report["gauges"][1]["elements"][1]["reading"].get<double>(), 2450, 1e-9);

    const test::Ran bench = test::run_gaugebench("bench --gauges \"" GAUGES_DIR "\" --iterations 20 --runs 3");
    ASSERT_EQ(bench.status, 0u) << bench.output();
    EXPECT_NE(bench.out.find("method: one thread, QueryPerformanceCounter"), std::string::npos);
    for (const std::string& m : test::all_modules) EXPECT_NE(bench.out.find("\n  " + m + " "), std::string::npos) << m;
    EXPECT_NE(bench.out.find("\n    700 placements: "), std::string::npos) << bench.out;
    EXPECT_TRUE(std::regex_search(bench.out, std::regex("\ntarget: 700 placements .* (met|missed) \\("))) << bench.out;
    EXPECT_NE(bench.err.find("bench: timing"), std::string::npos) << bench.err;  // progress
    // The last two lines: the settled frame, then the moving one.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = bench.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(bench.out.substr(at, end - at));
    ASSERT_GE(lines.size(), 2u);
    for (const auto& [line, what] :
         {std::pair{lines[lines.size() - 2], "settled"}, std::pair{lines.back(), "needles moving"}}) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            line, m,
            std::regex(std::string("panel frame, ") + what + " \\(7 gauges, update \\+ draw\\): ([0-9.]+) us")))
            << line;
        EXPECT_GT(std::stod(m[1]), 0);
    }

    // Modules and a panel: two subjects, the modules together on a generated
    // panel and the panel on its own background, as one JSON array.
    const test::Ran js =
        test::run_gaugebench("bench zemags ovtrim \"" PANELS_DIR "/twin/panel.cfg\" --json --gauges \"" GAUGES_DIR
                             "\" --iterations 20 --runs 1");
    ASSERT_EQ(js.status, 0u) << js.output();
    const json docs = json::parse(js.out, nullptr, false);
    ASSERT_TRUE(docs.is_array() && docs.size() == 2) << js.out;
    for (const json& d : docs) {
        EXPECT_EQ(d["format"], "gaugebench/1");
        EXPECT_GT(d["frame"]["moving_us"].get<double>(), 0);
        EXPECT_GT(d["frame"]["settled_us"].get<double>(), 0);
        EXPECT_TRUE(d["target"]["met"].is_boolean());
        ASSERT_EQ(d["scaling"].size(), 3u);
        EXPECT_EQ(d["scaling"][2]["placements"].get<size_t>(), 100 * d["frame"]["gauges"].get<size_t>());
        for (const json& m : d["modules"]) {
            // At least the placement's picture and the module's prepared bitmaps.
            const size_t picture = m["name"] == "ovtrim" ? 59 * 149 * 4 : m["name"] == "zemags" ? 143 * 88 * 4 : 0;
            EXPECT_GT(m["memory_bytes"].get<size_t>(), picture) << m;
            EXPECT_GT(m["shared_bytes"].get<size_t>(), picture) << m;
        }
    }
    EXPECT_EQ(docs[0]["modules"][0]["module"], "zemags");
    EXPECT_EQ(docs[0]["modules"][1]["module"], "ovtrim");
    EXPECT_EQ(docs[0]["frame"]["gauges"], 2);
    EXPECT_EQ(docs[1]["panel"], PANELS_DIR "/twin/panel.cfg");
    EXPECT_EQ(docs[1]["frame"]["gauges"], 7);
    EXPECT_EQ(docs[1]["composed"]["width"], 1224);
}

}  // namespace
