// The scenario reader: steps read and the panel resolved, and every error
// with its position.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "aircraft.h"
#include "harness.h"
#include "scenario.h"

using namespace test;

namespace {

using nlohmann::json;

// ---- scenario reader ----

TEST(ScenarioReader, ReadsStepsAndResolvesThePanel) {
    // The four steps between them use note, set, ramp, updates, frame, advance and click, so one
    // parse shows each of these keys landing in its own field.
    const std::string text = R"({
      "panel": "twin/panel.cfg", "update_rate": 20, "frame_every": 4,
      "steps": [
        {"note": "start", "set": {"rpm": 2400, "0x186": 1}},
        {"ramp": {"manifold": [0, 20800]}, "updates": 36, "frame": true},
        {"advance": 1.5},
        {"click": {"gauge": "zemags", "x": 20, "y": 60}, "updates": 2}
      ]})";
    std::string e;
    auto sc = gb::parse_scenario(text, "scen/demo.json", &e);
    ASSERT_TRUE(sc) << e;
    // A relative panel name is taken from the folder of the scenario file, not from the current
    // directory: "twin/panel.cfg" named in scen/demo.json becomes scen/twin/panel.cfg.
    EXPECT_EQ(sc->panel, "scen/twin/panel.cfg");
    EXPECT_EQ(sc->update_rate, 20);
    EXPECT_EQ(sc->frame_every, 4);
    ASSERT_EQ(sc->steps.size(), 4u);
    EXPECT_EQ(sc->steps[0].note, "start");
    ASSERT_EQ(sc->steps[0].set.size(), 2u);
    EXPECT_EQ(sc->steps[0].set[0].token, *gb::Aircraft::token_of("rpm"));
    // A key written as a hexadecimal number is the token itself, so 0x186 needs no name; the
    // entries of a set keep the order they have in the text.
    EXPECT_EQ(sc->steps[0].set[1].token, 0x186u);
    ASSERT_EQ(sc->steps[1].ramp.size(), 1u);
    EXPECT_EQ(sc->steps[1].ramp[0].to, 20800);
    EXPECT_EQ(sc->steps[1].updates, 36);
    EXPECT_TRUE(sc->steps[1].frame);
    EXPECT_EQ(sc->steps[2].updates, 30);  // 1.5 s at 20 per second
    ASSERT_TRUE(sc->steps[3].click);
    EXPECT_EQ(sc->steps[3].click->y, 60);
    // The total counts steps given in updates and those given in seconds alike. The first step has
    // neither and adds nothing: 0 + 36 + 30 + 2 = 68.
    EXPECT_EQ(sc->total_updates(), 68);
}

