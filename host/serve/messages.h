// The page's messages to the server, one JSON object each over the
// WebSocket, checked field by field before anything is done:
//
//   {"type": "set",    "name": "rpm", "value": 2000}      a variable, in its dial's unit
//   {"type": "sweep",  "name": "rpm", "on": true,         moves it back and forth
//                      "from": 0, "to": 3500}             (optional; the control's range)
//   {"type": "hover",  "x": 120, "y": 80}                 panel pixels; answered with "hover"
//   {"type": "click",  "x": 120, "y": 80}                 answered with "clicked"
//   {"type": "pause",  "paused": true}
//   {"type": "step"}                                      one update (while paused)
//   {"type": "scenario", "name": "demo.json", "text": "..."}  loads a scenario, at its start
//   {"type": "play",   "playing": true}                   plays or pauses the scenario
//   {"type": "seek",   "position": 120}                   moves it to that update
//
// Anything else (not JSON, not an object, an unknown type, a missing or
// mistyped field, a value out of range) is answered with
// {"type": "error", "message": "..."} and changes nothing.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "serve/session.h"

namespace gb {

struct Reply {
    std::vector<nlohmann::json> answers;  // to the page that sent it
    std::string refused;                  // why it was refused, for the server's log; empty when done
    bool picture_now = false;             // the picture changes at once (a click, a step): send it without waiting
    bool click = false;                   // a click was carried out (the server times its picture)
};

Reply handle_message(Session& session, std::string_view text);

// A message to the page as the text sent: every string in it as
// visible_text() shows it (text.h), so that no control or direction
// character of a file, a module or a name reaches the page as it is, and
// bytes that are not UTF-8 do not stop the message.
std::string page_text(const nlohmann::json& message);

}  // namespace gb
