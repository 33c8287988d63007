// gaugebench test as a gauge developer and a CI job run it: scenarios with
// expectations on the twin panel, golden pictures written, failed, diffed
// and approved, faults replayed, the command line and the reports.
#include <windows.h>

#include <nlohmann/json.hpp>

#include "files.h"
#include "harness.h"
#include "program.h"

using namespace test;
using json = nlohmann::json;

namespace {

void write_text(const std::string& path, const std::string& text) {
    std::string e;
    ASSERT_TRUE(gb::make_folders(gb::folder_of(path), &e) && gb::write_file_atomic(path, text, &e)) << e;
}

// A scenario on the twin panel: one step that sets `set`, runs 30 updates
// and expects `expect` (JSON objects' insides), then the steps `more`.
std::string twin(const std::string& set, const std::string& expect, const std::string& more = "") {
    return R"({"panel": ")" PANELS_DIR R"(/twin/panel.cfg", "steps": [{"set": {)" + set +
           R"(}, "updates": 30, "expect": {)" + expect + "}}" + more + "]}";
}

// The results of one run of `test ... --json`, by scenario file name.
std::map<std::string, json> results_of(const Ran& r) {
    std::map<std::string, json> out;
    const json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    if (j.is_discarded()) return out;
    for (const json& t : j["results"]) {
        const std::string path = t["scenario"];
        out[path.substr(path.find_last_of('/') + 1)] = t;
    }
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- the cycle a developer goes through ----

// A missing golden fails and leaves the actual picture; --update writes it
// and the suite passes; a wrong reading and a wrong picture each fail with
// a plain line, the picture leaving its actual and a diff whose magenta
// pixels are exactly those that differ; --update approves the new picture;
// and the goldens pass with needles drawn by the plain routine as by the
// fastest this CPU has.
TEST(Test, GoldensWrittenFailedDiffedAndApproved) {
    const std::string dir = scratch_folder("tester/cycle");
    const auto both = [&](const std::string& rpm) {
        write_text(dir + "/reading.test.json", twin(R"("rpm": )" + rpm, R"("readings": {"zerpm1": 2400})"));
        write_text(dir + "/picture.test.json",
                   twin(R"("rpm": )" + rpm,
                        R"("picture": ["golden/panel.png", {"file": "golden/rpm.png", "gauge": "zerpm1"}])"));
    };
    both("2400");
    Ran r = run_gaugebench("test " + dir);
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_TRUE(has(r.out, "PASS  " + dir + "/reading.test.json")) << r.out;
    EXPECT_TRUE(has(
        r.out, "picture golden/rpm.png: no such golden; --update writes it; actual " + dir + "/golden/rpm.actual.png"))
        << r.out;
    EXPECT_TRUE(gb::file_exists(dir + "/golden/rpm.actual.png"));

    r = run_gaugebench("test " + dir + " --update");
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_TRUE(has(r.out, "wrote " + dir + "/golden/panel.png (new)")) << r.out;
    EXPECT_FALSE(gb::file_exists(dir + "/golden/rpm.actual.png")) << "what the failure left is out of date";
    r = run_gaugebench("test " + dir);
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_TRUE(has(r.out, "2 tests: 2 passed, 0 failed")) << r.out;

    both("2450");
    r = run_gaugebench("test " + dir);
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_TRUE(has(r.out, "steps[0].expect.readings.zerpm1: reads 2450 RPM, expected 2400")) << r.out;
    EXPECT_TRUE(has(r.out, "steps[0].expect.picture golden/rpm.png: ")) << r.out;
    EXPECT_TRUE(has(r.out, "diff " + dir + "/golden/rpm.diff.png")) << r.out;
    const auto golden = read_png(dir + "/golden/rpm.png"), actual = read_png(dir + "/golden/rpm.actual.png"),
               diff = read_png(dir + "/golden/rpm.diff.png");
    ASSERT_TRUE(golden && actual && diff);
    ASSERT_EQ(diff->pixels.size(), golden->pixels.size());
    size_t differing = 0, marked = 0;
    for (size_t i = 0; i < golden->pixels.size(); ++i) {
        const bool differs = !(golden->pixels[i] == actual->pixels[i]);
        const bool magenta = diff->pixels[i] == gb::Rgba{255, 0, 255, 255};
        differing += differs, marked += magenta;
        EXPECT_EQ(magenta, differs) << i;
        if (!magenta) {
            EXPECT_LE(diff->pixels[i].g, 85) << "the rest dimmed, at " << i;
        }
    }
    EXPECT_GT(differing, 100u);
    EXPECT_TRUE(has(r.out, std::to_string(differing) + " pixels differ")) << r.out;

    r = run_gaugebench("test " + dir + "/picture.test.json --update");
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_TRUE(has(r.out, "replaced " + dir + "/golden/rpm.png (" + std::to_string(differing) + " pixels differ"))
        << r.out;
    EXPECT_FALSE(gb::file_exists(dir + "/golden/rpm.diff.png"));

    SetEnvironmentVariableA("GAUGEBENCH_TURN", "plain");
    r = run_gaugebench("test " + dir + "/picture.test.json");
    SetEnvironmentVariableA("GAUGEBENCH_TURN", nullptr);
    EXPECT_EQ(r.status, 0u) << "goldens of the fastest routine, drawn by the plain one: " << r.output();
}

// ---- every kind of expectation ----

// Each expectation holds on the twin panel as it stands, and each, given a
// wrong value, fails with a line that says what was shown and what was
// expected; all in one parallel run.
TEST(Test, EachExpectationPassesRightAndFailsWrong) {
    const std::string dir = scratch_folder("tester/kinds");
    const std::string mags = R"({"click": {"gauge": "zemags", "x": 20, "y": 58}, "updates": 2, "expect": {)";
    struct Case {
        const char* name;
        std::string right, wrong, says;
        std::string more_right = "", more_wrong = "";
    };
    const Case cases[] = {
        {"reading", R"("readings": {"zemap2": [24, 0.001]})", R"("readings": {"zemap2": [23, 0.5]})",
         "readings.zemap2: reads 24 inHg, expected 23 within 0.5"},
        {"element", R"("readings": {"ovtrim/slider1": 0})", R"("readings": {"ovtrim": 0})",
         "readings.ovtrim: ovtrim has ovtrim/icon1, ovtrim/slider1: name one"},
        {"angle", R"("angles": {"zerpm1": [46.29, 0.01]})", R"("angles": {"zerpm1": 46})",
         "angles.zerpm1: points at 46.288"},
        {"icons", R"("icons": {"zemags": [0, 0, 0, 0], "ovtrim/icon1": 1})", R"("icons": {"zemags": [0, 1, 0, 0]})",
         "icons.zemags: shows [0, 0, 0, 0], expected [0, 1, 0, 0]"},
        {"slider", R"("sliders": {"ovtrim": [7, 78]})", R"("sliders": {"ovtrim": [7, [80, 1]]})",
         "sliders.ovtrim: at [7, 78], expected [7, 80 within 1]"},
        {"vars", R"("vars": {"manifold": 24960, "rpm": 2400})", R"("vars": {"manifold_inhg": 25})",
         "vars.manifold_inhg: is 24, expected 25"},
        {"events", R"("events": [])", R"("events": ["0x10189"])", "events: 0 sent, expected 0x10189"},
        {"click", R"("events": [])", R"("events": [])", "events: 1 more sent than expected, the first 0x10189",
         "," + mags + R"("events": [{"event": "mag_left_engine_l_toggle", "value": 0, "source": "zemags area 0"}],
                         "icons": {"zemags/icon1": 1}}})",
         "," + mags + R"("events": []}})"},
        {"mouse",
         R"("mouse": {"gauge": "zemags", "x": 20, "y": 58, "tooltip": "Magnetos", "cursor": "hand", "area": 0})",
         R"("mouse": [{"gauge": "zemags", "x": 5, "y": 5, "tooltip": "0xA804", "cursor": 5}])",
         "mouse (5, 5): cursor arrow, expected hand"},
        {"fault", R"("readings": {"zerpm1": 2400})", R"("faults": ["zerpm1"])",
         R"(expect.faults: no problem holds "zerpm1" (the host has none))"},
    };
    for (const Case& c : cases) {
        write_text(dir + "/" + c.name + "_right.test.json",
                   twin(R"("rpm": 2400, "manifold_inhg": 24)", c.right, c.more_right));
        write_text(dir + "/" + c.name + "_wrong.test.json",
                   twin(R"("rpm": 2400, "manifold_inhg": 24)", c.wrong, c.more_wrong));
    }
    const Ran r = run_gaugebench("test " + dir + " --json");
    EXPECT_EQ(r.status, 1u) << r.err;
    auto results = results_of(r);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json& right = results[std::string(c.name) + "_right.test.json"];
        const json& wrong = results[std::string(c.name) + "_wrong.test.json"];
        EXPECT_EQ(right["passed"], true) << right.dump(1);
        ASSERT_EQ(wrong["passed"], false) << wrong.dump(1);
        EXPECT_TRUE(has(wrong["failures"][0].get<std::string>(), c.says)) << wrong["failures"].dump(1);
    }
}

