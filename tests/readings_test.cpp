// Readings in the pilot's units: each of the seven gauges' moving elements
// named by its variable, its value in the dial's unit, where its needle
// points or its marker stands, in one line of words and in the report; NaN
// and the infinities told apart.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "host.h"
#include "program.h"
#include "readings.h"
#include "report.h"

using namespace test;

namespace {

// One of the seven on a host of its own, the aircraft set by name (in each
// name's unit), then updated until its needles have settled.
struct Shown {
    gb::Aircraft aircraft;
    gb::Host host{aircraft};
    gb::Gauge* gauge = nullptr;
    Shown(const std::string& module, const std::vector<std::pair<const char*, double>>& settings) {
        gauge = host.place(gau_path(module));
        if (!gauge) return;
        host.install(*gauge);
        for (const auto& [name, value] : settings) EXPECT_TRUE(aircraft.set_named(name, value)) << name;
        for (int i = 0; i < 40; ++i) host.tick();
    }
    ~Shown() { host.finish(); }
    std::vector<gb::ElementReading> readings() const { return gb::readings_of(*gauge, aircraft); }
    std::string summary() const { return gb::gauge_summary(*gauge, aircraft); }
};

}  // namespace

// Each needle shows its variable in the dial's unit, at the angle it is
// drawn at: the summary says the one and the other.
TEST(Readings, NeedlesShowTheirVariableInTheDialsUnit) {
    const struct {
        const char* module;
        std::vector<std::pair<const char*, double>> set;
        const char *variable, *unit, *label;
        double value;
        int decimals;
    } cases[] = {
        {"zemap2", {{"manifold_inhg", 24}}, "manifold", "inHg", "manifold pressure", 24, 1},
        {"zerpm1", {{"rpm", 2450}}, "rpm", "RPM", "engine speed", 2450, 0},
        {"zeffl2", {{"fuel_flow", 137.5}}, "fuel_flow", "PPH", "fuel flow", 137.5, 1},
        // The fuel needles bind no variable: their callbacks look up the tanks'.
        {"zelfuel",
         {{"fuel_left_quantity_pct", 50}, {"fuel_center_quantity_pct", 50}},
         "fuel_left_quantity",
         "%",
         "left fuel quantity",
         50,
         0},
        {"zerfuel",
         {{"fuel_right_quantity_pct", 0}, {"fuel_center_quantity_pct", 0}},
         "fuel_right_quantity",
         "%",
         "right fuel quantity",
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        Shown s(c.module, c.set);
        ASSERT_TRUE(s.gauge);
        const auto readings = s.readings();
        ASSERT_EQ(readings.size(), 1u);
        const gb::ElementReading& r = readings[0];
        EXPECT_EQ(r.path, std::string(c.module) + "/needle1");
        EXPECT_EQ(r.variable, c.variable);
        EXPECT_EQ(r.token, *gb::Aircraft::token_of(c.variable));
        EXPECT_EQ(r.unit, c.unit);
        ASSERT_TRUE(r.value);
        EXPECT_NEAR(*r.value, c.value, 1e-9);
        ASSERT_TRUE(r.degrees);
        EXPECT_EQ(*r.degrees, *s.gauge->report()[1].direction);
        EXPECT_EQ(s.summary(), std::string(c.label) + " " + gb::reading_text(c.value, c.decimals) + " " + c.unit +
                                   ", needle at " + gb::reading_text(*r.degrees, 1) + " deg");
    }
}

// The four magneto switches name their engine and side, in one list; the
// trim marker's row is that of its tip as drawn, the rows the panel's
// scale is painted at (README): 83 at neutral, 32 and 134 at the stops.
TEST(Readings, SwitchesAndTheTrimMarker) {
    Shown mags("zemags", {{"mag_left_engine_l", 1}, {"mag_right_engine_r", 1}});
    ASSERT_TRUE(mags.gauge);
    const auto switches = mags.readings();
    ASSERT_EQ(switches.size(), 4u);
    EXPECT_EQ(switches[1].path, "zemags/icon2");
    EXPECT_EQ(switches[1].variable, "mag_left_engine_r");
    EXPECT_EQ(switches[1].state, 0);
    EXPECT_EQ(mags.summary(), "left engine L on, R off, right engine L off, R on");

    const std::pair<double, int> rows[] = {{0, 83}, {25, 70}, {100, 32}, {-100, 134}};
    for (const auto& [percent, row] : rows) {
        SCOPED_TRACE(percent);
        Shown trim("ovtrim", {{"trim_pct", percent}});
        ASSERT_TRUE(trim.gauge);
        const auto readings = trim.readings();
        ASSERT_EQ(readings.size(), 2u);  // the lamp, then the marker
        const gb::ElementReading& marker = readings[1];
        EXPECT_EQ(marker.path, "ovtrim/slider1");
        EXPECT_EQ(marker.variable, "trim");
        EXPECT_EQ(marker.unit, "%");
        EXPECT_NEAR(*marker.value, percent, 1e-9);
        EXPECT_EQ(marker.row, row);
        EXPECT_FALSE(marker.column);  // it moves up and down only
        EXPECT_TRUE(readings[0].variable.empty()) << "the lamp shows the gauge's own state";
        EXPECT_EQ(
            trim.summary().rfind(
                "trim " + gb::reading_text(percent, 0) + " %, marker at row " + std::to_string(row) + "; icon ", 0),
            0u)
            << trim.summary();
    }
}

// NaN, infinity and minus infinity are three different things in a report
// and a summary; a report never writes null for any of them.
TEST(Readings, NaNIsToldFromInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(gb::json_number(nan), "nan");
    EXPECT_EQ(gb::json_number(inf), "inf");
    EXPECT_EQ(gb::json_number(-inf), "-inf");
    EXPECT_EQ(gb::json_number(2.5), 2.5);
    EXPECT_EQ(gb::reading_text(nan, 1), "nan");
    EXPECT_EQ(gb::reading_text(-inf), "-inf");

    // A switch's variable at NaN (the aircraft keeps NaN, for the gauges to meet).
    Shown mags("zemags", {});
    ASSERT_TRUE(mags.gauge);
    mags.aircraft.set(*gb::Aircraft::token_of("mag_left_engine_l"), nan);
    mags.host.tick();
    const nlohmann::json report = gb::host_report(mags.host, 41, {});
    const nlohmann::json& icon = report["gauges"][0]["elements"][1];
    EXPECT_EQ(icon["path"], "zemags/icon1");
    EXPECT_EQ(icon["reading"], "nan");
    EXPECT_EQ(icon["value"], "nan");
    EXPECT_EQ(icon["state"], 0);
    const auto& read = report["variables"];
    const auto it =
        std::find_if(read.begin(), read.end(), [](const auto& v) { return v["name"] == "mag_left_engine_l"; });
    ASSERT_NE(it, read.end()) << read.dump();
    EXPECT_EQ((*it)["value"], "nan");
    EXPECT_EQ(mags.summary(), "left engine L off, R off, right engine L off, R off");
}

// The report of a panel carries each element's path, variable, value, unit
// and the gauge's summary, as the command prints it.
TEST(Readings, ThePanelReportCarriesThem) {
    const std::string dir = scratch_folder("readings_test/report");
    const Ran r =
        run_gaugebench("panel \"" PANELS_DIR "/twin/panel.cfg\" --set manifold_inhg=24 --set trim_pct=25 -o \"" + dir +
                       "/p.png\" --report \"" + dir + "/r.json\"");
    ASSERT_EQ(r.status, 0u) << r.output();
    const auto report = nlohmann::json::parse(read_text(dir + "/r.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    for (const auto& g : report["gauges"]) {
        SCOPED_TRACE(g["name"].get<std::string>());
        EXPECT_NE(r.out.find("  " + g["name"].get<std::string>() + " at (" + std::to_string(g["x"].get<int>()) + ", " +
                             std::to_string(g["y"].get<int>()) + "): " + g["summary"].get<std::string>() + "\n"),
                  std::string::npos)
            << r.out;
        for (const auto& e : g["elements"])
            if (e["kind"] != "static") {
                EXPECT_TRUE(e.contains("path") && e.contains("value")) << e.dump();
            }
    }
    const auto& needle = report["gauges"][0]["elements"][1];
    EXPECT_EQ(needle["path"], "zemap2/needle1");
    EXPECT_EQ(needle["variable"]["name"], "manifold");
    EXPECT_EQ(needle["variable"]["token"], 187);
    EXPECT_EQ(needle["unit"], "inHg");
    EXPECT_NEAR(needle["value"].get<double>(), 24, 1e-9);
    const auto& marker = report["gauges"][6]["elements"][2];
    EXPECT_EQ(marker["path"], "ovtrim/slider1");
    EXPECT_EQ(marker["row"], 70);
    EXPECT_NEAR(marker["value"].get<double>(), 25, 1e-9);
    EXPECT_NE(r.out.find("  ovtrim at (1146, 184): trim 25 %, marker at row 70; icon "), std::string::npos) << r.out;
}