// Two ways of giving a position are checked. Text that cannot be read as JSON is told by line and
// column, both counted from 1; text that is JSON but not a scenario is told by the path to the
// value, such as steps[0].ramp.rpm, with steps counted from 0.
TEST(ScenarioReader, ErrorsWithTheirPosition) {
    // Each pair is a scenario and the start of its error. The text cut short has 43 characters, so
    // its error stands at column 44, one past the end. Three steps of 4000000 updates reach
    // 12000000, so the limit of 10000000 is passed at steps[2]. A frame every update gives 20001
    // frames for 20000 updates, one more than the updates. The last text passes its length, 48,
    // because a string built from a bare literal would stop at the NUL and the case would test
    // nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"{\n  \"panel\": \"p.cfg\",\n  \"steps\": [\n    {\"updates\": 3,}\n  ]\n}",
         "s.json:4:19: JSON syntax error: unexpected '}'"},
        {"{\"panel\": \"p.cfg\", \"steps\": [{\"updates\": 3}",
         "s.json:1:44: JSON syntax error: the text ends before its JSON does"},
        {"{\"panel\": \"p.cfg\", \"steps\": [{\"set\": {\"rpm\": 1e999}}]}",
         "s.json:1:46: number 1e999 is too large for a 64-bit float"},
        {"{\"panel\": \"p.cfg\", \"st\\u0001eps\": []}", "s.json: unknown key 'st\\x01eps' (expected panel"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 4000000}, {"updates": 4000000}, {"updates": 4000000}]})",
         "s.json: steps[2]: takes the scenario past 10000000 updates in all"},
        {R"({"panel": "p.cfg", "frame_every": 1, "steps": [{"updates": 20000}]})",
         "s.json: steps: the scenario takes 20001 frames, more than 10000"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 3}, {"rmap": {"rpm": [0, 1]}, "updates": 3}]})",
         "s.json: steps[1]: unknown key 'rmap' (expected note, set, click, ramp, updates, advance, frame, expect)"},
        {R"({"panel": "p.cfg", "steps": [{"set": {"rmp": 2400}}]})", "s.json: steps[0].set: unknown variable 'rmp'"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}, {"ramp": {"rpm": [0, 1], "fuel": [0, 2]}, "updates": 3}]})",
         "s.json: steps[1].ramp: unknown variable 'fuel'"},
        {R"({"panel": "p.cfg", "steps": [{"ramp": {"rpm": [0, 2400]}}]})",
         "s.json: steps[0].ramp: a ramp needs \"updates\" or \"advance\" to run over"},
        {R"({"panel": "p.cfg", "steps": [{"ramp": {"rpm": 2400}, "updates": 2}]})",
         "s.json: steps[0].ramp.rpm: expected [from, to]"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 2, "advance": 1}]})",
         "s.json: steps[0]: give either \"updates\" or \"advance\", not both"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 2.5}]})",
         "s.json: steps[0].updates: expected an integer, found 2.5"},
        {R"({"panel": "p.cfg", "steps": [{"click": {"gauge": "zemags", "x": 3}}]})",
         "s.json: steps[0].click: missing \"y\""},
        {R"({"panel": "p.cfg", "steps": [{"note": "only talk"}]})",
         "s.json: steps[0]: does nothing (give set, click, ramp, updates, advance, frame or expect)"},
        {R"({"panel": "p.cfg", "steps": [{"set": {"rpm": "fast"}}]})",
         "s.json: steps[0].set.rpm: expected a number, found string"},
        {R"({"panel": "p.cfg", "stpes": []})",
         "s.json: unknown key 'stpes' (expected panel, gauge, window, update_rate, frame_every, steps)"},
        {R"({"steps": [{"updates": 1}]})", "s.json: expected \"panel\" (a panel file) or \"gauge\" (a module)"},
        {R"({"panel": 3, "steps": [{"updates": 1}]})", "s.json: panel: expected the panel file name"},
        {R"({"panel": "p.cfg", "gauge": "zerpm1", "steps": [{"updates": 1}]})",
         "s.json: give either \"panel\" or \"gauge\", not both"},
        {R"({"gauge": "", "steps": [{"updates": 1}]})", "s.json: gauge: expected a module's name or path"},
        {R"({"gauge": "zerpm1", "window": 1, "steps": [{"updates": 1}]})",
         "s.json: window: a gauge alone has no windows"},
        {R"({"panel": "p.cfg", "steps": []})", "s.json: steps: expected a non-empty list of steps"},
        // The library would take the last of a key given twice, and read text cut at a NUL.
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}, {"set": {"rpm": 1, "rpm": 2}}]})",
         "s.json: steps[1].set.rpm: the key is given twice in its object"},
        {R"({"panel": "p.cfg", "steps": [{"updates": 1}], "panel": "q.cfg"})",
         "s.json: panel: the key is given twice in its object"},
        {R"({"panel": "p.cfg", "steps": [[{"a": [1, {"b": 1, "b": 1}]}]]})",
         "s.json: steps[0][0].a[1].b: the key is given twice in its object"},
        {std::string("{\"panel\": \"p.cfg\",\n  \"steps\": [{\"updates\": 1}]}\0", 48),
         "s.json:2:29: a NUL byte: a scenario is JSON text"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        // Declared inside the loop, so a message left by one case cannot satisfy the next.
        std::string e;
        // The scenario is always called s.json here, which is why every expected error begins with
        // that name.
        EXPECT_FALSE(gb::parse_scenario(text, "s.json", &e));
        // Only as much of the error as the case spells out is compared, so a case may stop early,
        // as the one ending in "(expected panel" does. An error shorter than expected still fails,
        // and the whole of it is printed.
        EXPECT_EQ(e.substr(0, error.size()), error) << e;
    }
}

}  // namespace
