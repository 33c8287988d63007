// Scenarios: a scripted session on a panel, read from JSON; player.h plays
// them.
//
// A scenario is one JSON object:
//
//   {
//     "panel": "panel.cfg",     the panel file, relative to the scenario; or
//     "gauge": "zerpm1",        one gauge alone: its module, a path from the
//                               scenario's folder, or a name (".gau" may be
//                               left off) looked for beside the scenario, then
//                               in the gauge folders, as render finds one
//     "window": 0,              optional, for a panel; which [WindowNN] to
//                               play (default 0)
//     "update_rate": 18,        optional; host updates per second (default 18)
//     "frame_every": 3,         optional; take a frame after every K-th update
//                               (default 0: frames only where a step asks)
//     "steps": [ STEP, ... ]    required; played in order
//   }
//
// A STEP is an object with one or more of these keys, carried out in this
// order within the step:
//
//   "note": "text"                      printed as progress
//   "set": {"rpm": 2400, ...}           variables set at once
//   "click": {"gauge": "zemags",        a click at a pixel of a placed gauge
//             "x": 20, "y": 60}         (its background pixels; the gauge by
//                                       its name, the first placement if twice)
//   "ramp": {"rpm": [0, 2400], ...}     variables moved linearly from the first
//                                       to the second number over the step's
//                                       updates, reaching the second on the last
//   "updates": 36                       run that many host updates, or
//   "advance": 1.5                      run as many as that many seconds take
//                                       (rounded to whole updates)
//   "frame": true                       take a frame after the step
//   "expect": {...}                     what the panel must show after the
//                                       step, for `gaugebench test`
//                                       (expectation.h)
//
// Variables are named as `gaugebench vars` lists them, in host units
// ("rpm", "manifold", "trim", ...) or in the dial's unit ("manifold_inhg",
// "fuel_left_quantity_pct", "trim_pct", ...), or by token number ("390",
// "0x186") in host units. A ramp needs "updates" or "advance"; a
// step must do something besides "note" (an "expect" alone checks the
// panel as the step before left it). "frame_every" frames and a step's
// "frame" that falls on the same update make one frame, not two.
//
// Errors are one line naming the file and where: a JSON syntax error by
// line and column, anything else by field ("steps[3].set: unknown variable
// 'rmp'").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expectation.h"

namespace gb {

struct ScenarioSet {
    std::string name;
    uint32_t token = 0;
    double value = 0;
};

struct ScenarioRamp {
    std::string name;
    uint32_t token = 0;
    double from = 0, to = 0;
};

struct ScenarioClick {
    std::string gauge;
    int x = 0, y = 0;
};

struct ScenarioStep {
    int index = 0;  // in "steps"
    std::string note;
    std::vector<ScenarioSet> set;
    std::optional<ScenarioClick> click;
    std::vector<ScenarioRamp> ramp;
    long updates = 0;  // from "updates" or "advance"
    bool frame = false;
    std::optional<Expectation> expect;
};

struct Scenario {
    std::string path;   // as given; errors name it
    std::string panel;  // resolved against the scenario's folder; empty for a gauge alone
    std::string gauge;  // the module of a gauge alone, as given; empty for a panel
    int window = 0;
    double update_rate = 18.0;
    long frame_every = 0;
    std::vector<ScenarioStep> steps;

    long total_updates() const;
};

// Parses a scenario's text; `path` names it in errors and resolves "panel".
std::optional<Scenario> parse_scenario(const std::string& text, const std::string& path, std::string* error);
std::optional<Scenario> read_scenario(const std::string& path, std::string* error);

// Line and column (from 1) of a byte offset into `text`.
std::pair<int, int> line_column(const std::string& text, size_t byte);

}  // namespace gb
