// gaugebench serve PANEL.cfg | MODULE: the panel live in a web page, run by
// the host at its rate, with controls for its variables, clicks, tooltips,
// overlays, scenario playback and reload of files changed on disk.
//
//   gaugebench serve TARGET [--gauges DIR]... [--window N] [--file-key KEY] [--set NAME=VALUE]...
//                           [--listen ADDR] [--port N] [--rate HZ] [--scenario FILE] [--bench SECONDS]
//
// Prints the page's address on one line and serves until Ctrl-C or the
// page's Stop button (POST /quit); then every module's kill and deinit run,
// and what they do wrong is said on stderr and fails the command. Refused
// requests and messages are logged on stderr, one line each.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <memory>

#include "command.h"
#include "files.h"
#include "panel.h"
#include "serve/server.h"
#include "serve/session.h"

namespace gb {
namespace {

struct ServeArgs {
    std::string target, listen = "127.0.0.1", scenario, file_key;
    std::vector<std::string> gauges;
    std::vector<std::string> sets;
    int port = default_serve_port;
    int window = 0;
    double rate = 18.0, bench = 0;
};

[[noreturn]] void fail(const std::string& message) { gb::fail("serve", message); }

bool ip_address(const std::string& text) {
    in6_addr any;
    return InetPtonA(AF_INET, text.c_str(), &any) == 1 || InetPtonA(AF_INET6, text.c_str(), &any) == 1;
}

void serve_command(const ServeArgs& a) {
    if (!ip_address(a.listen))
        usage_error("serve", "--listen " + a.listen + ": not an IP address (such as 127.0.0.1 or 0.0.0.0)");
    std::vector<Setting> settings;
    for (const std::string& s : a.sets) settings.push_back(setting_option("serve", s));
    warn_about_ranges("serve", settings, Aircraft());
    Session session({a.target, gauge_folders(a.gauges), a.window, a.rate, a.file_key, settings,
                     [](const std::string& line) { print_warning("serve", line); }});
    std::string error;
    if (!session.open(&error)) fail(error);
    if (!a.scenario.empty()) {
        const auto text = read_text_file(a.scenario);
        if (!text) fail(a.scenario + ": cannot read the scenario file (" + unreadable_reason(a.scenario) + ")");
        if (auto refused = session.load_scenario(a.scenario, *text, folder_of(a.scenario))) fail(*refused);
    }
    ServerOptions o;
    o.address = a.listen;
    o.port = uint16_t(a.port);
    o.bench_seconds = a.bench;
    o.say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    o.warn = [](const std::string& line) { print_error("serve", line); };
    if (!serve(session, o, &error)) fail(error);
    // As render, panel and run do: what the modules do wrong as they are let go fails the command.
    if (print_problems("serve", session.finish())) exit_with(exit_failure);
}

}  // namespace

void add_serve_command(CLI::App& app) {
    auto a = std::make_shared<ServeArgs>();
    CLI::App* c = app.add_subcommand(
        "serve", "Show a panel (or one module) live in a web page, with its variables, clicks and reload");
    c->add_option("target", a->target, "A panel file (.cfg) or a gauge module (.gau)")->required();
    add_gauges_option(c, a->gauges, module_search_help);
    c->add_option("--window", a->window, "Which [WindowNN] of a panel file to show")
        ->capture_default_str()
        ->check(CLI::Range(0, panel_max_window));
    add_repeatable(c, "--set", a->sets,
                   "NAME=VALUE: a variable's starting value, by a name of gaugebench vars or a token number");
    c->add_option("--file-key", a->file_key,
                  "Which background of the window: file, file_1024 or 1024 (default: the largest)");
    c->add_option("--listen", a->listen,
                  "Address to listen on (other machines reach it only if you give one; then every request must carry "
                  "the token printed in the page's address)")
        ->capture_default_str();
    c->add_option("--port", a->port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    c->add_option("--rate", a->rate, "Host updates per second")->capture_default_str()->check(within(1.0, 200.0));
    c->add_option("--scenario", a->scenario, "A scenario file to load, ready to play from the page");
    c->add_option("--bench", a->bench, "Once a page opens, measure for SECONDS, print the figures and stop")
        ->check(within(0.1, 3600.0));
    add_call_timeout_option(c);
    set_help_footer(c,
                    "Prints the page's address on one line, then serves until Ctrl-C or the page's Stop server "
                    "(POST /quit); refused requests and messages are logged on stderr. With --bench, prints one "
                    "line of figures at the end.",
                    {"gaugebench serve panels/twin/panel.cfg", "gaugebench serve zerpm1 --set rpm=2450 --port 0",
                     "gaugebench serve panels/twin/panel.cfg --scenario panels/twin/demo.json"});
    c->callback([a] { serve_command(*a); });
}

}  // namespace gb
