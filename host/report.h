// The JSON report of a gauge, a panel or a run.
//
// Report layout (ids as "0x..." strings, times in host seconds):
//   { "format": "gaugebench/1", "version": "1.0.0",
//     "time": 2.5, "updates": 45, "update_rate": 18,
//     "gauges": [ { "name": "zerpm1", "module": ".../zerpm1.gau",
//                   "x": 336, "y": 48, "width": 305, "height": 304,
//                   "elements": [ { "path": "zerpm1/needle1", "kind": "needle", "bitmap": "0x2000",
//                                   "reading": 2000, "direction": 16.78,
//                                   "variable": { "name": "rpm", "token": 390, "label": "engine speed" },
//                                   "value": 2000, "unit": "RPM" }, ... ],
//                   "summary": "engine speed 2000 RPM, needle at 16.8 deg" } ],
//     "variables": [ { "name": "manifold", "token": 187, "value": 24960, "unit": "inHg/1040",
//                      "dial": { "name": "manifold_inhg", "value": 24, "unit": "inHg" } }, ... ],
//     "events":   [ { "time": 1.2, "event": "0x10189", "value": 0, "source": "zemags area 0" } ],
//     "clicks":   [ { "time": 1.2, "gauge": "zemags", "x": 20, "y": 60,
//                     "tooltip": { "help_id": "0xA804", "text": "Magnetos" },
//                     "cursor": { "id": 5, "name": "hand" }, "area": 0,
//                     "event": "0x10189" | null, "handler_result": 0 | null } ],
//     "unknown_tokens": [ { "token": 999, "name": "999" } ] }
// Element entries carry only what their kind has: "reading" and "direction"
// (degrees clockwise from up) for a needle, "reading" and "top_left" for a
// slider, "reading" and "state" for an icon. "reading" is the element's own
// value, as the host took it; each moving element also has its reading in
// the pilot's units (readings.h): its "path", the "variable" it shows (when
// it shows one the aircraft lists), its "value" in the dial's "unit", and a
// slider's marker "row" and "column" as drawn. A number that is not finite
// is written "nan", "inf" or "-inf", never null: NaN is told from infinity. A gauge of which the host
// refused something while serving it has "faults", one line each; a gauge
// whose module faulted has "fault", one line. Placements the host refused
// are listed in "refused": [ { "name", "reason", "x", "y", "width", "height" } ].
// What the gauges' kill and the modules' deinit and detach routines did
// wrong as the host let them go (a fault, a service called where it may
// not be) is in "release_faults": [ "line", ... ], as on stderr; the gauges
// are shown as the last update left them.
// "variables" holds every variable of the aircraft that a gauge read, at
// the end, with its dial-unit value where it has one.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace gb {

// Every JSON document gaugebench writes (reports, and what check, inspect,
// bench and vars print with --json) begins with these two fields:
//   "format": "gaugebench/1"   changes only when a field changes meaning
//   "version": "1.0.0"         the gaugebench that wrote it
// Ids (resources, events, tooltips) are "0x..." strings with upper-case
// digits; tokens, counts and pixels are plain numbers; module paths are
// written as they were given.
inline constexpr const char* json_format = "gaugebench/1";
const char* tool_version();
nlohmann::ordered_json json_document();

// One click as the report tells it.
struct ClickRecord {
    double time = 0;
    std::string gauge;  // the gauge clicked; empty for a panel pixel on no gauge
    int x = 0, y = 0;   // in the gauge's background pixels
    ClickResult result;
    // Where it was given, when that was a pixel of the panel's picture.
    std::optional<std::pair<int, int>> panel_pixel;
    bool refused = false;  // it named a gauge the host refused: nothing was done
};

// The host's tooltip text for a help id, and its name for a cursor number.
std::string tooltip_text(uint32_t help_id);
std::string cursor_name(int32_t cursor);

// A number as a report writes it: as it is, or "nan", "inf", "-inf".
nlohmann::json json_number(double value);

struct ElementReading;
// An element's entry, with its reading when it is a moving one.
nlohmann::json element_json(const ElementReport& e, const ElementReading* reading = nullptr);
nlohmann::json gauge_json(const Gauge& g, const Aircraft& aircraft);
nlohmann::json event_json(const SentEvent& e);
nlohmann::json click_json(const ClickRecord& c);

// What a click did, in words: "area 1: sent event 0x10188 with value 0",
// "area 0: called its handler, which returned 0 and sent 0x100AA with 812",
// "no area here".
std::string click_summary(const ClickResult& result);

// A click in words, as every command, the scenario player and the page
// tell it: where it was and what it did.
//   "click (1005, 270) on zemags at (22, 56): area 0: sent event 0x10189 with value 0"
//       at a pixel of the panel's picture;
//   "click (5, 5): on no gauge";
//   "click zemags (20, 58): area 0: ..." at a pixel of a panel's gauge;
//   "click (20, 58): area 0: ..." at a pixel of the one gauge shown (`alone`);
//   "click nothere (1, 1): the gauge was refused; nothing done".
std::string click_line(const ClickRecord& click, bool alone = false);

// The whole report of a host after `updates` updates.
nlohmann::json host_report(const Host& host, long updates, const std::vector<ClickRecord>& clicks);

}  // namespace gb
