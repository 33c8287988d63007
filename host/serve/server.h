// The HTTP and WebSocket server of `gaugebench serve`: the page and its
// assets, the live session over one WebSocket per page, the host clock.
//
// Requests served (nothing else; every other request is answered with an
// error status and a log line):
//   GET /, /app.js, /style.css ...   the page and its assets, built into the program
//   GET /ws                          the WebSocket of one page (messages.h, frames.h)
//   GET /picture.png                 the picture as it stands, from the host's PNG encoder
//   GET /stats                       what the server has measured (see ServerStats)
//   POST /quit                       ends the server
// One thread runs everything: the clock's updates, the file watch, the
// messages of every page. Requests, messages and connections are bounded:
// a connection waits at most 5 s for a request, and at the limit of
// connections the one that has waited longest is closed to let a new one
// in, so idle sockets never keep a page out; a page that takes no message
// for 3 s is dropped and its slot freed.
//
// Every request must come from this server's own page: one Host header
// naming an address (or localhost), an Origin, when given, of that Host.
// Listening on an address other than loopback, every request must also
// carry the token printed in the address, "?token=T" or the cookie the
// page is given with it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "serve/session.h"

namespace gb {

inline constexpr uint16_t default_serve_port = 8018;

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = default_serve_port;            // 0: any free port
    double bench_seconds = 0;                      // > 0: measure that long once a page opens, report, end
    std::function<void(const std::string&)> say;   // a line for the terminal (the address, the bench)
    std::function<void(const std::string&)> warn;  // a line for the server's log (refused requests)
};

// Serves `session` until /quit, Ctrl-C or the end of a bench. False with the
// reason when it cannot start (the address cannot be listened on).
bool serve(Session& session, const ServerOptions& options, std::string* error);

}  // namespace gb
