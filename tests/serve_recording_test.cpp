// What is done to a live panel, recorded as a scenario: `gaugebench run`
// plays it to the same picture, sweeps and all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files.h"
#include "png.h"
#include "program.h"
#include "serve/session.h"

namespace {

using nlohmann::json;

// Exact to the pixel: a replay that differs by one needle position must fail.
bool same(const gb::Canvas& a, const gb::Canvas& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The recording played by `gaugebench run`: its last picture.
gb::Canvas played(const gb::Session& s, const std::string& dir, json* scenario) {
    // A recording that is refused gives its reason here. The function then returns an empty
    // picture and leaves the scenario as it was, so the caller's comparison fails as well.
    std::string why;
    const auto recorded = s.recording(&why);
    EXPECT_TRUE(recorded) << why;
    if (!recorded) return {};
    *scenario = *recorded;
    std::string e;
    EXPECT_TRUE(gb::write_file_atomic(dir + "/session.json", recorded->dump(2), &e)) << e;
    // The paths are quoted because the scratch folder may have spaces in its name.
    const test::Ran r = test::run_gaugebench("run \"" + dir + "/session.json\" -o \"" + dir + "/out\" -q");
    EXPECT_EQ(r.status, 0u) << r.output() << recorded->dump(2);
    // A picture that is missing becomes an empty canvas, which cannot equal the one the session
    // drew.
    return test::read_png(dir + "/out/panel.png").value_or(gb::Canvas());
}

// Counts the steps that have the key, not the entries under it: a step that ramps two variables
// counts once.
size_t steps_with(const json& scenario, const char* key) {
    size_t n = 0;
    for (const json& step : scenario["steps"]) n += step.contains(key);
    return n;
}

TEST(ServeRecording, RunPlaysWhatWasDoneToTheSamePicture) {
    const std::string dir = test::scratch_folder("serve_recording_test/played");
    std::string e;
    auto start = gb::Aircraft::parse_setting("rpm=700", &e);
    ASSERT_TRUE(start) << e;
    // The last member holds the values the session starts with. They must reach the recording too,
    // or the replay would start from a different rpm.
    gb::Session s({PANELS_DIR "/twin/panel.cfg", {GAUGES_DIR}, 0, 18.0, "", {*start}});
    ASSERT_TRUE(s.open(&e)) << e;
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) s.tick();
    };
    json clicked;
    ticks(5);
    ASSERT_FALSE(s.set_value("manifold_inhg", 21.37));
    ASSERT_FALSE(s.click("zemags", 20, 58, &clicked));
    ticks(3);
    // A sweep of one whole leg and more, cut short by a click and a value set.
    ASSERT_FALSE(s.sweep("rpm", true, 1000, 2600));
    ticks(90);
    // The same gauge as in the first click, named this time by its key in the panel file instead
    // of by its gauge name.
    ASSERT_FALSE(s.click("gauge05", 52, 58, &clicked));
    ticks(7);
    ASSERT_FALSE(s.set_value("fuel_flow", 77.7));
    ticks(40);
    // Two at once, and the trim lamp's handler.
    ASSERT_FALSE(s.sweep("fuel_left_quantity_pct", true, std::nullopt, std::nullopt));
    ticks(11);
    ASSERT_FALSE(s.click("ovtrim", 20, 15, &clicked));
    ticks(30);
    // Ends the rpm sweep only; the fuel sweep started above is not told to stop.
    ASSERT_FALSE(s.sweep("rpm", false, std::nullopt, std::nullopt));
    s.set_paused(true);
    s.step();

    json scenario;
    const gb::Canvas picture = played(s, dir, &scenario);
    EXPECT_TRUE(same(picture, s.picture())) << "run's last picture is the page's\n" << scenario.dump(2);
    long updates = 0;
    // A step without updates counts as 0. The steps must add up to what the session ran: 5 + 3 +
    // 90 + 7 + 40 + 11 + 30 = 186 ticks, and whatever the single step after the pause added.
    for (const json& step : scenario["steps"]) updates += step.value("updates", 0L);
    EXPECT_EQ(updates, s.updates());
    EXPECT_GE(steps_with(scenario, "ramp"), 1u) << "a whole leg of the sweep is one ramp\n" << scenario.dump(2);
    // Exactly three, one for each click made; a sweep can be cut into several steps, but a click
    // must be neither lost nor repeated.
    EXPECT_EQ(steps_with(scenario, "click"), 3u);
    EXPECT_EQ(scenario["steps"][0]["set"]["rpm"], 700) << "the values it started from";
    EXPECT_EQ(scenario["update_rate"], 18.0);
}

// Adding a gauge restarts the recording, so its first step has to carry everything needed to begin
// from that moment.
TEST(ServeRecording, ItStartsAgainWhenThePanelDoes) {
    const std::string dir = test::scratch_folder("serve_recording_test/again");
    for (const char* f : {"panel.cfg", "background.bmp"})
        ASSERT_TRUE(CopyFileA((std::string(PANELS_DIR) + "/twin/" + f).c_str(), (dir + "/" + f).c_str(), FALSE));
    gb::Session s({dir + "/panel.cfg", {GAUGES_DIR}, 0, 18.0});
    std::string e;
    ASSERT_TRUE(s.open(&e)) << e;
    for (int i = 0; i < 10; ++i) s.tick();
    ASSERT_FALSE(s.set_value("rpm", 2450));
    // A gauge added loads the panel afresh: the recording starts there, from the values as they are.
    ASSERT_FALSE(s.add_gauge("zerpm1", 0, 0));
    for (int i = 0; i < 4; ++i) s.tick();
    std::string why;
    const auto recorded = s.recording(&why);
    ASSERT_TRUE(recorded) << why;
    const json first = (*recorded)["steps"][0];
    EXPECT_NE(first["note"].get<std::string>().find("gauges were added or taken out"), std::string::npos);
    EXPECT_NE(first["note"].get<std::string>().find("the placement on the page is not saved"), std::string::npos);
    EXPECT_EQ(first["set"]["rpm"], 2450);
    // Four, not 14: the ten ticks before the gauge was added belong to the earlier run. What they
    // left behind enters only through the values set in this step.
    EXPECT_EQ(first["updates"], 4);
    // Written as a full path, because a relative name would be looked up from the folder the
    // scenario is saved in.
    EXPECT_EQ((*recorded)["panel"], gb::full_path(dir + "/panel.cfg"));
}

// The module opens normally; only the recording is refused, with the reason given through the
// pointer.
TEST(ServeRecording, AModuleShownAloneHasNoScenario) {
    std::string e, why;
    gb::Session alone({GAUGES_DIR "/zerpm1.gau", {GAUGES_DIR}, 0, 18.0});
    ASSERT_TRUE(alone.open(&e)) << e;
    EXPECT_FALSE(alone.recording(&why));
    EXPECT_EQ(why, "a module shown alone has no panel file for a scenario to play on");
}

}  // namespace
