// gaugebench as a user runs it from the command line: one table of command
// lines with the exit status and what stderr must say, then the variables
// table against what the built modules really read.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files.h"
#include "harness.h"
#include "program.h"
#include "needle.h"
#include "host.h"

using namespace test;
using json = nlohmann::json;

namespace {

const std::string out_dir = "cli_test_out";

json vars_json() {
    const Ran r = run_gaugebench("vars --json");
    EXPECT_EQ(r.status, 0u) << r.err;
    return json::parse(r.out);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// "{out}" is a scratch folder, "{fresh}" one made empty for each run of the
// tests (for run's output folders), "{gauges}" the built modules' folder,
// "{panels}" the project's panels, "{source}" the checkout.
std::string expand(std::string text) {
    const std::pair<std::string, std::string> names[] = {{"{out}", out_dir},
                                                         {"{fresh}", SOURCE_DIR "/build/tmp/cli_test/table"},
                                                         {"{gauges}", GAUGES_DIR},
                                                         {"{panels}", PANELS_DIR},
                                                         {"{source}", SOURCE_DIR}};
    for (const auto& [from, to] : names)
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Files the table uses, written into {out}: a panel of one gauge, one with a
// gauge placed past the background's right edge, and two scenarios on the
// twin panel, setting variables in dial units and misspelling one.
void write_panels() {
    CreateDirectoryA(out_dir.c_str(), nullptr);
    const std::string background = "file=" PANELS_DIR "/twin/background.bmp\n";
    write_file(out_dir + "/one.cfg", "[Window00]\n" + background + "gauge00=zerpm1!zerpm1, 10, 10\n");
    write_file(out_dir + "/off.cfg", "[Window00]\n" + background + "gauge00=zemags!zemags, 1200, 10\n");
    const std::string twin = "{\"panel\": \"" PANELS_DIR "/twin/panel.cfg\", \"steps\": [";
    write_file(out_dir + "/dial.json", twin +
                                           "{\"set\": {\"manifold_inhg\": 24, \"fuel_left_quantity_pct\": 0, "
                                           "\"fuel_center_quantity_pct\": 0}, \"updates\": 36}]}");
    write_file(out_dir + "/typo.json", twin + "{\"set\": {\"manifold_ingh\": 24}}]}");
    write_file(out_dir + "/unfinished.json", twin);
}

struct CommandCase {
    const char* args;  // after "gaugebench", with the names of expand()
    uint32_t status;
    const char* stderr_pattern;            // ECMAScript regex searched for in stderr; "" means stderr is empty
    const char* stdout_pattern = nullptr;  // searched for in stdout, when given
};

// Add rows here: one command line, its exit status, what stderr says and,
// where it matters, what stdout says.
const CommandCase command_cases[] = {
    // Variables in the units a person reads on the dial; defaults on show.
    {"render zemap2 --set manifold_inhg=25 -o {out}/a.png", 0, "", "zemap2: manifold pressure 25.0 inHg, needle at "},
    {"render zemap2 --set manifold=26000 -o {out}/a.png", 0, "", "zemap2: manifold pressure 25.0 inHg, needle at "},
    {"render ovtrim --set autotrim_input_pct=5 --updates 10 -o {out}/a.png", 0, "",
     "ovtrim: trim (?!0 )-?[0-9]+ %, marker at row (?!83;)"},
    {"render zelfuel --set fuel_left_quantity_pct=0 --set fuel_center_quantity_pct=0 -o {out}/a.png", 0, "",
     "zelfuel: left fuel quantity 0 %, needle at "},
    {"vars", 0, "", "\nfuel_center_quantity +305 +US gal +20 "},
    {"vars --json", 0, ""},
    {"run {out}/dial.json -q -o {fresh}/dial", 0, "",
     "zemap2: manifold pressure 24.0 inHg, needle at (.|\n)*zelfuel: left fuel quantity 0 %, needle at "},
    {"run {out}/typo.json -q -o {fresh}/typo", 1,
     "typo.json: steps\\[0\\].set: unknown variable 'manifold_ingh' \\(did you mean manifold_inhg"},
    // Unknown names get the nearest; settings that nothing here reads are warned about.
    {"render zerpm1 --set rmp=5 -o {out}/a.png", 2,
     "^gaugebench render: --set rmp=5: unknown variable 'rmp' \\(did you mean rpm"},
    {"render ovtrim --set autotrim_inptu=5 -o {out}/a.png", 2, "did you mean autotrim_input"},
    {"panel {panels}/twin/panel.cfg --set mnaifold_inhg=24 -o {out}/a.png", 2, "did you mean manifold_inhg"},
    {"render zerpm1 --set manifold=25 -o {out}/a.png", 0,
     "^gaugebench render: warning: --set manifold=25: no gauge here reads it \\(it is read by zemap2\\); these gauges "
     "read rpm\n$"},
    {"render zerpm1 --set autotrim_input=5 -o {out}/a.png", 0,
     "autotrim_input=5: no gauge here reads it \\(it is read by ovtrim\\)"},
    {"render zerpm1 --set 391=5 -o {out}/a.png", 0,
     "warning: --set 391=5: token 391 is none of the aircraft's variables \\(nearest: rpm \\(390\\)"},
    // The aircraft holds each variable to its range, and says so.
    {"render zerpm1 --set rpm=5000 -o {out}/a.png", 0,
     "^gaugebench render: warning: --set rpm=5000: beyond the range of rpm, 0 to 3500 RPM; held at 3500\n$",
     "zerpm1: engine speed 3500 RPM, needle at "},
    {"render ovtrim --set 318=-99999 --set trim_pct=-150 -o {out}/a.png", 0,
     "^gaugebench render: warning: --set 318=-99999: beyond the range of trim \\(token 318\\), -16383 to 16383 trim "
     "units; held at -16383\ngaugebench render: warning: --set trim_pct=-150: beyond the range of trim_pct, -100 to "
     "100 % of travel; held at -100\n$"},
    // The stops themselves are within the range, whatever the unit.
    {"render ovtrim --set trim_pct=100 -o {out}/a.png", 0, "", "ovtrim: trim 100 %, marker at row 32;"},
    {"render ovtrim --set trim_pct=-100 -o {out}/a.png", 0, "", "ovtrim: trim -100 %, marker at row 134;"},
    {"render zelfuel --set fuel_left_main_capacity=60 --set fuel_left_quantity=90 -o {out}/a.png", 0,
     "^gaugebench render: warning: --set fuel_left_quantity=90: beyond the range of fuel_left_quantity, 0 to 85 US "
     "gal; held at 85\n$"},
    {"serve zerpm1 --set rpm=-1 --scenario {out}/missing.json", 1,
     "^gaugebench serve: warning: --set rpm=-1: beyond the range of rpm, 0 to 3500 RPM; held at 0\n"},
    // One value per --set and --click; positional arguments anywhere.
    {"render --set rpm=1000 zerpm1 -o {out}/a.png", 0, "", "zerpm1: engine speed 1000 RPM, needle at "},
    {"render -o {out}/a.png --set rpm=1000 --set fuel_flow=50 zerpm1", 0, "warning: --set fuel_flow=50: no gauge here"},
    {"render zemags --click 52,60 --click 20,60 -o {out}/a.png", 0, "",
     "click \\(52, 60\\): area 1: sent event 0x10188 with value 0\n  click \\(20, 60\\): area 0: sent event 0x10189"},
    {"render zerpm1 --set rpm=1 rpm=2 -o {out}/a.png", 2, "rpm=2"},
    // What a click did, and warnings for clicks off the gauge and names that are not .png.
    {"render ovtrim --click 20,10 --click 20,70 -o {out}/a.png", 0, "",
     "click \\(20, 10\\): area 0: called its handler, which returned 0 and sent nothing\n"
     "  click \\(20, 70\\): area 1: called its handler, which returned 0 and sent 0x100AA with value 0"},
    {"render zemags --click 400,4 -o {out}/a.png", 0,
     "^gaugebench render: warning: --click 400,4: outside the gauge, which is 143 x 88 pixels\n$",
     "click \\(400, 4\\): no area here"},
    {"render zerpm1 -o {out}/a.jpg", 0, "warning: \\S*a.jpg: the picture is written as PNG whatever the name"},
    {"panel {out}/off.cfg -o {out}/a.png", 0,
     "warning: \\S*off.cfg:3: zemags at \\(1200, 10\\), 143 x 88, reaches past the edge of the background \\(1224 x "
     "400\\)"},
    {"panel {panels}/twin/panel.cfg --click 5,5 -o {out}/a.png", 0, "warning: --click 5,5: on no gauge of the panel",
     "click \\(5, 5\\): on no gauge"},
    {"panel {panels}/twin/panel.cfg --click 1000,300 -o {out}/a.png", 0, "",
     "click \\(1000, 300\\) on zemags at \\(17, 86\\): no area here"},
    {"panel {panels}/twin/panel.cfg --click 1005,270 -o {out}/a.png --set mag_left_engine_l=1", 0, "",
     "zemags at \\(983, 214\\): left engine L off, R off, right engine L off, R off\n(.|\n)*click \\(1005, 270\\) on "
     "zemags at \\(22, 56\\): area 0: "
     "sent event 0x10189"},
    // panel takes render's options, and names the windows there are.
    {"panel {panels}/twin/panel.cfg --window 3 -o {out}/a.png", 1,
     "^gaugebench: \\S*panel.cfg: no \\[Window03\\] section \\(the panel has \\[Window00\\]\\)\n$"},
    {"panel {panels}/twin/panel.cfg --scale 2 --backdrop 102030 -o {out}/a.png", 0, "", "7 gauges on 1224 x 400"},
    {"panel {panels}/twin/panel.cfg --backdrop 1020 -o {out}/a.png", 2, "--backdrop 1020: expected a colour"},
    // Counts in words.
    {"panel {out}/one.cfg --updates 1 -o {out}/a.png", 0, "", "window 0, 1 gauge on 1224 x 400, after 1 update\n"},
    {"render zerpm1 --updates 1 -o {out}/a.png", 0, "", "after 1 update\n"},
    {"bench --iterations 10 --runs 1", 0, "^bench: ", "the median of 1 run of N frames"},
    // --version, with the modules' own versions.
    {"--version", 0, "", "^gaugebench [0-9]+\\.[0-9]+\\.[0-9]+\n$"},
    {"--version zerpm1 ovtrim", 0, "", "zerpm1.gau: zerpm1 1.0.0.0\n.*ovtrim.gau: ovtrim 1.0.0.0\n"},
    {"--version {out}/nothing.gau", 1, "nothing.gau"},
    {"--version zemags --gauges \"{gauges}\"", 0, "", "zemags.gau: zemags 1.0.0.0\n"},
    // --gauges may be repeated: its folders in order, then the default one.
    {"check tacho zerpm1 --gauges {source}/build/examples/bare --gauges {source}/build/examples", 0, "",
     "^OK  \\S*build/examples/bare/tacho.gau\nOK  \\S*[/\\\\]zerpm1.gau\n$"},
    {"render tacho --gauges {out} --gauges {source}/build/examples --set rpm=900 -o {out}/a.png", 0, "",
     "tacho: engine speed 900 RPM, needle at "},
    {"check zerpm1 --gauges {out}/nothere", 2,
     "^gaugebench: --gauges \\S*nothere: no such folder \\(see gaugebench check"},
    // A wildcard the shell leaves alone (quoted, or in cmd) the program expands itself, in name order.
    {"check \"{gauges}/ze*.gau\"", 0, "",
     "^OK  \\S*zeffl2.gau\nOK  \\S*zelfuel.gau\nOK  \\S*zemags.gau\nOK  \\S*zemap2.gau\nOK  \\S*zerfuel.gau\n"
     "OK  \\S*zerpm1.gau\n$"},
    {"check \"{gauges}/nothing*.gau\"", 1, "", "nothing\\*.gau: file: cannot be loaded: no file matches it\n$"},
    // Usage errors exit 2, failures of the work 1.
    {"", 2, "^gaugebench: "},
    {"paint zerpm1", 2, "^gaugebench: unknown command 'paint'"},
    {"render", 2, "module is required \\(see gaugebench render --help\\)"},
    {"render zerpm1", 2, "--output is required"},
    {"render zerpm1 --updates 0 -o {out}/a.png", 2, "--updates"},
    {"render zerpm1 --click 10 -o {out}/a.png", 2, "--click 10: expected X,Y"},
    {"render zerpm1 --backdrop 12345 -o {out}/a.png", 2, "--backdrop"},
    // The parser's refusals in plain words: what was given, what was expected.
    {"render zerpm1 --scale 0 -o {out}/a.png", 2,
     "^gaugebench: --scale 0: expected a whole number from 1 to 32 \\(see gaugebench render --help\\)\n$"},
    {"render zerpm1 --updates 1.5 -o {out}/a.png", 2, "--updates 1.5: expected a whole number from 1 to 1000000 \\("},
    {"render zerpm1 --rate fast -o {out}/a.png", 2, "--rate fast: expected a number from 0.001 to 100000 \\("},
    // NaN passes every comparison of a range as written; infinity is beyond every one.
    {"render zerpm1 --rate nan -o {out}/a.png", 2, "--rate nan: expected a number from 0.001 to 100000 \\("},
    {"render zerpm1 --rate inf -o {out}/a.png", 2, "--rate inf: expected a number from 0.001 to 100000 \\("},
    {"render zerpm1 --call-timeout nan -o {out}/a.png", 2, "--call-timeout nan: expected a number from 0.01 to 3600"},
    {"serve zerpm1 --rate nan", 2, "--rate nan: expected a number from 1 to 200 \\("},
    {"serve zerpm1 --bench -nan", 2, "--bench -nan: expected a number from 0.1 to 3600 \\("},
    {"render zerpm1 --set rpm=nan -o {out}/a.png", 2, "--set rpm=nan: 'nan' is not a finite number"},
    {"render zerpm1 --set rpm=1e999 -o {out}/a.png", 2, "--set rpm=1e999: '1e999' is not a finite number"},
    {"render zerpm1 -o {out}/a.png -o {out}/b.png", 2, "--output takes one value; give it once"},
    {"render zerpm1 -o {out}/a.png --set", 2, "--set needs a value \\("},
    {"render zerpm1 zemap2 extra -o {out}/a.png", 2, "^gaugebench: unexpected arguments zemap2 extra \\("},
    {"render zerpm1 --bogus -o {out}/a.png", 2, "^gaugebench: unknown option --bogus \\("},
    {"--bogus render zerpm1", 2, "^gaugebench: unknown option --bogus before the command"},
    {"panel", 2, "panel is required"},
    {"run", 2, "scenario is required"},
    {"check", 2, "no module or panel file given"},
    {"inspect", 2, "no module given"},
    {"vars --bogus", 2, "--bogus"},
    {"render {out}/missing.gau -o {out}/a.png", 1, "missing.gau"},
    {"render {source}/README.md -o {out}/a.png", 1, "README.md"},
    {"check {source}/README.md", 1, ""},
    {"panel {out}/missing.cfg -o {out}/a.png", 1, "missing.cfg: cannot read the panel file \\(no such file\\)\n$"},
    {"panel {panels}/twin -o {out}/a.png", 1, "twin: cannot read the panel file \\(it is a folder\\)\n$"},
    {"run {out}/missing.json -o {fresh}/run", 1, "missing.json: cannot read the scenario file \\(no such file\\)\n$"},
    {"serve {panels}/twin/panel.cfg --scenario {out}/missing.json", 1,
     "missing.json: cannot read the scenario file \\(no such file\\)\n$"},
    {"serve", 2, "target is required"},
    {"serve zerpm1 --listen localhost", 2, "^gaugebench serve: --listen localhost: not an IP address"},
    {"serve {out}/missing.cfg", 1,
     "^gaugebench serve: \\S*missing.cfg: cannot read the panel file \\(no such file\\)\n$"},
    {"serve {out}/missing.gau", 1, "^gaugebench serve: \\S*missing.gau: no such file\n$"},
    {"serve {panels}/twin/panel.cfg --scenario {out}/unfinished.json", 1,
     "^gaugebench serve: cli_test_out/unfinished.json:1:\\d+: JSON syntax error"},
    // Output folders are made; a file that cannot be written says why.
    {"render zerpm1 -o {out}/made/for/it/a.png --report {out}/made/too/a.json", 0, ""},
    {"render zerpm1 -o {source}/README.md/a.png", 1, "README.md: is a file, not a folder"},
    {"render zerpm1 -o {out}", 1, "cli_test_out: is a folder, not a file\n$"},
};

TEST(CommandLine, StatusAndOutputOfEachCase) {
    write_panels();
    test::scratch_folder("cli_test/table");
    for (const CommandCase& c : command_cases) {
        const std::string args = expand(c.args);
        SCOPED_TRACE(args);
        const Ran r = run_gaugebench(args);
        EXPECT_EQ(r.status, c.status) << r.output();
        if (*c.stderr_pattern == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(std::regex_search(r.err, std::regex(c.stderr_pattern))) << "stderr: " << r.err;
        }
        if (c.stdout_pattern) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex(c.stdout_pattern))) << "stdout: " << r.out;
        }
    }
    EXPECT_TRUE(gb::file_exists(out_dir + "/made/for/it/a.png"));
    EXPECT_TRUE(gb::file_exists(out_dir + "/made/too/a.json"));
}

