// The runner: a state's updates and clicks in their order, every kind of
// click told in one wording and reported as it went, and a still written
// whole or not at all.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "files.h"
#include "harness.h"
#include "panel.h"
#include "program.h"
#include "runner.h"

using namespace test;

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::string error;
    EXPECT_TRUE(gb::write_file_atomic(path, text, &error)) << error;
}

// The twin panel with one more line, naming a module that is not there.
struct TwinWithAMissingModule {
    gb::Aircraft aircraft;
    gb::Host host{aircraft};
    std::optional<gb::Runner> runner;

    TwinWithAMissingModule() {
        const std::string dir = scratch_folder("runner_twin");
        std::string text = read_text(PANELS_DIR "/twin/panel.cfg");
        text.insert(text.find("\n[Default View]"), "gauge07=nothere!nothere, 600, 300\n");
        write_text(dir + "/panel.cfg", text);
        CopyFileA(PANELS_DIR "/twin/background.bmp", (dir + "/background.bmp").c_str(), FALSE);
        gb::PanelError e;
        auto config = gb::read_panel_config(dir + "/panel.cfg", &e);
        EXPECT_TRUE(config) << e.text();
        auto panel = config ? gb::load_panel(host, *config, 0, {GAUGES_DIR}, &e) : std::nullopt;
        EXPECT_TRUE(panel) << e.text();
        if (panel) runner.emplace(host, std::move(*panel));
    }
};

}  // namespace

// Settings first, then one update, the clicks, and the rest of the updates:
// never fewer than one after the last click.
TEST(Runner, AStateRunsOneUpdateBeforeItsClicksAndOneAfter) {
    struct Case {
        long updates;
        bool click;
        long ran;
    };
    for (const Case c : {Case{1, false, 1}, Case{1, true, 2}, Case{5, true, 5}}) {
        SCOPED_TRACE(std::to_string(c.updates) + (c.click ? " with a click" : ""));
        TwinWithAMissingModule t;
        ASSERT_TRUE(t.runner);
        gb::StillState state{.updates = c.updates};
        state.settings.push_back(*gb::Aircraft::parse_setting("mag_left_engine_r=1", nullptr));
        if (c.click) state.clicks.push_back({"zemags", 20, 58});  // the first switch, off at the start
        const gb::Still still = t.runner->run(state);
        EXPECT_EQ(t.runner->updates(), c.ran);
        EXPECT_EQ(still.report["updates"], c.ran);
        ASSERT_EQ(still.clicks.size(), c.click ? 1u : 0u);
        if (c.click) {
            EXPECT_DOUBLE_EQ(still.clicks[0].time, 1.0 / 18) << "after the first update";
        }
        const auto mags = std::find_if(still.readings.begin(), still.readings.end(),
                                       [](const gb::Reading& r) { return r.gauge == "zemags"; });
        ASSERT_NE(mags, still.readings.end());
        EXPECT_EQ(mags->text, c.click ? "left engine L on, R on, right engine L off, R off"
                                      : "left engine L off, R on, right engine L off, R off");
        EXPECT_EQ(still.picture.width, 1224);
        t.runner->finish();
    }
}

// A click at a pixel of the panel, of a named gauge, on no gauge, or naming
// a gauge that was refused: each told in the one wording, and those that
// reached a gauge (or named a refused one) in the report.
TEST(Runner, EveryKindOfClickIsToldAndThoseOnGaugesReported) {
    TwinWithAMissingModule t;
    ASSERT_TRUE(t.runner);
    ASSERT_EQ(t.host.refused().size(), 1u);
    const gb::Still still =
        t.runner->run({.clicks = {{"", 1005, 270}, {"zemags", 52, 58}, {"", 5, 5}, {"nothere", 1, 1}}});
    ASSERT_EQ(still.clicks.size(), 4u);
    const char* lines[] = {
        "click (1005, 270) on zemags at (22, 56): area 0: sent event 0x10189 with value 0",
        "click zemags (52, 58): area 1: sent event 0x10188 with value 0",
        "click (5, 5): on no gauge",
        "click nothere (1, 1): the gauge was refused; nothing done",
    };
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(t.runner->line(still.clicks[i]), lines[i]);
    const nlohmann::json& reported = still.report["clicks"];
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0]["x"], 22);
    EXPECT_EQ(reported[0]["event"], "0x10189");
    EXPECT_EQ(reported[1]["gauge"], "zemags");
    EXPECT_EQ(reported[2]["gauge"], "nothere");
    EXPECT_TRUE(reported[2]["area"].is_null());
    EXPECT_EQ(still.report["events"].size(), 2u);
    t.runner->finish();
}

// A gauge alone is clicked at its own pixels and drawn as render draws it.
TEST(Runner, AGaugeAloneIsClickedAtItsOwnPixels) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    gb::Gauge* g = host.place(gau_path("zemags"));
    ASSERT_TRUE(g);
    host.install(*g);
    gb::Runner runner(host, *g);
    const gb::Still still = runner.run({.clicks = {{"", 20, 60}}});
    ASSERT_EQ(still.clicks.size(), 1u);
    EXPECT_EQ(runner.line(still.clicks[0]), "click (20, 60): area 0: sent event 0x10189 with value 0");
    EXPECT_EQ(still.picture.pixels, host.picture(*g).pixels);
    EXPECT_EQ(still.picture.width, 143);
    runner.finish();
}

// Picture and report go out together: when either cannot be written,
// neither is, and nothing is left beside their names.
TEST(WriteStill, AFailureWritesNeitherPictureNorReport) {
    const std::string dir = scratch_folder("write_still");
    const gb::Canvas picture(4, 3, {10, 20, 30, 255});
    const nlohmann::json report = {{"format", "gaugebench/1"}};
    CreateDirectoryA((dir + "/a folder.png").c_str(), nullptr);
    CreateDirectoryA((dir + "/a folder.json").c_str(), nullptr);
    struct Case {
        std::string png, report;
        bool ok;
    };
    const Case cases[] = {
        {dir + "/p.png", dir + "/made/r.json", true},
        {dir + "/q.png", "", true},
        {dir + "/a folder.png", dir + "/s.json", false},  // the picture cannot be written: no report
        {dir + "/t.png", dir + "/a folder.json", false},  // nor the report: the picture stays out too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.png + " " + c.report);
        std::string error;
        EXPECT_EQ(gb::write_still(picture, c.png, report, c.report, &error), c.ok) << error;
        EXPECT_EQ(c.ok, error.empty()) << error;
        EXPECT_EQ(gb::file_exists(c.png), c.ok);
        if (!c.report.empty()) {
            EXPECT_EQ(gb::file_exists(c.report), c.ok);
        }
        if (c.ok) {
            EXPECT_EQ(read_png(c.png)->pixels, picture.pixels);
        }
        if (c.ok && !c.report.empty()) {
            EXPECT_EQ(nlohmann::json::parse(read_text(c.report)), report);
        }
    }
    // Nothing half written is left: every file there is one of those written whole.
    std::vector<std::string> left = gb::folder_entries(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a folder.json/", "a folder.png/", "made/", "p.png", "q.png"}));
}
