// Expectations: what a scenario's step expects the panel to show once the
// step's updates have run, read from its "expect" object and checked by
// `gaugebench test` (tester.h). `gaugebench run` plays a scenario without
// checking them.
//
//   "expect": {
//     "readings": {"zerpm1": 2400, "zemap2": [24, 0.1], "mpff/needle2": 30},
//     "angles":   {"zerpm1": [46.3, 0.05]},
//     "icons":    {"zemags": [0, 1, 0, 0], "ovtrim/icon1": 1},
//     "sliders":  {"ovtrim": [7, 78]},
//     "vars":     {"trim": 812, "manifold_inhg": [24, 0.01]},
//     "events":   ["0x10189", {"event": "trim_set", "value": 5, "count": 2}],
//     "mouse":    {"gauge": "zemags", "x": 20, "y": 60, "tooltip": "Magnetos", "cursor": "hand", "area": 0},
//     "faults":   ["zerpm1"],
//     "picture":  "golden/rpm2400.png"
//   }
//
// Every key may be left out; at least one must be given.
//
// A number is expected exactly, or given as [N, T] within T of N either side.
//
// Elements are named GAUGE/KINDn: the gauge's name as its header gives it,
// then the element's kind (needle, slider, icon) and its place among the
// gauge's elements of that kind in tree order, from 1 ("zemags/icon2", the
// second switch). The gauge's name alone names its only element of the kind
// the key reads: "readings" a gauge's one needle (or, with none, its one
// element with a reading), "angles" its one needle, "sliders" its one slider;
// "icons" takes a gauge's name with a list of every icon's state in order,
// and a named icon with one state. A gauge placed twice is its first
// placement, as for a click.
//
//   readings  what the element shows, as the summaries print it (readings.h):
//             its value in its dial's unit (the trim marker's in % of travel)
//   angles    a needle's direction as drawn, degrees clockwise from up
//   icons     the states shown (0 off, 1 on)
//   sliders   a slider's top-left corner [x, y] in its gauge's pixels, each
//             a number as above
//   vars      variables by any name `gaugebench vars` lists, in its unit, or
//             a token number in host units
//   events    the key events sent since the last step that expected events
//             (or since the start), in order and no others: each an event
//             by id ("0x10189" or 65929) or name (`gaugebench vars` lists
//             them), or {"event": ID, "value": V, "source": S, "count": N}
//             for N in a row (value and source are then checked; count is 1
//             unless given); [] expects none
//   mouse     what the host shows at a point of a gauge, in its pixels
//             ("gauge" may be left out on a panel of one gauge): any of
//             "tooltip" (its text or help id, "0xA804"), "cursor" (its name
//             or number) and "area" (the area's number, -1 for none); one
//             object or a list of them
//   faults    what the host says went wrong (a gauge refused or faulted, a
//             service refused): each text must be part of one of its
//             problem lines, and every line must hold one of the texts
//             expected so far. Without it no problem may show; a problem
//             expected once stays expected.
//   picture   a golden PNG, its path taken from the scenario's folder: the
//             panel's picture (or with "gauge", that gauge's own, at its
//             background's size) must equal it pixel for pixel, or within
//             {"pixels": N, "channel": D}: at most N pixels may differ by
//             more than D in a channel. A path, an object {"file", "gauge",
//             "pixels", "channel"} or a list of them.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "host.h"
#include "panel.h"
#include "picture_diff.h"
#include "readings.h"
#include "runner.h"

namespace gb {

// A number expected exactly, or within `within` of it.
struct Expected {
    double value = 0, within = 0;
    bool holds(double got) const;
    std::string text() const;  // "2400", "24 within 0.1"
};

struct ExpectedValue {
    std::string name;  // an element ("zerpm1", "mpff/needle2") or a variable
    Expected value;
    uint32_t token = 0;  // a variable's
};

struct ExpectedIcons {
    std::string name;
    std::vector<int> states;
    bool one = false;  // a single state, not the list of the gauge's icons
};

struct ExpectedSlider {
    std::string name;
    Expected x, y;
};

struct ExpectedEvent {
    uint32_t event = 0;
    std::optional<int32_t> value;
    std::optional<std::string> source;
    long count = 1;
};

struct ExpectedMouse {
    std::string gauge;  // empty: the panel's one gauge
    int x = 0, y = 0;
    std::optional<std::string> tooltip;  // text, or a help id as "0x..."
    std::optional<int32_t> cursor;
    std::optional<int> area;
};

struct ExpectedPicture {
    std::string given;  // as the scenario gives it
    std::string file;   // taken from the scenario's folder
    std::string gauge;  // empty: the panel's picture
    PictureTolerance tolerance;
};

struct Expectation {
    std::vector<ExpectedValue> readings, angles, vars;
    std::vector<ExpectedIcons> icons;
    std::vector<ExpectedSlider> sliders;
    std::optional<std::vector<ExpectedEvent>> events;
    std::vector<ExpectedMouse> mouse;
    std::vector<std::string> faults;
    std::vector<ExpectedPicture> pictures;
};

// Reads a step's "expect" (`where` is its field, "steps[3].expect"); the
// scenario's folder resolves the pictures. Throws fields::FieldError.
Expectation parse_expectation(const nlohmann::json& j, const std::string& where, const std::string& folder);

// What a check looks at: the runner's panel as it stands, and where the
// events sent since the last check of events begin among the aircraft's.
struct ExpectContext {
    Runner& runner;
    size_t events_from = 0;
};

// A picture expected, as found.
struct PictureCheck {
    const ExpectedPicture* expected = nullptr;
    Canvas actual;
    std::optional<Canvas> golden;  // none when it cannot be read
    std::string golden_error;      // why, then
    PictureComparison comparison;
    bool passed() const { return golden && comparison.matches(expected->tolerance); }
};

struct CheckResult {
    std::vector<std::string> failures;  // one line each, from the key on ("readings.zerpm1: ...")
    std::vector<PictureCheck> pictures;
};

// Everything but the faults (the tester holds those over the whole scenario).
CheckResult check_expectation(const Expectation& e, const ExpectContext& context);

}  // namespace gb