// Every help says how the command ends and gives examples, in 80 columns.
TEST(CommandLine, HelpOfEveryCommand) {
    for (const char* command : {"", "render", "panel", "run", "inspect", "check", "bench", "vars", "serve"}) {
        SCOPED_TRACE(command);
        const Ran r = run_gaugebench(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0u) << r.output();
        EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
        const size_t examples = r.out.find("\nExamples:\n");
        ASSERT_NE(examples, std::string::npos) << r.out;
        std::istringstream after(r.out.substr(examples + 11));
        int shown = 0;
        for (std::string line; std::getline(after, line);) {
            EXPECT_EQ(line.rfind("  gaugebench ", 0), 0u) << line;
            ++shown;
        }
        EXPECT_GE(shown, 2);
        EXPECT_LE(shown, 3);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    }
}

// Several modules make one JSON array, a document per module in the order
// given, each saying its format and the tool's version, ids written alike.
TEST(CommandLine, JsonOfSeveralModulesIsOneArray) {
    const std::string version = vars_json()["version"];
    for (const char* command : {"inspect", "check"}) {
        SCOPED_TRACE(command);
        const Ran r = run_gaugebench(std::string(command) + " --json zemags ovtrim --gauges \"" GAUGES_DIR "\"");
        EXPECT_EQ(r.status, 0u) << r.output();
        const json docs = json::parse(r.out, nullptr, false);
        ASSERT_TRUE(docs.is_array()) << r.out;
        ASSERT_EQ(docs.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(docs[i]["format"], "gaugebench/1");
            EXPECT_EQ(docs[i]["version"], version);
            EXPECT_EQ(docs[i]["module"], i == 0 ? "zemags" : "ovtrim");
        }
    }
    const json records = json::parse(run_gaugebench("inspect --json zemags").out);
    EXPECT_EQ(records[0]["elements"][1]["bitmap"], "0x2000");
    EXPECT_EQ(records[0]["mouse"]["records"][1]["event_id"], "0x10189");
    CreateDirectoryA(out_dir.c_str(), nullptr);
    ASSERT_EQ(
        run_gaugebench("render zemags --click 20,60 -o " + out_dir + "/j.png --report " + out_dir + "/j.json").status,
        0u);
    const json report = json::parse(slurp(out_dir + "/j.json"));
    EXPECT_EQ(report["format"], "gaugebench/1");
    EXPECT_EQ(report["gauges"][0]["elements"][0]["bitmap"], "0x1000");
    EXPECT_EQ(report["events"][0]["event"], "0x10189");
}

