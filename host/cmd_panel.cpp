// gaugebench panel, run and bench.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "apng.h"
#include "commands.h"
#include "panel_config.h"
#include "report.h"
#include "scenario.h"

namespace gb {
namespace {

// Prints one error line and leaves with a non-zero status.
[[noreturn]] void fail(const std::string& line, int code = 1) {
    // The text goes in as an argument, not as the format string, so a percent sign in a path
    // prints as it stands. Throwing instead of calling exit unwinds the caller, so a Host or
    // Aircraft on its stack is destroyed before the exception carries the code to the command line
    // library.
    std::fprintf(stderr, "gaugebench: %s\n", line.c_str());
    std::fflush(stderr);
    throw CLI::RuntimeError(code);
}

// --set NAME=VALUE: a variable by name or token, and a number.
std::pair<uint32_t, double> parse_set(const std::string& arg) {
    std::string error;
    const auto setting = Aircraft::parse_setting(arg, &error);
    if (!setting) fail("--set " + arg + ": " + error);
    return *setting;
}

struct PanelArgs {
    std::string panel, out, gauges = default_gauges_folder(), report;
    std::vector<std::string> sets;
    long updates = 36;
    int window = 0;
};

void panel_command(const PanelArgs& a) {
    // Every setting is parsed before the panel file is read, so a mistyped --set ends the command
    // before a module is loaded.
    std::vector<std::pair<uint32_t, double>> sets;
    for (const std::string& s : a.sets) sets.push_back(parse_set(s));
    PanelError perr;
    auto config = read_panel_config(a.panel, &perr);
    if (!config) fail(perr.text());

    // Declared before the host that is built on it: locals are destroyed in reverse order, so the
    // aircraft outlives the host.
    Aircraft aircraft;
    for (auto [token, value] : sets) aircraft.set(token, value);
    Host host(aircraft);
    auto panel = load_panel(host, *config, a.window, a.gauges, &perr);
    if (!panel) fail(perr.text());
    // The option check in add_panel_command keeps the count between 1 and 100000, so at least one
    // update runs before the picture is composed.
    for (long i = 0; i < a.updates; ++i) host.tick();
    const Canvas picture = host.compose(panel->background);

    std::string e;
    if (!write_png_atomic(picture, a.out, &e)) fail(e);
    // The report is optional and comes after the picture; if writing it fails, the command ends
    // with an error but the PNG is already in place.
    if (!a.report.empty()) {
        nlohmann::json report = host_report(host, a.updates, {});
        report["panel"] = a.panel;
        report["window"] = a.window;
        if (!write_file_atomic(a.report, report.dump(2) + "\n", &e)) fail(e);
    }
    std::printf("%s: %zu gauges on %d x %d, %ld updates -> %s\n", a.panel.c_str(), panel->gauges.size(),
                picture.width, picture.height, a.updates, a.out.c_str());
}

struct RunArgs {
    std::string scenario, out, gauges = default_gauges_folder();
    bool quiet = false;
};

void run_command(const RunArgs& a) {
    std::string e;
    auto sc = read_scenario(a.scenario, &e);
    if (!sc) fail(e);
    LARGE_INTEGER f, t0, t1;
    // The clock starts once the scenario has been read, so the wall time printed below covers
    // playing it and leaves out parsing.
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    PlayOptions options;
    options.out = a.out;
    options.gauges_folder = a.gauges;
    // With --quiet the progress callback stays unset and the summary below is all that goes to
    // stdout. Otherwise each line is flushed at once, so a reader on a pipe sees it while the
    // scenario is still playing.
    if (!a.quiet)
        options.progress = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    auto summary = play_scenario(*sc, options, &e);
    if (!summary) fail(e);
    QueryPerformanceCounter(&t1);
    // Counter ticks over ticks per second gives seconds: a difference of 25,000,000 at a frequency
    // of 10,000,000 is 2.5 s.
    const double wall = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);

    std::printf("summary: %ld updates, %.2f s of host time at %g per second, played in %.1f s\n", summary->updates,
                summary->time, sc->update_rate, wall);
    std::printf("  %d frames: %s/frames/0001.png ...; animation %s; last frame %s\n", summary->frames,
                a.out.c_str(), summary->animation.c_str(), summary->last_frame.c_str());
    std::printf("  %zu events sent (%s), %zu clicks; report %s\n", summary->events, summary->events_log.c_str(),
                summary->clicks, summary->report.c_str());
    for (const auto& [event, count] : summary->event_counts)
        std::printf("    %-8s x %d\n", hex(event).c_str(), count);
    std::printf("  at the end:\n");
    for (const std::string& line : summary->readings) std::printf("    %s\n", line.c_str());
    std::fflush(stdout);
}

// ---- bench ----

struct BenchArgs {
    std::string gauges = default_gauges_folder();
    long iterations = 2000;
    int runs = 7;
};

// Base names; bench_command appends ".gau" and looks in the one folder given by --gauges. A
// missing module ends the bench, so the list and the folder have to agree, and the option's help
// text speaks of seven.
const char* const bench_modules[] = {"zemap2", "zeffl2", "zerpm1", "zelfuel", "zerfuel", "zemags", "ovtrim"};

// A frequency of 10,000,000 ticks per second gives 10 ticks per microsecond.
double ticks_per_us() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1e6;
}