// What is wrong in an "expect" is refused as the rest of a scenario is: one
// line naming the file and the field.
TEST(Test, ExpectationsOfTheWrongShapeAreRefusedByField) {
    const std::string dir = scratch_folder("tester/shapes");
    const std::pair<std::string, std::string> cases[] = {
        {R"("readings": {"zerpm1": "2400"})", "steps[0].expect.readings.zerpm1: expected a number, found string"},
        {R"("readings": {"zerpm1": [2400, -1]})", "steps[0].expect.readings.zerpm1[1]: a tolerance is at least 0"},
        {R"("readings": {"zerpm1": 1e999})", "is too large for a 64-bit float"},
        {R"("icons": {"zemags": []})", "steps[0].expect.icons.zemags: expected the states"},
        {R"("vars": {"rmp": 1})", "unknown variable 'rmp' (did you mean rpm"},
        {R"("events": [{"event": "0x10189", "count": 0}])", "steps[0].expect.events[0].count: 0 is out of range"},
        {R"("events": ["nothing"])", "steps[0].expect.events[0]: expected an event id"},
        {R"("mouse": {"x": 1, "y": 2})", "steps[0].expect.mouse: expects nothing"},
        {R"("picture": {"file": "a.png", "channel": 256})", "steps[0].expect.picture.channel: 256 is out of range"},
        {R"("pictures": "a.png")", "steps[0].expect: unknown key 'pictures'"},
        {R"("faults": [""])", "steps[0].expect.faults[0]: an empty text matches anything"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        write_text(dir + "/" + std::to_string(i) + ".test.json", twin(R"("rpm": 1)", cases[i].first));
    write_text(dir + "/twice.test.json", twin(R"("rpm": 1)", R"("events": [], "events": [])"));
    const Ran r = run_gaugebench("test " + dir + " --json");
    EXPECT_EQ(r.status, 1u) << r.err;
    auto results = results_of(r);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json& t = results[std::to_string(i) + ".test.json"];
        ASSERT_EQ(t["failures"].size(), 1u) << cases[i].first;
        EXPECT_TRUE(has(t["failures"][0], cases[i].second)) << t["failures"][0];
    }
    EXPECT_TRUE(has(results["twice.test.json"]["failures"][0], "steps[0].expect.events: the key is given twice"));
}

// ---- faults ----

// A gauge that faults fails its test at the step where it showed and leaves
// a scenario that replays it to the fault; a fault the step expects passes.
TEST(Test, AFaultFailsAndLeavesAReplay) {
    const std::string dir = scratch_folder("tester/fault");
    std::string e;
    ASSERT_TRUE(gb::write_file_atomic(dir + "/background.bmp", read_text(PANELS_DIR "/twin/background.bmp"), &e));
    ASSERT_TRUE(gb::write_file_atomic(dir + "/faulting_rpm.gau", read_text("fixtures/faulting_rpm.gau"), &e));
    write_text(
        dir + "/panel.cfg",
        "[Window00]\nfile=background.bmp\ngauge00=faulting_rpm!zerpm1, 336, 48\ngauge01=zemap2!zemap2, 16, 48\n");
    const std::string scenario = R"({"panel": "panel.cfg", "steps": [{"set": {"rpm": 1}, "expect": {"events": []}},
        {"updates": 3, "expect": {"readings": {"zemap2": 29.92}EXPECTED}}, {"updates": 2}]})";
    const auto with = [&](const std::string& expected) {
        std::string s = scenario;
        return s.replace(s.find("EXPECTED"), 8, expected);
    };
    write_text(dir + "/faults.test.json", with(""));
    write_text(dir + "/expected.test.json", with(R"(, "faults": ["faulting_rpm.gau: update: value callback"])"));
    const Ran r = run_gaugebench("test " + dir + " --gauges " GAUGES_DIR " --json");
    EXPECT_EQ(r.status, 1u) << r.err;
    auto results = results_of(r);
    EXPECT_EQ(results["expected.test.json"]["passed"], true) << results["expected.test.json"].dump(1);
    const json& t = results["faults.test.json"];
    ASSERT_EQ(t["failures"].size(), 2u) << t.dump(1);
    EXPECT_TRUE(has(t["failures"][0], "steps[1]: faulting_rpm.gau: update: value callback of element 1: access"));
    EXPECT_EQ(t["replay"], dir + "/faults.fault.json");
    EXPECT_EQ(t["failures"][1], "replay the fault: gaugebench run " + dir + "/faults.fault.json -o DIR");

    const json replay = json::parse(read_text(dir + "/faults.fault.json"));
    ASSERT_EQ(replay["steps"].size(), 2u) << replay.dump(1);  // the first step, without its expectation
    EXPECT_EQ(replay["steps"][0], (json{{"set", {{"rpm", 1}}}}));
    EXPECT_FALSE(replay["steps"][1].contains("expect"));
    EXPECT_EQ(replay["steps"][1]["updates"], 1);  // of 3: the first faulted
    const Ran run = run_gaugebench("run " + dir + "/faults.fault.json -o " + dir + "/replayed --gauges " GAUGES_DIR);
    EXPECT_EQ(run.status, 1u);
    EXPECT_TRUE(has(run.err, "faulting_rpm.gau: update: value callback of element 1")) << run.err;
}

