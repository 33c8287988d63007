// A scenario played end to end through the real modules: its events, report
// and frames, and a bad step failing before anything is written.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "aircraft.h"
#include "harness.h"
#include "panel_folder.h"
#include "player.h"
#include "plot.h"
#include "png.h"
#include "program.h"
#include "scenario.h"

using namespace test;

namespace {

using nlohmann::json;

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return scratch_folder("player_test/" + name); }
// ---- a scenario played end to end ----

struct Played {
    std::string dir, out;
    std::optional<gb::PlaySummary> summary;
    std::string error;
};

Played play(const std::string& name, const std::string& steps, const std::string& gauge_lines, bool plot = false) {
    Played p;
    PanelFolder f(scratch(name));
    f.write(gauge_lines);
    p.dir = f.dir;
    p.out = f.dir + "/out";
    write_file(f.dir + "/scenario.json", R"({"panel": "panel.cfg", "frame_every": 10, "steps": )" + steps + "}");
    auto sc = gb::read_scenario(f.dir + "/scenario.json", &p.error);
    if (!sc) return p;
    gb::PlayOptions options;
    options.out = p.out;
    options.gauge_folders = {GAUGES_DIR};
    options.plot = plot;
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

// readings.csv: a row for each frame, at its host time and update; a column
// for each element that reads, named after its gauge, element, variable and
// unit; the values the scenario put there, and at the last frame those of
// the report.
TEST(ScenarioRun, ReadingsAtEachFrame) {
    const Played p = play("readings", R"([
        {"set": {"trim": 3000}, "ramp": {"rpm": [0, 3000]}, "updates": 6},
        {"click": {"gauge": "zemags", "x": 20, "y": 60}, "updates": 4, "frame": true},
        {"set": {"rpm": 9000}, "updates": 1}
      ])",
                          "gauge00=zerpm1!zerpm1, 0, 0\ngauge01=zemags!zemags, 320, 10\n"
                          "gauge02=ovtrim!ovtrim, 320, 150\n",
                          true);
    ASSERT_TRUE(p.summary) << p.error;
    std::vector<std::vector<std::string>> csv;  // no field here holds a quote
    std::istringstream lines(test::read_text(p.out + "/readings.csv"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        for (size_t at = 0; at <= line.size();) {
            const bool quoted = at < line.size() && line[at] == '"';
            const size_t end = quoted ? line.find('"', at + 1) + 1 : line.find(',', at);
            fields.push_back(line.substr(at + quoted, std::min(end, line.size()) - at - 2 * quoted));
            at = end == std::string::npos ? line.size() + 1 : end + 1;
        }
        csv.push_back(fields);
    }
    ASSERT_EQ(csv.size(), 1u + 2);  // after updates 10 (every tenth and asked for) and 11 (the last)
    EXPECT_EQ(csv[0],
              (std::vector<std::string>{
                  "time (s)", "update", "zerpm1/needle1 rpm (RPM)", "zemags/icon1 mag_left_engine_l (0 off, 1 on)",
                  "zemags/icon2 mag_left_engine_r (0 off, 1 on)", "zemags/icon3 mag_right_engine_l (0 off, 1 on)",
                  "zemags/icon4 mag_right_engine_r (0 off, 1 on)", "ovtrim/icon1", "ovtrim/slider1 trim (%)"}));
    EXPECT_EQ(csv[1][1], "10");
    EXPECT_EQ(csv[2][1], "11");
    for (size_t row = 1; row < csv.size(); ++row)
        EXPECT_EQ(std::stod(csv[row][0]), std::round(std::stod(csv[row][1]) / 18 * 1e6) / 1e6) << row;
    EXPECT_EQ(csv[1][2], "3000");  // the ramp's end
    EXPECT_EQ(csv[1][3], "1");     // the switch clicked on
    EXPECT_EQ(csv[1][4], "0");

    // The last row is what the report says the run ended on, element by element.
    const json report = json::parse(test::read_text(p.out + "/report.json"));
    size_t column = 2;
    for (const json& g : report["gauges"])
        for (const json& e : g["elements"]) {
            if (!e.contains("path")) continue;
            ASSERT_LT(column, csv[0].size());
            const std::string path = e["path"];
            EXPECT_EQ(csv[0][column].substr(0, csv[0][column].find(' ')), path);
            if (e.contains("value"))
                EXPECT_EQ(std::stod(csv.back()[column]), e["value"].get<double>()) << path;
            else
                EXPECT_EQ(csv.back()[column], "") << path;
            ++column;
        }
    EXPECT_EQ(column, csv[0].size());
    EXPECT_EQ(csv.back()[2], "3500");  // 9000 held to the table's end

    // readings.png is the plot of those numbers, pixel for pixel.
    gb::RunReadings table;
    for (size_t c = 2; c < csv[0].size(); ++c) {
        const std::string gauge = csv[0][c].substr(0, csv[0][c].find('/'));
        const size_t g =
            table.columns.empty() ? 0 : table.columns.back().gauge + (gauge != table.columns.back().gauge_name);
        const size_t unit = csv[0][c].find(" (");  // the title as the path, the unit apart for the panel's heading
        table.columns.push_back(
            {.gauge = g,
             .gauge_name = gauge,
             .path = csv[0][c],
             .unit = unit == std::string::npos ? "" : csv[0][c].substr(unit + 2, csv[0][c].size() - unit - 3)});
    }
    for (size_t row = 1; row < csv.size(); ++row) {
        table.rows.push_back({std::stod(csv[row][0]), std::stol(csv[row][1]), {}});
        for (size_t c = 2; c < csv[row].size(); ++c)
            table.rows.back().values.push_back(csv[row][c].empty() ? std::nullopt
                                                                   : std::optional(std::stod(csv[row][c])));
    }
    std::string e;
    const std::optional<gb::Canvas> drawn = gb::read_png(p.out + "/readings.png", &e);
    ASSERT_TRUE(drawn) << e;
    const gb::ReadingsPlot expected = gb::plot_readings(table);
    EXPECT_EQ(expected.areas.size(), 3u);
    EXPECT_EQ(std::pair(drawn->width, drawn->height), std::pair(expected.picture.width, expected.picture.height));
    EXPECT_TRUE(drawn->pixels == expected.picture.pixels);
}

