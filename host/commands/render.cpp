// gaugebench render: one gauge, driven by the simulated aircraft, drawn to a PNG.
//
//   gaugebench render GAU [--gauges DIR] [--set NAME=VALUE]... [--updates N] [--click X,Y]...
//                         [--rate HZ] -o OUT.png [--report R.json] [--scale K]
//                         [--backdrop RRGGBB]
//
// A GAU without a folder that is not in the current folder is taken from the
// gauges folder (default build/Gauges), as a panel would find it.
// The gauge is installed, updated once, clicked at each --click in order
// (background pixels), then updated until N updates have run, with at least
// one after the last click; the last drawing is written. Outputs are written
// beside their names and renamed into place, so a failed run leaves none.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "command.h"
#include "draw.h"
#include "files.h"
#include "panel.h"
#include "png.h"
#include "report.h"
#include "runtime.h"

namespace gb {
namespace {

struct RenderOptions {
    std::string module, gauges = default_gauges_folder();
    std::vector<std::string> sets, clicks;
    long updates = 30;
    double rate = 18.0;
    std::string output, report;
    int scale = 1;
    std::string backdrop;  // hex colour under the gauge; none: clear pixels stay clear
};

[[noreturn]] void fail(const std::string& message) { gb::fail("render", message); }

bool parse_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -1000000 || v > 1000000) return false;
    out = int(v);
    return true;
}

std::pair<int, int> parse_click(const std::string& item) {
    const size_t comma = item.find(',');
    int x = 0, y = 0;
    if (comma == std::string::npos || !parse_int(item.substr(0, comma), x) || !parse_int(item.substr(comma + 1), y))
        fail("--click " + item + ": expected X,Y in whole background pixels");
    return {x, y};
}

Rgba parse_colour(const std::string& text) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (text.size() != 6 || *end != '\0') fail("--backdrop " + text + ": expected a colour as RRGGBB in hex");
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

void render(const RenderOptions& o) {
    if (!o.backdrop.empty()) parse_colour(o.backdrop);
    Aircraft aircraft;
    std::vector<Setting> settings;
    for (const std::string& s : o.sets) settings.push_back(setting_option("render", s));
    for (const Setting& s : settings) aircraft.set(s);
    std::vector<std::pair<int, int>> clicks;
    for (const std::string& c : o.clicks) clicks.push_back(parse_click(c));

    Host host(aircraft);
    host.update_rate_hz = o.rate;
    std::string error;
    Gauge* g = host.place(locate_module(o.module, o.gauges), 0, 0, 0, 0, &error);
    if (!g) fail(error);
    host.install(*g);
    if (!g->faults().empty()) fail(o.module + ": " + g->faults().front());

    long updates = 0;
    std::vector<ClickRecord> records;
    host.tick(), ++updates;
    for (auto [x, y] : clicks) records.push_back({aircraft.time, g->name(), x, y, host.click(*g, x, y)});
    const long target = std::max(o.updates, clicks.empty() ? 1L : 2L);
    while (updates < target) host.tick(), ++updates;
    if (!g->faults().empty()) fail(o.module + ": " + g->faults().front());
    warn_about_settings("render", settings, aircraft);

    Canvas picture = g->canvas();
    if (!o.backdrop.empty()) {
        Canvas under(picture.width, picture.height, parse_colour(o.backdrop));
        draw_canvas(surface_of(under), picture, 0, 0, picture.width, picture.height);
        picture = std::move(under);
    }
    picture = enlarge(picture, o.scale);
    // The report waits beside its name until the picture is in place.
    std::optional<std::string> report_temp;
    if (!o.report.empty()) {
        report_temp = write_temp(o.report, host_report(host, updates, records).dump(2) + "\n", &error);
        if (!report_temp) fail(error);
    }
    if (!write_png(picture, o.output, &error)) {
        if (report_temp) std::remove(report_temp->c_str());
        fail(error);
    }
    if (report_temp && !commit_temp(*report_temp, o.report, &error)) fail(error);
    std::printf("%s: %s after %ld updates, %d x %d\n", o.output.c_str(), g->name().c_str(), updates, picture.width, picture.height);
}

}  // namespace

void add_render_command(CLI::App& app) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App* c = app.add_subcommand("render", "Install one gauge, update and click it, and draw it to a PNG");
    c->add_option("module", o->module, "The gauge module (.gau)")->required();
    c->add_option("--gauges", o->gauges, module_search_help)->capture_default_str();
    c->add_option("--set", o->sets, "NAME=VALUE: a variable of the aircraft, by name or token number (repeatable)");
    c->add_option("--updates", o->updates, "Updates to run; the default lets any needle settle")
        ->capture_default_str()
        ->check(CLI::Range(1L, 1000000L));
    c->add_option("--click", o->clicks, "X,Y: a click in background pixels, after the first update (repeatable)");
    c->add_option("--rate", o->rate, "Host updates per second")->capture_default_str()->check(CLI::Range(0.001, 100000.0));
    c->add_option("-o,--output", o->output, "The PNG to write")->required();
    c->add_option("--report", o->report, "Also write a JSON report of the elements, events and clicks");
    c->add_option("--scale", o->scale, "Enlarge the picture K times (whole pixels)")->capture_default_str()->check(CLI::Range(1, 32));
    c->add_option("--backdrop", o->backdrop, "RRGGBB: paint the gauge over this colour instead of leaving clear pixels clear");
    c->callback([o] { render(*o); });
}

}  // namespace gb