// -o - writes the picture to standard output, and what is said of it to
// standard error.
TEST(CommandLine, PictureToStandardOutput) {
    const struct {
        std::string args, said;
        int width;
    } cases[] = {
        {"render zemags -o -", "-: zemags, 143 x 88, after 30 updates\n", 143},
        {"panel " PANELS_DIR "/twin/panel.cfg --updates 2 -o -", "-: " PANELS_DIR "/twin/panel.cfg window 0, 7 gauges",
         1224},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_gaugebench(c.args);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        const auto picture = decode_png(std::vector<uint8_t>(r.out.begin(), r.out.end()));
        ASSERT_TRUE(picture) << "stdout holds no PNG";
        EXPECT_EQ(picture->width, c.width);
    }
}

// The aircraft holds each variable to the range vars lists, a fuel quantity
// to its tanks' capacities as they are, whatever sets it: a name in either
// unit, a token number, a key event. NaN stays, for the gauges to meet.
TEST(Vars, TheAircraftHoldsEachVariableToItsRange) {
    gb::Aircraft a;
    const auto token = [](const char* name) { return *gb::Aircraft::token_of(name); };
    a.send_event(0x100AA, 2147483647, "test");
    EXPECT_EQ(a.get(token("trim")), 16383);
    a.send_event(0x100AA, -2147483647 - 1, "test");
    EXPECT_EQ(a.get(token("trim")), -16383);
    const struct {
        const char* name;
        double value, held;  // in the name's unit
    } cases[] = {
        {"rpm", 4000, 3500},
        {"rpm", -1, 0},
        {"manifold_inhg", 41, 40},
        {"fuel_flow", 1e300, 200},
        {"trim_pct", -120, -100},
        {"mag_left_engine_l", 2, 1},
        {"fuel_left_quantity", 70, 65},
        {"fuel_left_quantity_pct", 101, 100},
        {"autotrim_input_pct", 11, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(a.set_named(c.name, c.value));
        EXPECT_DOUBLE_EQ(a.value_in(*gb::find_variable(c.name)), c.held);
    }
    ASSERT_TRUE(a.set_named("fuel_left_main_capacity", 100));
    ASSERT_TRUE(a.set_named("fuel_left_quantity", 200));
    EXPECT_EQ(a.get(token("fuel_left_quantity")), 125);
    a.set(token("rpm"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(a.get(token("rpm"))));
}

// run -o DIR replaces what an earlier run wrote there and nothing else; a
// folder holding files of its own is refused unless forced.
TEST(CommandLine, RunNeverRemovesWhatItDidNotWrite) {
    const std::string dir = test::scratch_folder("cli_test/run");
    const std::string scenario = out_dir + "/short.json";
    write_panels();
    write_file(scenario, "{\"panel\": \"one.cfg\", \"frame_every\": 1, \"steps\": [{\"updates\": 3}]}");
    const std::string run = "run " + scenario + " -q -o " + dir + "/";
    ASSERT_EQ(run_gaugebench(run).status, 0u);
    EXPECT_TRUE(gb::file_exists(dir + "/frames/0003.png"));
    // What a run stopped while it wrote leaves behind is its own.
    write_file(dir + "/animation.png.tmp4242", "half an animation");
    write_file(dir + "/frames/0002.png.tmp4242", "half a frame");
    const Ran again = run_gaugebench(run);
    EXPECT_EQ(again.status, 0u) << again.output();
    EXPECT_FALSE(gb::file_exists(dir + "/animation.png.tmp4242"));
    EXPECT_FALSE(gb::file_exists(dir + "/frames/0002.png.tmp4242"));
    EXPECT_EQ(again.out.find("//"), std::string::npos) << again.out;

    write_file(dir + "/notes.txt", "mine");
    write_file(dir + "/frames/0099.png", "mine too");
    const Ran refused = run_gaugebench(run);
    EXPECT_EQ(refused.status, 1u);
    EXPECT_TRUE(std::regex_search(
        refused.err, std::regex("holds files that no run wrote there \\(frames/0099.png, notes.txt\\).*--force")))
        << refused.err;
    const Ran forced = run_gaugebench(run + " --force");
    EXPECT_EQ(forced.status, 0u) << forced.output();
    EXPECT_EQ(slurp(dir + "/notes.txt"), "mine");
    EXPECT_EQ(slurp(dir + "/frames/0099.png"), "mine too");
    EXPECT_TRUE(gb::file_exists(dir + "/frames/0003.png"));
}

// A scenario's note is printed as progress with every byte that could move
// the cursor, recolour, ring or turn the terminal's text shown as \xHH.
TEST(CommandLine, NotesReachTheTerminalEscaped) {
    write_panels();
    const std::string scenario = out_dir + "/noted.json";
    write_file(scenario,
               R"({"panel": "one.cfg", "steps": [{"note": "a\nb\rc\u001b[31md\u0007e\u202ef", "updates": 1}]})");
    const Ran r = run_gaugebench("run " + scenario + " -o " + out_dir + "/noted --force");
    ASSERT_EQ(r.status, 0u) << r.output();
    EXPECT_NE(r.out.find("a\\x0Ab\\x0Dc\\x1B[31md\\x07e\\xE2\\x80\\xAEf\n"), std::string::npos) << r.out;
    for (const char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

// File names beyond the ANSI code page (Cyrillic, Japanese) and beside it
// (é, spaces), in every role: a module, a panel, its background, a scenario,
// the picture, the report and a run's folder. Each is found, read and
// written under its own name, and printed and reported as it is.
TEST(CommandLine, FileNamesOfAnyScriptAreReadWrittenAndPrinted) {
    const std::string dir = scratch_folder("cli_test/noms é ж 日本");
    std::string error;
    ASSERT_TRUE(CopyFileW(gb::widen(gau_path("zerpm1")).c_str(), gb::widen(dir + "/zerpm1.gau").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW(gb::widen(PANELS_DIR "/twin/background.bmp").c_str(), gb::widen(dir + "/fond é.bmp").c_str(), FALSE));
    ASSERT_TRUE(gb::write_file_atomic(dir + "/панель.cfg",
                                      "[Window00]\nfile=fond é.bmp\ngauge00=zerpm1!zerpm1, 10, 10\n", &error))
        << error;
    ASSERT_TRUE(gb::write_file_atomic(
        dir + "/полёт.json", R"({"panel": "панель.cfg", "steps": [{"set": {"rpm": 2450}, "updates": 3}]})", &error))
        << error;

    const Ran render = run_gaugebench("render \"" + dir + "/zerpm1.gau\" --set rpm=2450 -o \"" + dir +
                                      "/картинка 日本.png\" --report \"" + dir + "/rapport é.json\"");
    ASSERT_EQ(render.status, 0u) << render.output();
    EXPECT_EQ(render.out.rfind(dir + "/картинка 日本.png: zerpm1, 305 x 304, after 30 updates\n", 0), 0u) << render.out;
    EXPECT_TRUE(read_png(dir + "/картинка 日本.png"));
    const json report = json::parse(gb::read_text_file(dir + "/rapport é.json").value_or("null"));
    EXPECT_EQ(report["gauges"][0]["module"], dir + "/zerpm1.gau");

    const Ran panel = run_gaugebench("panel \"" + dir + "/панель.cfg\" -o \"" + dir + "/панель.png\"");
    ASSERT_EQ(panel.status, 0u) << panel.output();
    EXPECT_EQ(panel.out.rfind(dir + "/панель.png: " + dir + "/панель.cfg window 0, 1 gauge on 1224 x 400", 0), 0u)
        << panel.out;

    const Ran run = run_gaugebench("run -q \"" + dir + "/полёт.json\" -o \"" + dir + "/вывод ж\"");
    ASSERT_EQ(run.status, 0u) << run.output();
    EXPECT_NE(run.out.find("report " + dir + "/вывод ж/report.json"), std::string::npos) << run.out;
    EXPECT_TRUE(gb::file_exists(dir + "/вывод ж/frames/0001.png"));
    const json played = json::parse(gb::read_text_file(dir + "/вывод ж/report.json").value_or("null"));
    EXPECT_EQ(played["scenario"], dir + "/полёт.json");
}

// No output is ever one of the inputs, nor two outputs one file, however
// the name is written: by the file it is. Refused before anything is
// written, so every input is as it was.
TEST(CommandLine, OutputsAreNeverInputs) {
    const std::string dir = test::scratch_folder("cli_test/inputs");
    const std::string background = gb::read_text_file(PANELS_DIR "/twin/background.bmp").value();
    const std::string cfg = "[Window00]\nfile=background.bmp\ngauge00=zemags!zemags, 10, 10\n";
    write_file(dir + "/background.bmp", background);
    write_file(dir + "/panel.cfg", cfg);
    ASSERT_TRUE(CopyFileA(GAUGES_DIR "/zemags.gau", (dir + "/zemags.gau").c_str(), FALSE));
    ASSERT_TRUE(CreateHardLinkA((dir + "/second-name.cfg").c_str(), (dir + "/panel.cfg").c_str(), nullptr));
    CreateDirectoryA((dir + "/run").c_str(), nullptr);
    const std::string scenario = R"({"panel": "../panel.cfg", "steps": [{"updates": 2}]})";
    write_file(dir + "/run/report.json", scenario);
    const std::string panel = "panel " + dir + "/panel.cfg ";
    const std::pair<std::string, std::string> cases[] = {
        {panel + "--report " + dir + "/panel.cfg -o " + dir + "/out.png",
         "--report \\S+/panel.cfg is the panel file \\(\\S+/panel.cfg\\), which is read"},
        {panel + "-o " + dir + "/background.bmp", "-o \\S+/background.bmp is the background bitmap"},
        {panel + "-o " + dir + "/second-name.cfg", "-o \\S+/second-name.cfg is the panel file"},
        {panel + "-o " + dir + "/./ZEMAGS.GAU", "-o \\S+/ZEMAGS.GAU is the module zemags.gau"},
        {panel + "-o " + dir + "/y.png --report " + dir + "/y.png",
         "--report \\S+/y.png and -o \\S+/y.png are one file"},
        {panel + "-o " + dir + "/Y.png --report " + dir + "/run/../y.PNG",
         "--report \\S+/y.PNG and -o \\S+/Y.png are one"},
        {"render " + dir + "/zemags.gau -o " + dir + "/zemags.gau", "-o \\S+/zemags.gau is the module"},
        {"run " + dir + "/run/report.json -o " + dir + "/run --force",
         "the run's report.json \\S+ is the scenario \\(\\S+/run/report.json\\), which is read"},
    };
    for (const auto& [args, pattern] : cases) {
        SCOPED_TRACE(args);
        const Ran r = run_gaugebench(args);
        EXPECT_EQ(r.status, 1u) << r.output();
        // One error line, the last (after a warning that the name is not .png).
        EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)gaugebench( render)?: " + pattern + "[^\n]*\n$")))
            << r.err;
        const std::string errors = std::regex_replace(r.err, std::regex("gaugebench( render)?: warning: [^\n]*\n"), "");
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(slurp(dir + "/panel.cfg"), cfg);
    EXPECT_EQ(slurp(dir + "/background.bmp"), background);
    EXPECT_EQ(slurp(dir + "/zemags.gau"), slurp(GAUGES_DIR "/zemags.gau"));
    EXPECT_EQ(slurp(dir + "/run/report.json"), scenario);
    EXPECT_FALSE(gb::file_exists(dir + "/y.png"));
    EXPECT_FALSE(gb::file_exists(dir + "/run/panel.png"));
}

// Only a run's own marker lets a later run replace files: a report.json of
// the user's, whatever it claims, does not; a marker that claims more than
// a run writes, or a file outside its folder, is no run's. Forced, a run
// writes beside what is not its own and removes none of it.
TEST(CommandLine, RunReplacesOnlyWhatItsMarkerLists) {
    const std::string dir = test::scratch_folder("cli_test/marker");
    write_file(dir + "/one.cfg",
               "[Window00]\nfile=" PANELS_DIR "/twin/background.bmp\ngauge00=zerpm1!zerpm1, 10, 10\n");
    const std::string scenario = dir + "/s.json";
    write_file(scenario, R"({"panel": "one.cfg", "frame_every": 1, "steps": [{"updates": 3}]})");
    const std::string out = dir + "/out", marker = out + "/.gaugebench-run.json";
    const std::string run = "run " + scenario + " -q -o " + out;
    const auto claims = [&](const std::string& text) {
        CreateDirectoryA(out.c_str(), nullptr);
        write_file(marker, text);
    };
    struct Case {
        std::function<void()> make;
        const char* refused;  // the reason, when the run is refused without --force
    };
    const Case cases[] = {
        {[&] { write_file(out + "/report.json", R"({"scenario": "x.json", "frames": 3})"); },
         "holds files that no run wrote there \\(report.json\\); name an empty"},
        {[&] {
             claims(R"({"format": "gaugebench-run/1", "run": "x", "files": ["frames/0001.png"]})");
             write_file(out + "/events.jsonl", "mine");
         },
         "holds files that no run wrote there \\(events.jsonl\\)"},
        {[&] {
             std::string files = R"("report.json")";
             for (int i = 0; i < 20000; ++i) files += R"(, "frames/0001.png")";
             claims(R"({"format": "gaugebench-run/1", "run": "x", "files": [)" + files + "]}");
         },
         "its .gaugebench-run.json lists 20001 files; a run writes at most 10006"},
        {[&] { claims(R"({"format": "gaugebench-run/1", "run": "x", "files": ["../s.json", "report.json"]})"); },
         "its .gaugebench-run.json lists \"../s.json\", which is not a file a run writes"},
        {[&] { claims("30000000"); }, "its .gaugebench-run.json is not a run's marker"},
    };
    for (const Case& c : cases) {
        test::scratch_folder("cli_test/marker/out");
        c.make();
        std::map<std::string, std::string> before;
        for (const std::string& name : gb::folder_entries(out)) before[name] = slurp(out + "/" + name);
        const Ran refused = run_gaugebench(run);
        EXPECT_EQ(refused.status, 1u) << refused.output();
        EXPECT_TRUE(std::regex_search(refused.err, std::regex(c.refused))) << refused.err;
        for (const auto& [name, text] : before) EXPECT_EQ(slurp(out + "/" + name), text) << name;
        const Ran forced = run_gaugebench(run + " --force");
        EXPECT_EQ(forced.status, 0u) << forced.output();
        EXPECT_TRUE(gb::file_exists(scenario));
        for (const auto& [name, text] : before)
            EXPECT_TRUE(gb::file_exists(out + "/" + name) || name == ".gaugebench-run.json") << name;
    }
    // A run's own marker: the next run replaces its files without --force,
    // and removes the frames and the plot it no longer writes.
    const Ran plotted = run_gaugebench(run + " --plot");
    EXPECT_EQ(plotted.status, 0u) << plotted.output();
    const json mine = json::parse(slurp(marker));
    EXPECT_EQ(mine["format"], "gaugebench-run/1");
    EXPECT_EQ(mine["run"].get<std::string>().size(), 32u);
    EXPECT_EQ(mine["files"].size(), 6u + 3u);
    EXPECT_TRUE(gb::file_exists(out + "/frames/0003.png") && gb::file_exists(out + "/readings.png"));
    EXPECT_EQ(json::parse(slurp(out + "/report.json"))["run"], mine["run"]);
    write_file(scenario, R"({"panel": "one.cfg", "steps": [{"updates": 3}]})");
    const Ran again = run_gaugebench(run);
    EXPECT_EQ(again.status, 0u) << again.output();
    EXPECT_TRUE(gb::file_exists(out + "/frames/0001.png") && gb::file_exists(out + "/readings.csv"));
    EXPECT_FALSE(gb::file_exists(out + "/frames/0002.png") || gb::file_exists(out + "/readings.png"));
    EXPECT_NE(json::parse(slurp(marker))["run"], mine["run"]);
    EXPECT_EQ(json::parse(slurp(marker))["files"].size(), 5u + 1u);
}

// ---- the variables table ----

// Each of the seven, run a few updates on a fresh aircraft: every token it
// read, bound to an element or looked up by its own code.
std::set<uint32_t> tokens_read_by(const std::string& module) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* g = host.place(gau_path(module), {}, &error);
    EXPECT_TRUE(g) << error;
    if (!g) return {};
    host.install(*g);
    for (int i = 0; i < 3; ++i) host.tick();
    return aircraft.read_tokens();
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
    const double from = gb::direction_to(n.header.position, p[i].point),
                 to = gb::direction_to(n.header.position, p[i + 1].point);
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
