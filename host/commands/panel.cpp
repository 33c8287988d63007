// gaugebench panel PANEL.cfg -o OUT.png: one window of a panel file, its
// gauges placed and updated, clicked at each --click (panel pixels) after the
// first update, drawn to a PNG, with a JSON report on request. It prints
// what each gauge shows and what each click did.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "panel.h"
#include "report.h"
#include "runner.h"
#include "text.h"

namespace gb {
namespace {

// Errors of panel, run and bench say "gaugebench: ..." without the command.
constexpr std::string_view command = "";

// The command line of panel as the options fill it in; the initial values here are the defaults,
// some of which the help shows. `clicks` and `sets` keep the words as typed, to be parsed in
// panel_command.
struct PanelArgs {
    std::string panel, out, report, file_key;
    std::vector<std::string> gauges;
    std::vector<std::string> sets, clicks;
    long updates = 36;
    int window = 0;
    int scale = 1;
    std::string backdrop;
    std::string missing = "fail";
};

std::string point(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// A gauge that reaches past the background's edges is drawn cut off, or not at all.
void warn_about_placements(const Panel& panel) {
    // Compares each placed gauge's rectangle with the background and only warns; nothing is moved
    // or dropped.
    const int w = panel.background.width, h = panel.background.height;
    for (size_t i = 0; i < panel.gauges.size(); ++i) {
        const Gauge& g = *panel.gauges[i];
        // Touching an edge is still inside. On a background 640 wide, a gauge 40 wide at x = 600
        // ends at 640 and passes; at x = 610 it ends at 650 and reaches past; at x = 640 none of
        // it shows and it lies outside.
        if (g.x >= 0 && g.y >= 0 && g.x + g.width <= w && g.y + g.height <= h) continue;
        const bool outside = g.x >= w || g.y >= h || g.x + g.width <= 0 || g.y + g.height <= 0;
        // Index i counts the gauges that were placed, which need not be its index in the window's
        // list; panel.lines translates it, so the warning names the right line of the panel file.
        const PanelGauge& placed = panel.config.window(panel.window)->gauges.at(panel.lines.at(i));
        print_warning(command, panel.config.path + ":" + std::to_string(placed.line) + ": " + g.name() + " at " +
                                   point(g.x, g.y) + ", " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                                   (outside ? ", lies outside" : ", reaches past the edge of") + " the background (" +
                                   std::to_string(w) + " x " + std::to_string(h) + ")");
    }
}

// Works in stages: parse the options, load the panel, check sizes and outputs, run, write, then
// report. What makes a picture impossible ends the command at once through fail; a lesser error is
// only remembered in `failed`, so the picture is still written and the exit status is 1.
void panel_command(const PanelArgs& a) {
    // As `command` is empty here, "panel" is passed along to make a usage error point at
    // gaugebench panel --help.
    const std::optional<Rgba> backdrop = backdrop_option(command, a.backdrop, "panel");
    StillState state{.updates = a.updates};
    for (const std::string& s : a.sets) state.settings.push_back(setting_option(command, s, "panel"));
    // Pushed in the order given, so state.clicks[i] always comes from a.clicks[i]; the warning
    // about clicks on no gauge relies on this.
    for (const std::string& c : a.clicks) {
        const auto [x, y] = click_option(command, c, "panel");
        state.clicks.push_back({.x = x, .y = y});
    }
    PanelError perr;
    auto config = read_panel_config(a.panel, &perr);
    if (!config) fail(command, perr.text());
    bool failed = print_panel_problems(command, config->problems, a.window);
    prepare_png_output(command, a.out);

    // Declared before the host, and so destroyed after it. The same aircraft is looked at again
    // after the run, to find the settings that no gauge read.
    Aircraft aircraft;
    warn_about_ranges(command, state.settings, aircraft);
    Host host(aircraft);
    auto panel = load_panel(host, *config, a.window, gauge_folders(a.gauges), &perr, a.file_key);
    if (!panel) fail(command, perr.text());
    // Problems met while loading the gauges do not stop the drawing, but they do make the command
    // fail at the end.
    for (const PanelError& p : panel->problems) print_error(command, p.text()), failed = true;
    // Must come before finish_picture, which makes the enlarged canvas: a 640 x 480 background at
    // --scale 2 is checked as 1280 x 960.
    check_picture_size(command, panel->background.width, panel->background.height, a.scale);
    // The check has to wait until the panel is loaded, since only then is it known which files
    // were read, and it has to precede write_still, or an output could replace one of them.
    // Standard output is no file and gets no role.
    FileRoles roles;
    roles.read("the panel file", a.panel);
    for (const auto& [role, path] : panel->files) roles.read(role, path);
    if (!standard_output(a.out)) roles.write("-o", a.out);
    if (!a.report.empty()) roles.write("--report", a.report);
    check_outputs(command, roles);
    warn_about_placements(*panel);
    // A click that hits nothing stays in the list; the user is only told, in the words of the
    // option as typed.
    for (size_t i = 0; i < state.clicks.size(); ++i)
        if (!panel->hit(state.clicks[i].x, state.clicks[i].y))
            print_warning(command, "--click " + a.clicks[i] + ": on no gauge of the panel");

    // The panel is moved into the runner, so `panel` must not be used below this line; later code
    // goes through runner.panel().
    Runner runner(host, std::move(*panel));
    Still still = runner.run(state);
    warn_about_settings(command, state.settings, aircraft);
    const Canvas picture = finish_picture(still.picture, backdrop, a.scale);

    // The gauges as the updates left them; then what their kill and their
    // modules' deinit and detach do wrong, in the report as on stderr.
    runner.finish(&still.report);
    // Added before write_still, which writes the report together with the picture.
    if (!a.report.empty()) {
        still.report["panel"] = a.panel;
        still.report["window"] = a.window;
    }
    std::string e;
    // Written before the problems are reported, so a panel with a faulty gauge still leaves its
    // picture behind although the exit status is 1.
    if (!write_still(picture, a.out, still.report, a.report, &e)) fail(command, e);
    const Panel& placed = runner.panel();
    // With the picture on standard output, what is said of it goes to standard error.
    FILE* said = standard_output(a.out) ? stderr : stdout;
    // Refused placements are kept by the host, not among the panel's gauges, so both are added up:
    // five placed and one refused make "6 gauges".
    std::fprintf(said, "%s: %s window %d, %s on %d x %d, after %s\n", a.out.c_str(), a.panel.c_str(), a.window,
                 counted(long(placed.gauges.size() + host.refused().size()), "gauge").c_str(), placed.background.width,
                 placed.background.height, counted(runner.updates(), "update").c_str());
    for (const Reading& r : still.readings)
        std::fprintf(said, "  %s at %s: %s\n", r.gauge.c_str(), point(r.x, r.y).c_str(), r.text.c_str());
    // `missing` is tested before `wrong_gauge`, and a placement with neither mark is one drawn
    // crossed out. A placeholder goes by its label, the others by their name.
    for (const RefusedPlacement& r : host.refused())
        std::fprintf(said, "  %s at %s: %s\n", (r.placeholder() ? r.label : r.name).c_str(), point(r.x, r.y).c_str(),
                     r.missing       ? "not found, drawn as a placeholder"
                     : r.wrong_gauge ? "no such gauge in the module, drawn as a placeholder"
                                     : "refused, drawn crossed out");
    for (const ClickRecord& c : still.clicks) std::fprintf(said, "  %s\n", runner.line(c).c_str());
    // Brings the listing out ahead of the warnings and errors that follow on stderr.
    std::fflush(said);
    // With --missing ok, absent modules are told as warnings, and runner.problems is asked with
    // false so that they do not fail the command as well.
    const bool missing_ok = a.missing == "ok";
    if (missing_ok) warn_about_missing(command, host.refused());
    for (const std::string& w : runner.warnings()) print_warning(command, w);
    // print_problems stands first because || stops at the first true: with `failed` in front, an
    // earlier error would keep these lines from being printed.
    if (print_problems(command, runner.problems(!missing_ok)) || failed) exit_with(exit_failure);
}

}  // namespace

// The options hold references into *a and fill it during parsing, after this function has
// returned; the callback's copy of the shared pointer keeps it alive until then.
void add_panel_command(CLI::App& app) {
    auto a = std::make_shared<PanelArgs>();
    CLI::App* c = app.add_subcommand("panel", "Render one window of a panel configuration file with its gauges");
    c->add_option("panel", a->panel, "Panel configuration file (panel.cfg)")->required();
    c->add_option("-o,--output", a->out, "The PNG to write (- for standard output); its folder is made when missing")
        ->required();
    // Numbers outside 0 to panel_max_window are refused while parsing; whether the file has such a
    // window shows only when the panel is loaded.
    c->add_option("--window", a->window, "Which [WindowNN] to render")
        ->capture_default_str()
        ->check(CLI::Range(0, panel_max_window));
    add_gauges_option(c, a->gauges, gauges_folder_help);
    add_repeatable(c, "--set", a->sets,
                   "NAME=VALUE: a variable of the aircraft, by a name of gaugebench vars or a token number");
    // At least one update is required, as clicks come after the first.
    c->add_option("--updates", a->updates, "Host updates before drawing")
        ->capture_default_str()
        ->check(CLI::Range(1L, 100000L));
    add_repeatable(c, "--click", a->clicks, "X,Y: a click in panel pixels, after the first update, on the gauge there");
    c->add_option(
        "--file-key", a->file_key,
        "Which background of the window to draw: file, file_1024 or just 1024 (default: the largest present)");
    c->add_option("--report", a->report, "Also write a JSON report of every gauge, element, variable, event and click");
    c->add_option("--scale", a->scale, "Enlarge the picture K times (whole pixels)")
        ->capture_default_str()
        ->check(CLI::Range(1, 32));
    c->add_option("--backdrop", a->backdrop,
                  "RRGGBB: paint the panel over this colour instead of leaving clear pixels clear");
    add_missing_option(c, a->missing);
    set_help_footer(c,
                    "Prints what each gauge shows and what each click did; warns about gauges placed off the "
                    "background, clicks on no gauge and settings that no gauge reads. Whatever can be drawn is: "
                    "a gauge whose module is not there is a placeholder of its size, and a line of the panel "
                    "file that cannot be read is an error that stops nothing else.",
                    {"gaugebench panel panels/twin/panel.cfg -o panel.png",
                     "gaugebench panel panels/twin/panel.cfg --set rpm=2450 --click 400,300 -o p.png",
                     "gaugebench panel my/panel.cfg --window 1 --scale 2 -o w1.png --report w1.json"});
    add_call_timeout_option(c);
    c->callback([a] { panel_command(*a); });
}

}  // namespace gb
