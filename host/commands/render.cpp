// gaugebench render: one gauge, driven by the simulated aircraft, drawn to a PNG.
//
//   gaugebench render GAU [--gauges DIR]... [--set NAME=VALUE]... [--updates N] [--click X,Y]...
//                         [--rate HZ] -o OUT.png [--report R.json] [--scale K]
//                         [--backdrop RRGGBB]
//
// A GAU without a folder that is not in the current folder is taken from the
// gauges folders (each --gauges in order, then build/Gauges), as a panel would find it.
// The gauge is installed, updated once, clicked at each --click in order
// (background pixels), then updated until N updates have run, with at least
// one after the last click; the last drawing is written. Outputs are written
// beside their names and renamed into place, so a failed run leaves none.
// It prints what the gauge shows and what each click did.
#include <cstdio>
#include <memory>

#include "command.h"
#include "host.h"
#include "panel.h"
#include "report.h"
#include "runner.h"
#include "text.h"

namespace gb {
namespace {

constexpr std::string_view command = "render";

struct RenderOptions {
    std::string module;
    std::vector<std::string> gauges;
    std::vector<std::string> sets, clicks;
    long updates = 30;
    double rate = 18.0;
    std::string output, report;
    int scale = 1;
    std::string backdrop;  // hex colour under the gauge; none: clear pixels stay clear
};

void render(const RenderOptions& o) {
    const std::optional<Rgba> backdrop = backdrop_option(command, o.backdrop);
    StillState state{.updates = o.updates};
    for (const std::string& s : o.sets) state.settings.push_back(setting_option(command, s));
    for (const std::string& c : o.clicks) {
        const auto [x, y] = click_option(command, c);
        state.clicks.push_back({.x = x, .y = y});
    }
    prepare_png_output(command, o.output);

    Aircraft aircraft;
    warn_about_ranges(command, state.settings, aircraft);
    Host host(aircraft);
    host.update_rate_hz = o.rate;
    std::string error;
    const std::string module = locate_module(o.module, gauge_folders(o.gauges));
    Gauge* g = host.place(module, {}, &error);
    if (!g) fail(command, error);
    FileRoles roles;
    roles.read("the module", module);
    if (!standard_output(o.output)) roles.write("-o", o.output);
    if (!o.report.empty()) roles.write("--report", o.report);
    check_outputs(command, roles);
    check_picture_size(command, g->background_width(), g->background_height(), o.scale);
    host.install(*g);

    for (size_t i = 0; i < state.clicks.size(); ++i)
        if (const StillClick& c = state.clicks[i];
            c.x < 0 || c.y < 0 || c.x >= g->background_width() || c.y >= g->background_height())
            print_warning(command, "--click " + o.clicks[i] + ": outside the gauge, which is " +
                                       std::to_string(g->background_width()) + " x " +
                                       std::to_string(g->background_height()) + " pixels");
    Runner runner(host, *g);
    Still still = runner.run(state);
    warn_about_settings(command, state.settings, aircraft);

    // A gauge that faulted is drawn as a crossed box; what went wrong is
    // said once the picture is written. The report shows the gauge as the
    // updates left it, then what its kill and its module's deinit and
    // detach do wrong, as stderr does.
    const Canvas picture = finish_picture(still.picture, backdrop, o.scale);
    runner.finish(&still.report);
    if (!write_still(picture, o.output, still.report, o.report, &error)) fail(command, error);
    // With the picture on standard output, what is said of it goes to standard error.
    FILE* said = standard_output(o.output) ? stderr : stdout;
    std::fprintf(said, "%s: %s, %d x %d, after %s\n", o.output.c_str(), g->name().c_str(), picture.width,
                 picture.height, counted(runner.updates(), "update").c_str());
    for (const Reading& r : still.readings) std::fprintf(said, "  %s: %s\n", r.gauge.c_str(), r.text.c_str());
    for (const ClickRecord& c : still.clicks) std::fprintf(said, "  %s\n", runner.line(c).c_str());
    std::fflush(said);
    for (const std::string& w : runner.warnings()) print_warning(command, w);
    if (print_problems(command, runner.problems())) exit_with(exit_failure);
}

}  // namespace

void add_render_command(CLI::App& app) {
    auto o = std::make_shared<RenderOptions>();
    CLI::App* c = app.add_subcommand("render", "Install one gauge, update and click it, and draw it to a PNG");
    c->add_option("module", o->module, "The gauge module (.gau), or its name in the gauges folder")->required();
    c->add_option("-o,--output", o->output, "The PNG to write (- for standard output); its folder is made when missing")
        ->required();
    add_gauges_option(c, o->gauges, module_search_help);
    add_repeatable(c, "--set", o->sets,
                   "NAME=VALUE: a variable of the aircraft, by a name of gaugebench vars or a token number");
    c->add_option("--updates", o->updates, "Updates to run; the default lets any needle settle")
        ->capture_default_str()
        ->check(CLI::Range(1L, 1000000L));
    add_repeatable(c, "--click", o->clicks, "X,Y: a click in the gauge's background pixels, after the first update");
    c->add_option("--rate", o->rate, "Host updates per second")->capture_default_str()->check(within(0.001, 100000.0));
    c->add_option("--report", o->report, "Also write a JSON report of the elements, variables, events and clicks");
    c->add_option("--scale", o->scale, "Enlarge the picture K times (whole pixels)")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    c->add_option("--backdrop", o->backdrop,
                  "RRGGBB: paint the gauge over this colour instead of leaving clear pixels clear");
    add_call_timeout_option(c);
    set_help_footer(c,
                    "Prints the picture's size, what the gauge shows and what each click did; warns about "
                    "settings that the gauge does not read and clicks outside it.",
                    {"gaugebench render zemap2 --set manifold_inhg=24 -o map.png",
                     "gaugebench render zemags --set mag_left_engine_l=1 --click 20,60 -o mags.png",
                     "gaugebench render ovtrim --backdrop 202020 --scale 3 -o trim.png"});
    c->callback([o] { render(*o); });
}

}  // namespace gb