// Median over `runs` of the time per call of `body`, in microseconds, after
// a warm-up of a tenth of the calls.
double measure(const std::function<void()>& body, long calls, int runs) {
    // Computed on the first call and kept, which is sound because the counter's frequency is fixed
    // while the system runs.
    static const double scale = ticks_per_us();
    for (long i = 0; i < std::max(1L, calls / 10); ++i) body();
    std::vector<double> per_call;
    for (int r = 0; r < runs; ++r) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (long i = 0; i < calls; ++i) body();
        QueryPerformanceCounter(&t1);
        // Only the whole run is timed, so the cost of reading the counter is spread over its
        // calls. With 10 ticks per microsecond, 50,000 ticks for 2,000 calls is 5,000 us, or 2.5
        // us a call.
        per_call.push_back(double(t1.QuadPart - t0.QuadPart) / scale / double(calls));
    }
    std::sort(per_call.begin(), per_call.end());
    // For an even count this takes the upper of the two middle values: with 4 runs, index 2, the
    // third smallest. It needs at least one run, which the range check on --runs ensures.
    return per_call[per_call.size() / 2];
}

// The variable points into the gauge's own element and is not a copy, so a site may be used only
// while that gauge stays loaded.
struct CallbackSite {
    std::string label;
    ValueCallback callback;
    ModuleVariable* variable;
};

// Every value callback of a gauge with the variable beside it, in tree order.
void collect_callbacks(ElementHeader* e, const std::string& gauge, std::vector<CallbackSite>* out, int depth = 0) {
    // The depth limit bounds the recursion even if a child list leads back to an ancestor. The
    // root is depth 0, so elements down to depth 16 are visited.
    if (!e || depth > 16) return;
    // The kind says which larger structure the header belongs to, so each cast below is valid only
    // inside its own case. Kinds without a value callback add nothing, but their children are
    // still walked.
    switch (e->kind) {
        case ElementKind::Needle: {
            auto* n = reinterpret_cast<NeedleElement*>(e);
            if (n->callback) out->push_back({gauge + " needle", n->callback, &n->variable});
            break;
        }
        case ElementKind::Slider: {
            auto* s = reinterpret_cast<SliderElement*>(e);
            // The two axes are independent: a slider can yield two sites, one or none.
            if (s->x_axis.callback) out->push_back({gauge + " slider x axis", s->x_axis.callback, &s->x_axis.variable});
            if (s->y_axis.callback) out->push_back({gauge + " slider y axis", s->y_axis.callback, &s->y_axis.variable});
            break;
        }
        case ElementKind::Icon: {
            auto* i = reinterpret_cast<IconElement*>(e);
            if (i->callback) out->push_back({gauge + " icon", i->callback, &i->variable});
            break;
        }
        default: break;
    }
    // The child list is an array of pointers ended by a null, with no count beside it; the array
    // itself may be missing.
    if (e->children)
        for (ElementHeader** c = e->children; *c; ++c) collect_callbacks(*c, gauge, out, depth + 1);
}