// More readings than a run keeps (a panel of many gauges over many frames)
// are refused in one line before anything is written.
TEST(ScenarioRun, MoreReadingsThanARunKeeps) {
    std::string lines;
    for (int i = 0; i < 256; ++i)
        lines += "gauge" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=ovtrim!ovtrim, 0, 0\n";
    const Played p = play("many_readings", R"([{"updates": 90000}])", lines);
    EXPECT_FALSE(p.summary);
    EXPECT_EQ(p.error,
              "the run would keep the readings of 512 elements at each of 9001 frames, more than 4194304 in all; "
              "take fewer frames (\"frame_every\") or place fewer gauges");
    EXPECT_FALSE(gb::file_exists(p.out));
}

// A scenario of one gauge alone, its module found as render finds one:
// beside the scenario or in the gauge folders; frames at the gauge's own
// size, the report naming the module; a module that is nowhere fails in
// one line naming where it was looked for.
TEST(ScenarioRun, AGaugeAlone) {
    const std::string dir = scratch("alone");
    write_file(dir + "/rpm.json", R"({"gauge": "zerpm1", "steps": [{"set": {"rpm": 2000}, "updates": 30},
        {"click": {"gauge": "zerpm1", "x": 150, "y": 150}, "updates": 1}]})");
    std::string e;
    auto sc = gb::read_scenario(dir + "/rpm.json", &e);
    ASSERT_TRUE(sc) << e;
    gb::PlayOptions options;
    options.out = dir + "/out";
    options.gauge_folders = {GAUGES_DIR};
    const auto summary = gb::play_scenario(*sc, options, &e);
    ASSERT_TRUE(summary) << e;
    EXPECT_EQ(summary->clicks, 1u);
    const auto last = read_png(dir + "/out/panel.png");
    ASSERT_TRUE(last);
    EXPECT_EQ(std::pair(last->width, last->height), std::pair(305, 304));
    const json report = json::parse(test::read_text(dir + "/out/report.json"));
    EXPECT_EQ(report["gauge"], gau_path("zerpm1"));
    EXPECT_FALSE(report.contains("panel"));
    EXPECT_EQ(report["gauges"][0]["elements"][1]["reading"], 2000);

    write_file(dir + "/nowhere.json", R"({"gauge": "nothere.gau", "steps": [{"updates": 1}]})");
    sc = gb::read_scenario(dir + "/nowhere.json", &e);
    ASSERT_TRUE(sc) << e;
    EXPECT_FALSE(gb::play_scenario(*sc, options, &e));
    EXPECT_EQ(e, dir + "/nowhere.json: gauge: no module 'nothere.gau' (looked for " + dir +
                     "/nothere.gau, " GAUGES_DIR "/nothere.gau)");
}

}  // namespace
