// The page's messages to the server, one JSON object each over the
// WebSocket or as the body of a POST to /api/TYPE (server.h), checked field
// by field before anything is done:
//
//   {"type": "set",    "name": "rpm", "value": 2000}      a variable, in its dial's unit,
//                      or "set": {"rpm": 2000, ...}       or several (all checked first)
//   {"type": "sweep",  "name": "rpm", "on": true,         moves it back and forth
//                      "from": 0, "to": 3500}             (optional; the control's range)
//   {"type": "hover",  "x": 120, "y": 80}                 panel pixels; answered with "hover"
//   {"type": "click",  "x": 120, "y": 80}                 panel pixels, or with "gauge": a
//                                                         key ("gauge05") or a name, that
//                                                         gauge's pixels; answered with "clicked"
//   {"type": "pause",  "paused": true}
//   {"type": "step"}                                      one update (while paused)
//   {"type": "scenario", "name": "demo.json", "text": "..."}  loads a scenario, at its start
//   {"type": "play",   "playing": true}                   plays or pauses the scenario
//   {"type": "seek",   "position": 120}                   moves it to that update
//   {"type": "place",  "gauge": "gauge03",                a gauge moved and sized, in design
//                      "x": 900, "y": 230, "w": 120,      units: a field left out stays, but
//                      "h": 90, "gesture": 7}             H follows a W given (in proportion)
//                                                         unless given too; null drops W or H;
//                                                         one "gesture" is one step to undo
//   {"type": "add",    "module": "zerpm1", "x": 0, "y": 0}  a gauge of a module found
//   {"type": "remove", "gauge": "gauge03"}
//   {"type": "undo"}, {"type": "redo"}                    placement
//   {"type": "save",   "force": false}                    the placement into the panel file;
//                                                         "force" writes over a file changed
//                                                         on disk since it was read
//   {"type": "revert"}                                    the panel file as it is on disk
//   {"type": "reset"}                                     every variable back at its default
//   {"type": "expect", "picture": true}                   the readings (and the picture) now,
//                                                         expected in the recording
//   {"type": "test",   "file": "a/rpm.test.json"}         runs a test of the panel's folder
//                                                         (tests.json lists them); "tested" follows
//
// Each is answered with one message ("done" where nothing more is to be
// said). Anything else (not JSON, not an object, an unknown type, a missing
// or mistyped field, a value out of range) is answered with
// {"type": "error", "message": "..."} and changes nothing; a save refused for
// a file changed on disk says "conflict": true.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "serve/session.h"

namespace gb {

struct Reply {
    bool conflict = false;                // refused because the panel file changed on disk (save without "force")
    std::vector<nlohmann::json> answers;  // to the page that sent it
    std::string refused;                  // why it was refused, for the server's log; empty when done
    bool picture_now = false;             // the picture changes at once (a click, a step): send it without waiting
    bool click = false;                   // a click was carried out (the server times its picture)
    bool layout = false;                  // gauges moved, came or went: the pages take the panel afresh
};

Reply handle_message(Session& session, std::string_view text);
// The same for a message already parsed (an API request's body, its type added).
Reply handle_request(Session& session, const nlohmann::json& message);
// The message types, as "type" names them (and the API's paths).
const std::vector<std::string>& message_types();

// A message to the page as the text sent: every string in it as
// visible_text() shows it (text.h), so that no control or direction
// character of a file, a module or a name reaches the page as it is, and
// bytes that are not UTF-8 do not stop the message.
std::string page_text(const nlohmann::json& message);

}  // namespace gb
