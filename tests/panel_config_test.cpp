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
        std::vector<std::string> problems;  // "severity: FILE:LINE: message", in line order
        std::string fatal = {};             // the whole error line of a file that is not read at all
    };
    const auto error = [](std::string m) { return "error: panel.cfg:8: " + m; };
    const auto warning = [](std::string m) { return "warning: panel.cfg:8: " + m; };
    const auto note = [](std::string m) { return "note: panel.cfg:8: " + m; };
    const Case cases[] = {
        {"gauge01=zemags!zemags, 5, 6, 143, 88", {}},
        {"  GAUGE01 = zemags!zemags,5,6   // trailing comment", {}},
        {"gauge01=zemags!zemags, 5, 6 ; trailing comment", {}},
        {"gauge0001=zemags!zemags, 5, 6", {}},
        {"gauge01=Kneeboard!Kneeboard Icon, 5, 6", {}},
        {"; a comment", {}},
        {"Visible=1", {}},
        {"gauge01=zemags!zemags, -4, 6, 100", {}},
        {"[Window02]", {}},
        {"[Window0005]", {}},
        {"[Views]", {}},
        {"gauge01=", {warning("gauge01 is blank, so it places nothing")}},
        {"gauge1a=zemags!zemags, 5, 6", {warning("'gauge1a' is not gaugeNN (NN: digits), so it places nothing")}},
        {"gauge00=zemags!zemags, 5, 6", {warning("gauge00 was given before on line 7; this line counts")}},
        {"gauge0=zemags!zemags, 5, 6",
         {warning("gauge0 (the same as gauge00) was given before on line 7; this line counts")}},
        {"FILE=background.bmp", {warning("file was given before on line 6; this line counts")}},
        {"size_mm=", {warning("size_mm= is blank, so the window's size is its background's")}},
        {"gauge01=zemags!zemags, 1, 2, 3, 4, 5",
         {note("gauge01: field 6 ('5') is kept but not used here: the gauge is placed by X, Y, W and H")}},
        {"gauge01=zemags!zemags, 1, 2, 3, 4, 5, x",
         {note("gauge01: fields 6 to 7 are kept but not used here: the gauge is placed by X, Y, W and H")}},
        {"gauge01=zemags, 5, 6", {error("gauge01: 'zemags' is not MODULE!GAUGE; it places nothing")}},
        {"gauge01=zemags!zemags, 5",
         {error("gauge01: expected MODULE!GAUGE, X, Y[, W, H], found 2 fields; it places nothing")}},
        {"gauge01=zemags!zemags, 5, six", {error("gauge01: Y 'six' is not an integer; it places nothing")}},
        {"gauge01=zemags!zemags, 5, 99999999999", {error("gauge01: Y 99999999999 is beyond 32767; it places nothing")}},
        {"gauge01=zemags!zemags, 5, 6, 0, 88", {error("gauge01: W must be positive, not 0; it places nothing")}},
        {"gauge01=zem/ags!zemags, 5, 6",
         {error("gauge01: module name 'zem/ags' must be a plain file name (letters, digits, '_', '-', '.'); it "
                "places nothing")}},
        {"gauge01=zemags!, 5, 6", {error("gauge01: gauge name '' must be printable ASCII; it places nothing")}},
        {"gauge01=zemags!zem\x01"
         "ags, 5, 6",
         {error("gauge01: gauge name 'zem\\x01ags' must be printable ASCII; it places nothing")}},
        // After a gap the simulator reads no more gauges: neither does the host.
        {"gauge02=zemags!zemags, 5, 6",
         {warning("gauge02 follows gauge00: the simulator stops at the gap, so it is not placed")}},
        {"gauge00002=",
         {warning("gauge00002 is blank, so it places nothing"),
          warning("gauge02 follows gauge00: the simulator stops at the gap, so it is not placed")}},
        {"gauge256=zemags!zemags, 5, 6", {error("gauge256: a window holds at most 256 gauges, gauge00 to gauge255")}},
        {"gauge000000000000000000001=zemags!zemags, 5, 6", {}},
        {"gauge18446744073709551617=zemags!zemags, 5, 6",
         {error("gauge18446744073709551617: a window holds at most 256 gauges, gauge00 to gauge255")}},
        {"size_mm=1224",
         {error("size_mm: expected W,H (two integers from 1 to 32767), found '1224'; the window's size is its "
                "background's")}},
        {"size_mm=0,400",
         {error("size_mm: expected W,H (two integers from 1 to 32767), found '0,400'; the window's size is its "
                "background's")}},
        {"sizemm=1224,400", {note("'sizemm' is no key of a window (did you mean size_mm?); it is ignored")}},
        {"[Vcockpit01]",
         {note("[Vcockpit01] is a virtual cockpit's panel, which is not drawn here; its gauges are read")}},
        {"[Sounds]",
         {note("[Sounds] is no section of a panel file that gaugebench knows; its lines are read for "
               "syntax only")}},
        // A line not understood is never quoted: the file may be anything.
        {"just words", {error("expected KEY=VALUE or [SECTION]; the line is not read")}},
        {"\x7f"
         "ELF\x01\x02",
         {error("expected KEY=VALUE or [SECTION]; the line is not read")}},
        {"=5", {error("an entry without a key (expected KEY=VALUE); the line is not read")}},
        {"[Window01", {error("malformed section header (expected [NAME]); its lines are not read")}},
        {"[window00]", {error("section [window00] appears twice (first on line 5); its lines here are not read")}},
        {"[Window0]", {error("[Window0] is [Window00] again (first on line 5); its lines here are not read")}},
        {"[Window1000]", {error("[Window1000]: windows are numbered from 00 to 999; its lines are not read")}},
        // The simulator stops at a NUL: the gauges after it would be lost there.
        {std::string("gauge01=zemags!zemags, 5, 6\0\ngauge02=zemags!zemags, 5, 6", 56),
         {},
         "panel.cfg:8: a NUL byte in column 28: a panel file is text, and the simulator would stop reading here"},
        {std::string("\0", 1),
         {},
         "panel.cfg:8: a NUL byte in column 1: a panel file is text, and the simulator would stop reading here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line8);
        gb::PanelError e;
        auto cfg = gb::parse_panel_config(panel_with(c.line8), "panel.cfg", &e);
        if (!c.fatal.empty()) {
            EXPECT_FALSE(cfg);
            EXPECT_EQ(e.text(), c.fatal);
            continue;
        }
        ASSERT_TRUE(cfg) << e.text();
        ASSERT_GE(cfg->windows.size(), 1u);
        ASSERT_TRUE(cfg->windows[0].background());
        EXPECT_EQ(cfg->windows[0].background()->name, "background.bmp");
        const bool moves_gauge00 = c.line8.starts_with("gauge00=") || c.line8.starts_with("gauge0=");
        EXPECT_EQ(cfg->windows[0].gauges[0].module, moves_gauge00 ? "zemags" : "zerpm1");
        EXPECT_EQ(cfg->windows[0].gauges[0].x, moves_gauge00 ? 5 : 10);
        std::vector<std::string> problems;
        for (const gb::PanelError& p : cfg->problems)
            problems.push_back(gb::severity_name(p.severity) + (": " + p.text()));
        EXPECT_EQ(problems, c.problems);
        // A gauge line's problem belongs to its window, a section header's to none.
        for (const gb::PanelError& p : cfg->problems)
            EXPECT_EQ(p.window, c.line8.starts_with("[") ? -1 : 0) << p.text();
    }
}

