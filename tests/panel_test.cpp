// A panel on the host: the modules found in the panel's folder first, its
// gauges placed, scaled and hit-tested, missing and refused modules kept as
// refused placements; the twin panel as its background expects it, and the
// panel command as a user runs it.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "bmp.h"
#include "files.h"
#include "gauges/magnetos/switches.h"
#include "gauges/trim/indicator.h"
#include "harness.h"
#include "panel.h"
#include "panel_folder.h"
#include "program.h"
#include "report.h"
#include "scenario.h"

using namespace test;

namespace {

using nlohmann::json;

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return scratch_folder("panel_test/" + name); }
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

TEST(PanelLoad, PlacesTheModulesOfThePanelFolderFirst) {
    PanelFolder f(scratch("load"));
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
    PanelFolder f(scratch("load_errors"));
    write_file(f.dir + "/notagauge.gau", "this is not a library");
    std::vector<uint8_t> sixteen = read_bytes(f.dir + "/background.bmp");
    sixteen[28] = 16;
    write_file(f.dir + "/sixteen.bmp", sixteen);
    struct Case {
        std::string lines, extra, error_start;
    };
    const Case cases[] = {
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

    write_file(f.dir + "/nobg.cfg", "[Window00]\nfile=nothere.bmp\ngauge00=zerpm1!zerpm1, 0, 0\n");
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

    // With size_mm the window has a size without its picture: drawn blank,
    // its gauges on it, and the background one of the panel's problems.
    write_file(f.dir + "/sized.cfg", "[Window00]\nfile=nothere.bmp\nsize_mm=400,300\ngauge00=zerpm1!zerpm1, 0, 0\n");
    cfg = gb::read_panel_config(f.dir + "/sized.cfg", &e);
    ASSERT_TRUE(cfg);
    auto blank = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(blank) << e.text();
    EXPECT_EQ(blank->background.width, 400);
    EXPECT_EQ(blank->background.height, 300);
    ASSERT_EQ(blank->gauges.size(), 1u);
    ASSERT_EQ(blank->problems.size(), 1u);
    EXPECT_EQ(blank->problems[0].text(), f.dir + "/sized.cfg:2: background 'nothere.bmp' not found (" + f.dir +
                                             "/nothere.bmp); the window is drawn blank");
}

// Positions and sizes are in design units (size_mm); the picture is the
// background's size, every gauge scaled with it. Without size_mm the design
// size is the file= bitmap's, whichever background is drawn.
TEST(PanelLoad, ScalesTheWindowToItsBackground) {
    PanelFolder f(scratch("load_scaled"));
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
        write_file(f.dir + "/panel.cfg",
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
    PanelFolder f(scratch("hit"));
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

// A gauge that is not there (its module, or the gauge in its module) or
// whose module is refused does not fail the panel: it is kept as a refused
// placement, named by its line, at its place and size, a placeholder
// labelled with its line's MODULE!GAUGE where there is nothing to draw.
TEST(PanelLoad, MissingAndRefusedModulesAreKeptAsRefusedPlacements) {
    PanelFolder f(scratch("load_refused"));
    write_file(f.dir + "/notagauge.gau", "this is not a library");
    gb::PanelError e;
    auto cfg = gb::read_panel_config(f.write("gauge00=zemissing!zemissing, 10, 20, 30, 40\n"
                                             "gauge01=zerpm1!zerpm1, 0, 0\n"
                                             "gauge02=notagauge!notagauge, 5, 6\n"
                                             "gauge03=zemap3!zemap3, 300, 0\n"
                                             "gauge04=zerpm1!Engine RPM, 100, 100\n"),
                                     &e);
    ASSERT_TRUE(cfg) << e.text();
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    auto panel = gb::load_panel(host, *cfg, 0, {GAUGES_DIR}, &e);
    ASSERT_TRUE(panel) << e.text();
    ASSERT_EQ(panel->gauges.size(), 1u);
    EXPECT_TRUE(panel->gauges[0]->installed());
    const auto& refused = host.refused();
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_EQ(refused[0].reason, cfg->path + ":3: module 'zemissing.gau' not found (looked for " + f.dir +
                                     "/zemissing.gau, " GAUGES_DIR "/zemissing.gau)");
    EXPECT_EQ((std::vector<int>{refused[0].x, refused[0].y, refused[0].width, refused[0].height}),
              (std::vector<int>{10, 20, 30, 40}));
    EXPECT_TRUE(refused[0].missing);
    EXPECT_EQ(refused[0].label, "zemissing!zemissing");
    EXPECT_EQ(refused[1].name, "notagauge");
    EXPECT_EQ(refused[1].reason.rfind(cfg->path + ":5: " + f.dir + "/notagauge.gau: ", 0), 0u) << refused[1].reason;
    EXPECT_FALSE(refused[1].placeholder());
    EXPECT_EQ(refused[2].reason, cfg->path + ":6: module 'zemap3.gau' not found (looked for " + f.dir +
                                     "/zemap3.gau, " GAUGES_DIR "/zemap3.gau; did you mean zemap2 or zemags?)");
    // The module is there, the gauge is not: a placeholder of the module's size.
    EXPECT_EQ(refused[3].reason, cfg->path + ":7: module 'zerpm1.gau' holds gauge 'zerpm1', not 'Engine RPM'");
    EXPECT_TRUE(refused[3].wrong_gauge && !refused[3].missing);
    EXPECT_EQ(refused[3].label, "zerpm1!Engine RPM");
    EXPECT_EQ((std::vector<int>{refused[3].width, refused[3].height}), (std::vector<int>{305, 304}));
    EXPECT_EQ(host.problems().size(), 4u);
    EXPECT_EQ(host.problems(false).size(), 2u);  // without the modules that are not there

    // Placeholders are drawn over the background; a refused module is crossed out.
    const gb::Canvas picture = host.compose(panel->background);
    EXPECT_EQ(picture.at(10, 20), (gb::Rgba{240, 170, 30, 255}));  // the amber frame's first dash
    EXPECT_EQ(picture.at(100, 100), (gb::Rgba{240, 170, 30, 255}));
    EXPECT_EQ(picture.at(5, 6), (gb::Rgba{200, 24, 24, 255}));
    EXPECT_EQ(picture.pixels, host.compose_afresh(panel->background).pixels);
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
    PanelFolder f(scratch("commands_warn"));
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
    write_file(dir + "/wide.cfg", "[Window00]\nfile=wide.bmp\ngauge00=zemags!zemags, 0, 0\n");
    write_file(dir + "/wider.cfg", "[Window00]\nfile=wider.bmp\ngauge00=zemags!zemags, 0, 0\n");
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
    PanelFolder f(scratch("commands"));
    const std::string good = f.write("gauge00=zerpm1!zerpm1, 0, 0\n"), bad_line = f.dir + "/bad.cfg";
    write_file(bad_line, "[Window00]\nfile=background.bmp\ngauge00=zerpm1!zerpm1, 0\n");
    write_file(f.dir + "/bad.json", "{\"panel\": \"panel.cfg\", \"steps\": [{\"set\": {\"rpm\": 1}},]}");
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

    // A line that cannot be read fails the command, but stops nothing else:
    // the window is drawn without what it would have placed.
    const test::Ran line = test::run_gaugebench("panel \"" + bad_line + "\" -o " + out);
    EXPECT_EQ(line.status, 1u);
    EXPECT_EQ(line.err, "gaugebench: " + bad_line +
                            ":3: gauge00: expected MODULE!GAUGE, X, Y[, W, H], found 2 fields; it places nothing\n");
    EXPECT_TRUE(gb::file_exists(f.dir + "/out.png"));

    for (const char* command : {"panel", "run", "bench"}) {
        const test::Ran help = test::run_gaugebench(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0u);
        EXPECT_NE(help.out.find(std::string("Usage: gaugebench ") + command), std::string::npos) << help.out;
    }
}

// A panel file as builders write them (tests/fixtures/builder): previewed
// in one run, every problem told in one line with its line number, the
// seven drawn as on the twin panel and a placeholder for each gauge that is
// not there; the lines that can be read are read, whatever else is wrong.
TEST(Commands, ABuildersPanelIsPreviewedInOneRun) {
    const std::string dir = scratch("builder"), cfg = SOURCE_DIR "/tests/fixtures/builder/panel.cfg";
    const std::string at = cfg + ":", looked = "(looked for " SOURCE_DIR "/tests/fixtures/builder/";
    const test::Ran twin = test::run_gaugebench("panel \"" PANELS_DIR "/twin/panel.cfg\" -o \"" + dir + "/twin.png\"");
    ASSERT_EQ(twin.status, 0u) << twin.output();
    const test::Ran r = test::run_gaugebench("panel \"" + cfg + "\" -o \"" + dir + "/builder.png\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    const std::vector<std::string> said = {
        "gaugebench: note: " + at +
            "18: gauge02: field 6 ('1') is kept but not used here: the gauge is placed by X, Y, "
            "W and H",
        "gaugebench: note: " + at + "26: 'windowsize' is no key of a window (did you mean window_size?); it is ignored",
        "gaugebench: warning: " + at +
            "36: gauge03 follows gauge01: the simulator stops at the gap, so it is not placed",
        "gaugebench: note: " + at +
            "44: [Vcockpit01] is a virtual cockpit's panel, which is not drawn here; its "
            "gauges are read",
        // Where it looked, then the gauges folders (their names differ by how the program was started).
        "gaugebench: " + at + "19: module 'SimIcons.gau' not found " + looked + "SimIcons.gau, ",
        "gaugebench: " + at + "24: module 'KAP140.gau' not found " + looked + "KAP140.gau, ",
        "gaugebench: " + at + "25: module 'zerpm1.gau' holds gauge 'zerpm1', not 'zerpm2'",
    };
    std::vector<std::string> lines;
    for (size_t from = 0, end; (end = r.err.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(r.err.substr(from, end - from));
    ASSERT_EQ(lines.size(), said.size()) << r.err;
    for (size_t i = 0; i < said.size(); ++i) EXPECT_EQ(lines[i].substr(0, said[i].size()), said[i]);
    for (const char* placed :
         {"\n  SimIcons!Kneeboard Icon at (10, 340): not found, drawn as a placeholder\n",
          "\n  KAP140!Autopilot at (1100, 370): not found, drawn as a placeholder\n",
          "\n  zerpm1!zerpm2 at (640, 356): no such gauge in the module, drawn as a placeholder\n"})
        EXPECT_NE(r.out.find(placed), std::string::npos) << r.out;

    // The seven as the twin panel draws them; only the placeholders differ.
    const gb::Canvas a = test::read_png(dir + "/twin.png").value_or(gb::Canvas()),
                     b = test::read_png(dir + "/builder.png").value_or(gb::Canvas());
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    const std::array<std::array<int, 4>, 3> boxes = {{{10, 340, 24, 24}, {1100, 370, 160, 40}, {640, 356, 40, 40}}};
    size_t in_boxes = 0, elsewhere = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const bool boxed = std::any_of(boxes.begin(), boxes.end(), [&](const auto& q) {
                return x >= q[0] && y >= q[1] && x < q[0] + q[2] && y < q[1] + q[3];
            });
            if (!(a.at(x, y) == b.at(x, y))) ++(boxed ? in_boxes : elsewhere);
        }
    EXPECT_EQ(elsewhere, 0u);
    EXPECT_GT(in_boxes, 400u);

    // A window of modules that are all not there, previewed with --missing
    // ok: each said as a warning, and the command does not fail for them.
    const test::Ran radios =
        test::run_gaugebench("panel \"" + cfg + "\" --window 1 --missing ok -o \"" + dir + "/radios.png\"");
    EXPECT_EQ(radios.status, 0u) << radios.output();
    EXPECT_NE(radios.err.find("gaugebench: warning: " + at + "34: module 'RadioStack.gau' not found"),
              std::string::npos)
        << radios.err;
    EXPECT_NE(radios.out.find("radios.png: " + cfg + " window 1, 2 gauges on 150 x 50"), std::string::npos)
        << radios.out;
    EXPECT_EQ(test::run_gaugebench("panel \"" + cfg + "\" --window 1 -o \"" + dir + "/radios.png\"").status, 1u);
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
    EXPECT_TRUE(std::regex_search(bench.out, std::regex("\ntarget: 7000 placements .* (met|missed) \\("))) << bench.out;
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
        ASSERT_EQ(d["scaling"].size(), 4u);
        EXPECT_EQ(d["scaling"][3]["placements"].get<size_t>(), 1000 * d["frame"]["gauges"].get<size_t>());
        for (const json& m : d["modules"]) {
            // At least the placement's picture and the module's prepared
            // bitmaps; among placements that show the same, a share of one.
            const size_t picture = m["name"] == "ovtrim" ? 59 * 149 * 4 : m["name"] == "zemags" ? 143 * 88 * 4 : 0;
            EXPECT_GT(m["memory_bytes"].get<size_t>(), picture) << m;
            EXPECT_LT(m["memory_bytes_alike"].get<size_t>(), m["memory_bytes"].get<size_t>() / 10) << m;
            EXPECT_GT(m["shared_bytes"].get<size_t>(), picture) << m;
        }
    }
    EXPECT_EQ(docs[0]["modules"][0]["module"], "zemags");
    EXPECT_EQ(docs[0]["modules"][1]["module"], "ovtrim");
    EXPECT_EQ(docs[0]["frame"]["gauges"], 2);
    // Where a moving frame's time goes: each step that the frame takes timed.
    for (const json& d : docs) {
        const json& st = d["moving_frame_steps"];
        for (const char* step : {"frame_us", "put_back_us", "geometry_us", "modules_us"})
            EXPECT_GT(st[step].get<double>(), 0) << step << " " << st;
        EXPECT_LT(st["put_back_us"].get<double>() + st["modules_us"].get<double>(), st["frame_us"].get<double>()) << st;
    }
    EXPECT_GT(docs[0]["moving_frame_steps"]["images_us"].get<double>(), 0);  // the trim marker
    EXPECT_GT(docs[1]["moving_frame_steps"]["needles_us"].get<double>(), 0);
    EXPECT_EQ(docs[1]["panel"], PANELS_DIR "/twin/panel.cfg");
    EXPECT_EQ(docs[1]["frame"]["gauges"], 7);
    EXPECT_EQ(docs[1]["composed"]["width"], 1224);
}

}  // namespace