void bench_command(const BenchArgs& a) {
    Aircraft aircraft;
    // A twin in cruise, magnetos on, the automatic trim at work: every
    // callback takes its longest path (the trim callback sends an event each
    // call) and every switch draws its on image.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, double>>{
             {"rpm", 2400}, {"manifold", 24 * 1040.0}, {"fuel_flow", 120}, {"autotrim_input", 250},
             {"mag_left_engine_l", 1}, {"mag_left_engine_r", 1}, {"mag_right_engine_l", 1}, {"mag_right_engine_r", 1}}) {
        // A name without a token is skipped silently, so its variable keeps the value the aircraft
        // started with.
        if (auto t = Aircraft::token_of(name)) aircraft.set(*t, value);
    }
    Host host(aircraft);
    std::vector<Gauge*> gauges;
    for (const char* m : bench_modules) {
        std::string path = join_path(a.gauges, std::string(m) + ".gau"), e;
        if (!file_exists(path)) fail(path + ": module not found (--gauges DIR)");
        Gauge* g = host.place(path, 0, 0, 0, 0, &e);
        if (!g) fail(path + ": " + e);
        host.install(*g);
        gauges.push_back(g);
    }
    for (int i = 0; i < 36; ++i) host.tick();  // needles settled, lamp lit

    const long n = a.iterations;
    std::printf("gaugebench bench: the %zu gauges of %s under one host\n", gauges.size(), a.gauges.c_str());
    std::printf("method: QueryPerformanceCounter; each figure is the median of %d runs of N calls, after a warm-up of "
                "N/10 calls; N = %ld for a callback, %ld for a gauge, %ld for the panel\n",
                a.runs, n * 10, n, n);

    std::printf("callbacks, called directly with their variable (cost per call):\n");
    // Each result is added to a volatile, so the compiler has to keep the load and store and
    // cannot drop a callback whose value is otherwise unused.
    volatile double sink = 0;
    for (Gauge* g : gauges) {
        std::vector<CallbackSite> sites;
        // The walk starts at the first root element; other roots, if a gauge has them, are not
        // visited.
        collect_callbacks(g->header()->root_elements[0], g->name(), &sites);
        for (const CallbackSite& s : sites) {
            // Callbacks get ten times the calls because one alone is short against the timer. With
            // the defaults that is 2,000 warm-up calls, then 7 runs of 20,000.
            const double us = measure([&] { sink = sink + s.callback(s.variable); }, n * 10, a.runs);
            // The trim callback adds an event on each call, so the list is emptied between figures
            // to keep it from growing through the whole bench.
            aircraft.events.clear();
            std::printf("  %-24s %8.3f us\n", s.label.c_str(), us);
        }
    }

    std::printf("update + draw per gauge:\n");
    for (Gauge* g : gauges) {
        // One gauge is updated and drawn directly, without host.tick(), so the other gauges add
        // nothing to its figure.
        const double us = measure([&] { host.update(*g); host.draw(*g); }, n, a.runs);
        aircraft.events.clear();
        std::printf("  %-24s %8.2f us\n", g->name().c_str(), us);
    }

    const double frame = measure([&] { host.tick(); }, n, a.runs);
    aircraft.events.clear();
    std::printf("target: a panel frame under 1000 us on one core\n");
    std::printf("panel frame (%zu gauges, update + draw): %.1f us\n", gauges.size(), frame);
    std::fflush(stdout);
}

}  // namespace

// The options are bound to fields of the shared arguments, and parsing happens after this function
// has returned. The callback holds its own copy of the shared pointer, which keeps those fields
// alive until the command runs.
void add_panel_command(CLI::App& app) {
    auto a = std::make_shared<PanelArgs>();
    CLI::App* c = app.add_subcommand("panel", "Render a whole panel from a panel configuration file");
    c->add_option("panel", a->panel, "Panel configuration file (panel.cfg)")->required();
    c->add_option("-o,--output", a->out, "PNG file to write")->required();
    c->add_option("--gauges", a->gauges, "Folder searched for modules after the panel's own folder")
        ->capture_default_str();
    c->add_option("--set", a->sets, "Set a variable before the updates: NAME=VALUE (a name or a token number)");
    // The bounds are written as long to match the type of the field they check.
    c->add_option("--updates", a->updates, "Host updates before drawing")->capture_default_str()->check(CLI::Range(1L, 100000L));
    c->add_option("--window", a->window, "Which [WindowNN] to render")->capture_default_str()->check(CLI::Range(0, 99));
    c->add_option("--report", a->report, "Write a JSON report of every gauge and element");
    c->callback([a] { panel_command(*a); });
}

void add_run_command(CLI::App& app) {
    auto a = std::make_shared<RunArgs>();
    CLI::App* c = app.add_subcommand("run", "Play a scenario into frames, an animation, an event log and a report");
    c->add_option("scenario", a->scenario, "Scenario file (JSON)")->required();
    c->add_option("-o,--output", a->out, "Output folder")->required();
    c->add_option("--gauges", a->gauges, "Folder searched for modules after the panel's own folder")
        ->capture_default_str();
    c->add_flag("-q,--quiet", a->quiet, "Print only the summary");
    c->callback([a] { run_command(*a); });
}

void add_bench_command(CLI::App& app) {
    auto a = std::make_shared<BenchArgs>();
    CLI::App* c = app.add_subcommand("bench", "Measure callbacks, gauge updates and draws, and a panel frame");
    c->add_option("--gauges", a->gauges, "Folder holding the seven modules")->capture_default_str();
    // The lower bound of 10 keeps the warm-up of a tenth at one call or more without help from the
    // minimum in measure.
    c->add_option("--iterations", a->iterations, "Calls per run (callbacks take ten times as many)")
        ->capture_default_str()
        ->check(CLI::Range(10L, 10000000L));
    c->add_option("--runs", a->runs, "Runs per figure; the median is shown")->capture_default_str()->check(CLI::Range(1, 101));
    c->callback([a] { bench_command(*a); });
}

}  // namespace gb
