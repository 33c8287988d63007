// The panel file reader: lines as editors leave them, the fields of a gauge
// line, the limits, whole-file errors, and reading time in proportion to the
// text (the scenario reader's too).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "harness.h"
#include "panel_config.h"
#include "program.h"
#include "scenario.h"

using namespace test;

namespace {

using nlohmann::json;

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return scratch_folder("panel_config_test/" + name); }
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
    write_file(dir + "/huge.cfg", std::string(gb::panel_max_file_bytes + 1, ';'));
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

// Reading takes time in proportion to the text: ten times the keys, about
// ten times as long (a reader that looks ahead to the end of the file for
// each line takes a hundred). The small and the large text are read in
// turn, five times each, and each figure is the best of its five, so that
// a moment of load on a busy machine falls on both alike; the limit lies
// far enough above ten and below a hundred to tell the two apart however
// loaded the machine.
TEST(Readers, TimeGrowsInProportionToTheText) {
    const auto ms = [](const std::function<bool()>& read) {
        LARGE_INTEGER f, t0, t1;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t0);
        EXPECT_TRUE(read());
        QueryPerformanceCounter(&t1);
        return 1e3 * double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
    };
    const auto panel_of = [](const std::string& head, int n, const char* line) {
        std::string text = "[Window00]\nfile=a.bmp\n" + head;
        char l[32];
        for (int i = 0; i < n; ++i) text.append(l, size_t(std::snprintf(l, sizeof l, line, i)));
        return text;
    };
    const auto panel_read = [](const std::string& text) {
        return [text] {
            gb::PanelError e;
            return gb::parse_panel_config(text, "panel.cfg", &e).has_value();
        };
    };
    const auto scenario_read = [](int steps) {
        std::string text = R"({"panel": "p.cfg", "steps": [{"updates": 1})";
        for (int i = 1; i < steps; ++i) text += R"(, {"updates": 1})";
        text += "]}";
        return [text] {
            std::string e;
            return gb::parse_scenario(text, "s.json", &e).has_value();
        };
    };
    struct Figure {
        const char* what;
        std::function<bool()> small, large;
    };
    const Figure figures[] = {
        {"panel file, 10,000 against 100,000 keys", panel_read(panel_of("[Window Titles]\n", 10000, "k%d=v\n")),
         panel_read(panel_of("[Window Titles]\n", 100000, "k%d=v\n"))},
        {"panel file, 20,000 against 200,000 sections", panel_read(panel_of("", 20000, "[s%d]\n")),
         panel_read(panel_of("", 200000, "[s%d]\n"))},
        {"scenario, 10,000 against 100,000 steps", scenario_read(10000), scenario_read(100000)},
    };
    for (const Figure& f : figures) {
        double small_ms = 1e9, large_ms = 1e9;
        for (int i = 0; i < 5; ++i) {
            small_ms = std::min(small_ms, ms(f.small));
            large_ms = std::min(large_ms, ms(f.large));
        }
        const double ratio = large_ms / std::max(small_ms, 1e-3);
        std::printf("reading a %s: %.1f ms against %.1f ms, %.1f times as long\n", f.what, small_ms, large_ms, ratio);
        EXPECT_LT(ratio, 40.0) << f.what;
    }
}

}  // namespace
