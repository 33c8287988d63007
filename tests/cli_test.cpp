// gaugebench as a user runs it from the command line: one table of command
// lines with the exit status and what stderr must say, then the variables
// table against what the built modules really read.
#include <windows.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files.h"
#include "harness.h"
#include "program.h"
#include "needle.h"
#include "runtime.h"

using namespace test;
using json = nlohmann::json;

namespace {

const std::string out_dir = "cli_test_out";

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// "{out}" is a scratch folder, "{gauges}" the built modules' folder.
std::string expand(std::string text) {
    const std::pair<std::string, std::string> names[] = {{"{out}", out_dir}, {"{gauges}", GAUGES_DIR}};
    for (const auto& [from, to] : names)
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

struct CommandCase {
    const char* args;    // after "gaugebench", with {out} and {gauges}
    uint32_t status;
    const char* stderr_pattern;  // ECMAScript regex searched for in stderr; "" means stderr is empty
};

// Add rows here: one command line, its exit status, and what stderr says.
const CommandCase command_cases[] = {
    // Variables: names in dial units, unknown names with the nearest ones,
    // settings that nothing reads.
    {"render zemap2 --set manifold_inhg=24 -o {out}/a.png", 0, ""},
    {"render zerpm1 --set rmp=5 -o {out}/a.png", 2, "^gaugebench render: --set rmp=5: unknown variable 'rmp' \\(did you mean rpm"},
    {"render zerpm1 --set manifold=25 -o {out}/a.png", 0,
     "^gaugebench render: warning: --set manifold=25: no gauge here reads it \\(it is read by zemap2\\); these gauges read rpm\n$"},
    {"render ovtrim --set autotrim_inptu=5 -o {out}/a.png", 2, "did you mean autotrim_input"},
    {"render zerpm1 --set 391=5 -o {out}/a.png", 0, "warning: --set 391=5: token 391 is none of the aircraft's variables \\(nearest: rpm \\(390\\)"},
    {"render zerpm1 --set rpm -o {out}/a.png", 2, "--set rpm: expected NAME=VALUE"},
    {"render zerpm1 --set rpm=fast -o {out}/a.png", 2, "--set rpm=fast: 'fast' is not a number"},
    {"panel \"" PANELS_DIR "/twin/panel.cfg\" --set mnaifold_inhg=24 -o {out}/a.png", 2, "did you mean manifold_inhg"},
    {"vars", 0, ""},
    {"vars --json", 0, ""},
};

TEST(CommandLine, StatusAndStderrOfEachCase) {
    CreateDirectoryA(out_dir.c_str(), nullptr);
    for (const CommandCase& c : command_cases) {
        const std::string args = expand(c.args);
        SCOPED_TRACE(args);
        const Ran r = run_gaugebench(args);
        EXPECT_EQ(r.status, c.status) << r.output();
        if (*c.stderr_pattern == '\0') EXPECT_EQ(r.err, "");
        else EXPECT_TRUE(std::regex_search(r.err, std::regex(c.stderr_pattern))) << "stderr: " << r.err;
    }
}

// ---- the variables table ----

json vars_json() {
    const Ran r = run_gaugebench("vars --json");
    EXPECT_EQ(r.status, 0u) << r.err;
    return json::parse(r.out);
}

// Each of the seven, run a few updates on a fresh aircraft: every token it
// read, bound to an element or looked up by its own code.
std::set<uint32_t> tokens_read_by(const std::string& module) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* g = host.place(gau_path(module), 0, 0, 0, 0, &error);
    EXPECT_TRUE(g) << error;
    if (!g) return {};
    host.install(*g);
    for (int i = 0; i < 3; ++i) host.tick();
    return aircraft.read_tokens;
}

// vars names every variable each gauge reads, and no gauge that does not,
// with a unit, a default that is the aircraft's and a range around it.
TEST(Vars, ListsWhatEachGaugeReads) {
    const json doc = vars_json();
    EXPECT_EQ(doc["format"], "gaugebench/1");
    EXPECT_FALSE(doc["version"].get<std::string>().empty());
    const gb::Aircraft fresh;
    std::map<std::string, std::set<uint32_t>> listed;
    for (const json& v : doc["variables"]) {
        SCOPED_TRACE(v.dump());
        const uint32_t token = v["token"];
        for (const json& g : v["gauges"]) listed[g.get<std::string>()].insert(token);
        EXPECT_FALSE(v["unit"].get<std::string>().empty());
        EXPECT_FALSE(v["reads"].get<std::string>().empty());
        const double start = v["default"], low = v["range"][0], high = v["range"][1];
        EXPECT_LE(low, start);
        EXPECT_LE(start, high);
        EXPECT_LT(low, high);
        if (!v["dial_unit"].get<bool>()) {
            EXPECT_DOUBLE_EQ(start, gb::Aircraft(fresh).get(token));
        }
    }
    for (const std::string& m : all_modules) EXPECT_EQ(listed[m], tokens_read_by(m)) << m;
}

// A value in the dial's unit puts the needle where the module's own table
// puts that reading: 24 lies 4/10 of the way along the arc from 20 to 30.
TEST(Vars, ManifoldInInchesPutsTheNeedleOnTheDialReading) {
    CreateDirectoryA(out_dir.c_str(), nullptr);
    const std::string report = out_dir + "/manifold.json";
    const Ran r = run_gaugebench("render zemap2 --gauges \"" GAUGES_DIR "\" --set manifold_inhg=24 -o " + out_dir +
                                 "/manifold.png --report " + report);
    ASSERT_EQ(r.status, 0u) << r.output();
    const json needle = json::parse(slurp(report))["gauges"][0]["elements"][1];
    EXPECT_DOUBLE_EQ(needle["reading"].get<double>(), 24.0);

    auto module = load("zemap2");
    ASSERT_TRUE(module);
    const auto needles = elements_of<NeedleElement>(*module, ElementKind::Needle);
    ASSERT_EQ(needles.size(), 1u);
    const NeedleElement& n = *needles[0];
    const NonlinearityPoint* p = n.points;
    int i = 0;
    while (i + 1 < n.point_count && !(p[i].value <= 24 && 24 <= p[i + 1].value)) ++i;
    ASSERT_LT(i + 1, n.point_count);
    const double from = gb::direction_to(n.header.position, p[i].point), to = gb::direction_to(n.header.position, p[i + 1].point);
    const double want = from + (to - from) * (24 - p[i].value) / (p[i + 1].value - p[i].value);
    EXPECT_NEAR(needle["direction"].get<double>(), want, 1e-9);
}

// Dial-unit names convert on the way in: percentages of the tanks'
// capacities as they are when set, so both emptied read 0 and a side and the
// centre at one percentage read that percentage.
TEST(Vars, DialUnitsConvertWhenSet) {
    gb::Aircraft a;
    const auto set = [&](const char* name, double v) { ASSERT_TRUE(a.set_named(name, v)) << name; };
    set("manifold_inhg", 24);
    EXPECT_DOUBLE_EQ(a.get(187), 24 * 1040.0);
    set("trim_pct", -100);
    EXPECT_DOUBLE_EQ(a.get(318), -16383);
    set("fuel_left_main_capacity", 60);
    set("fuel_left_quantity_pct", 50);
    EXPECT_DOUBLE_EQ(a.get(304), 0.5 * (60 + 15 + 10));
    EXPECT_DOUBLE_EQ(a.value_in(*gb::find_variable("fuel_left_quantity_pct")), 50);
    EXPECT_FALSE(a.set_named("fuel_left_quantity_percent", 1));
}

}  // namespace