// The replay of a fault that shows in the middle of a step stops where it
// showed: after the update that faulted, its ramps cut where they stood, or
// at the click, or before anything when the panel loads with it. A gauge
// alone is replayed from the module the test found.
TEST(Test, AReplayStopsWhereTheFaultShowed) {
    struct Case {
        const char* name;
        const char* gauge;
        bool alone;  // a scenario of the gauge alone, else of a panel of it
        const char* steps;
        const char* replay;  // its steps, without their notes
        long updates;        // that the replay runs
    };
    const Case cases[] = {
        {"update", "late_fault", true,  // the reading faults once manifold passes 20, at the ramp's third update
         R"([{"set": {"manifold": 0}, "updates": 2}, {"ramp": {"manifold": [0, 100]}, "updates": 10,
              "expect": {"readings": {"late_fault": 0}}}, {"updates": 3}])",
         R"([{"set": {"manifold": 0}, "updates": 2}, {"ramp": {"manifold": [0, 30]}, "updates": 3}])", 5},
        {"click", "privileged_handler", true,  // the handler faults
         R"([{"updates": 1}, {"click": {"gauge": "privileged_handler", "x": 20, "y": 20}, "updates": 4}])",
         R"([{"updates": 1}, {"click": {"gauge": "privileged_handler", "x": 20, "y": 20}}])", 1},
        {"load", "wild_child", false,  // refused as the panel loads
         R"([{"set": {"rpm": 1}, "updates": 4}])", R"([{"frame": true}])", 0},
    };
    std::string e;
    const std::string fixtures = gb::full_path("fixtures");
    for (const Case& c : cases) {
        const std::string dir = scratch_folder(std::string("tester/replay_") + c.name);
        ASSERT_TRUE(gb::write_file_atomic(dir + "/background.bmp", read_text(PANELS_DIR "/twin/background.bmp"), &e));
        write_text(dir + "/panel.cfg",
                   std::string("[Window00]\nfile=background.bmp\ngauge00=") + c.gauge + "!" + c.gauge + ", 0, 0\n");
        const std::string on = c.alone ? std::string(R"("gauge": ")") + c.gauge + "\"" : R"("panel": "panel.cfg")";
        write_text(dir + "/fault.test.json", "{" + on + R"(, "steps": )" + c.steps + "}");
        const std::string gauges = " --gauges " + fixtures + " --gauges " GAUGES_DIR;
        const Ran r = run_gaugebench("test " + dir + "/fault.test.json --json" + gauges);
        EXPECT_EQ(r.status, 1u) << c.name << ": " << r.output();
        EXPECT_EQ(results_of(r)["fault.test.json"]["replay"], dir + "/fault.fault.json") << c.name;

        json replay = json::parse(read_text(dir + "/fault.fault.json"));
        if (c.alone) {
            EXPECT_EQ(replay["gauge"], gb::full_path(fixtures + "/" + c.gauge + ".gau")) << c.name;
        }
        EXPECT_TRUE(has(replay["steps"].back()["note"], "the test's fault shows")) << c.name;
        for (json& step : replay["steps"]) step.erase("note");
        EXPECT_EQ(replay["steps"], json::parse(c.replay)) << c.name;
        // Played without the gauge folders: a gauge alone's module is named in full.
        const Ran run =
            run_gaugebench("run " + dir + "/fault.fault.json -o " + dir + "/replayed" + (c.alone ? "" : gauges));
        EXPECT_EQ(run.status, 1u) << c.name << ": " << run.output();
        EXPECT_TRUE(has(run.err, c.gauge)) << c.name << ": " << run.err;
        EXPECT_EQ(json::parse(read_text(dir + "/replayed/report.json"))["updates"], c.updates) << c.name;
    }
}