TEST(PanelReader, FieldsOfAcceptedGaugeLines) {
    gb::PanelError e;
    auto full = gb::parse_panel_config(panel_with("gauge01=zemags!Zem Ags, 5, 6, 143, 88, 1, two"), "p/panel.cfg", &e);
    ASSERT_TRUE(full) << e.text();
    const gb::PanelGauge& g = full->windows[0].gauges[1];
    EXPECT_EQ(g.module, "zemags");
    EXPECT_EQ(g.gauge, "Zem Ags");
    EXPECT_EQ(g.line, 8);
    EXPECT_EQ(g.width, 143);
    EXPECT_EQ(g.height, 88);
    EXPECT_EQ(g.extra, (std::vector<std::string>{"1", "two"}));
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
        EXPECT_TRUE(cfg->problems.empty());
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

    auto one_more = gb::parse_panel_config(windows(1, gb::panel_max_gauges + 1), "panel.cfg", &e);
    ASSERT_TRUE(one_more) << e.text();
    EXPECT_EQ(one_more->windows[0].gauges.size(), size_t(gb::panel_max_gauges));
    ASSERT_EQ(one_more->problems.size(), 1u);
    EXPECT_EQ(one_more->problems[0].text(),
              "panel.cfg:259: gauge256: a window holds at most 256 gauges, gauge00 to gauge255");
    // Past the file's bound every gauge line is an error: the first hundred
    // are told, the rest counted.
    auto many = gb::parse_panel_config(windows(17, gb::panel_max_gauges), "panel.cfg", &e);
    ASSERT_TRUE(many) << e.text();
    EXPECT_TRUE(many->windows.back().gauges.empty());
    ASSERT_EQ(many->problems.size(), gb::panel_max_problems + 1);
    EXPECT_EQ(many->problems[0].text(), "panel.cfg:" + std::to_string(16 * 258 + 3) +
                                            ": more than 4096 gauges in the file; this one is not read");
    EXPECT_EQ(many->problems.back().text(), "panel.cfg: 156 more problems not told");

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
        {"MZ\x90\x01\n[Window00]\n", "panel.cfg:1: expected KEY=VALUE or [SECTION]; is this a panel file?"},
        {"[Vcockpit01]\ngauge00=a!a,1,2\n", "panel.cfg: no [WindowNN] section: the file places no panel window"},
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