// ---- the command line and the reports ----

TEST(Test, CommandLineAndReports) {
    const std::string dir = scratch_folder("tester/cli");
    CreateDirectoryA((dir + "/empty").c_str(), nullptr);
    write_text(dir + "/suite/pass.test.json", twin(R"("rpm": 2400)", R"("readings": {"zerpm1": 2400})"));
    write_text(dir + "/suite/deeper/fail.test.json", twin(R"("rpm": 2400)", R"("readings": {"zerpm1": 1})"));
    write_text(dir + "/suite/not_a_test.json", "{}");
    const std::pair<std::string, uint32_t> lines[] = {
        {"test", 2},
        {"test " + dir + "/nowhere", 2},
        {"test " + dir + "/suite --tap --json", 2},
        {"test " + dir + "/empty", 1},
        {"test " + dir + "/suite --jobs 0", 2},
    };
    for (const auto& [line, status] : lines) {
        const Ran r = run_gaugebench(line);
        EXPECT_EQ(r.status, status) << line << ": " << r.output();
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << ": " << r.err;
    }
    const Ran help = run_gaugebench("test --help");
    EXPECT_EQ(help.status, 0u);
    EXPECT_TRUE(has(help.out, "--update") && has(help.out, "--junit") && !has(help.out, "--one-result"));

    const Ran tap =
        run_gaugebench("test " + dir + "/suite --tap --jobs 1 --junit " + dir + "/junit.xml --html " + dir + "/report");
    EXPECT_EQ(tap.status, 1u);
    EXPECT_TRUE(has(tap.out, "TAP version 13\n1..2\nnot ok 1 - " + dir + "/suite/deeper/fail.test.json\n  ---\n"))
        << tap.out;
    EXPECT_TRUE(has(tap.out, "ok 2 - " + dir + "/suite/pass.test.json\n")) << tap.out;
    const std::string junit = read_text(dir + "/junit.xml");
    EXPECT_TRUE(has(junit, R"(<testsuites name="gaugebench" tests="2" failures="1")")) << junit;
    EXPECT_TRUE(has(junit, R"(<failure message="steps[0].expect.readings.zerpm1: reads 2400 RPM, expected 1")"))
        << junit;
    const std::string html = read_text(dir + "/report/index.html");
    EXPECT_TRUE(has(html, "1 of 2 passed")) << html.substr(0, 400);
}

}  // namespace
