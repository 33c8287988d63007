// gaugebench bench: the seven gauges under one host, timed: each value
// callback called directly, each gauge's update and draw, and a whole panel
// frame.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "gauge_modules.h"  // generated from the build's list of modules
#include "panel.h"
#include "runtime.h"
#include "text.h"

namespace gb {
namespace {

constexpr std::string_view command = "";  // errors say "gaugebench: ..."

struct BenchArgs {
    std::string gauges = default_gauges_folder();
    long iterations = 2000;
    int runs = 7;
};

double ticks_per_us() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1e6;
}

// Median over `runs` of the time per call of `body`, in microseconds, after
// a warm-up of a tenth of the calls.
double measure(const std::function<void()>& body, long calls, int runs) {
    static const double scale = ticks_per_us();
    for (long i = 0; i < std::max(1L, calls / 10); ++i) body();
    std::vector<double> per_call;
    for (int r = 0; r < runs; ++r) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (long i = 0; i < calls; ++i) body();
        QueryPerformanceCounter(&t1);
        per_call.push_back(double(t1.QuadPart - t0.QuadPart) / scale / double(calls));
    }
    std::sort(per_call.begin(), per_call.end());
    return per_call[per_call.size() / 2];
}

struct CallbackSite {
    std::string label;
    ValueCallback callback;
    ModuleVariable* variable;
};

// Every value callback of a gauge with the variable beside it, in tree order.
void collect_callbacks(ElementHeader* e, const std::string& gauge, std::vector<CallbackSite>* out, int depth = 0) {
    if (!e || depth > 16) return;
    switch (e->kind) {
        case ElementKind::Needle: {
            auto* n = reinterpret_cast<NeedleElement*>(e);
            if (n->callback) out->push_back({gauge + " needle", n->callback, &n->variable});
            break;
        }
        case ElementKind::Slider: {
            auto* s = reinterpret_cast<SliderElement*>(e);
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
        if (auto t = Aircraft::token_of(name)) aircraft.set(*t, value);
    }
    Host host(aircraft);
    std::vector<Gauge*> gauges;
    for (const char* m : gauge_modules) {
        std::string path = join_path(a.gauges, std::string(m) + ".gau"), e;
        if (!file_exists(path)) fail(command, path + ": module not found (--gauges DIR)");
        Gauge* g = host.place(path, 0, 0, 0, 0, &e);
        if (!g) fail(command, path + ": " + e);
        host.install(*g);
        gauges.push_back(g);
    }
    for (int i = 0; i < 36; ++i) host.tick();  // needles settled, lamp lit

    const long n = a.iterations;
    std::printf("gaugebench bench: the %zu gauges of %s under one host\n", gauges.size(), a.gauges.c_str());
    std::printf("method: QueryPerformanceCounter; each figure is the median of %s of N calls, after a warm-up of "
                "N/10 calls; N = %ld for a callback, %ld for a gauge, %ld for the panel\n",
                counted(a.runs, "run").c_str(), n * 10, n, n);

    std::printf("callbacks, called directly with their variable (cost per call):\n");
    volatile double sink = 0;
    for (Gauge* g : gauges) {
        std::vector<CallbackSite> sites;
        collect_callbacks(g->header()->root_elements[0], g->name(), &sites);
        for (const CallbackSite& s : sites) {
            const double us = measure([&] { sink = sink + s.callback(s.variable); }, n * 10, a.runs);
            aircraft.events.clear();
            std::printf("  %-24s %8.3f us\n", s.label.c_str(), us);
        }
    }

    std::printf("update + draw per gauge:\n");
    for (Gauge* g : gauges) {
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

void add_bench_command(CLI::App& app) {
    auto a = std::make_shared<BenchArgs>();
    CLI::App* c = app.add_subcommand("bench", "Measure callbacks, gauge updates and draws, and a panel frame");
    c->add_option("--gauges", a->gauges, "Folder holding the seven modules (default: the Gauges folder beside the program, "
                                        "or $GAUGEBENCH_GAUGES)");
    c->add_option("--iterations", a->iterations, "Calls per run (callbacks take ten times as many)")
        ->capture_default_str()
        ->check(CLI::Range(10L, 10000000L));
    c->add_option("--runs", a->runs, "Runs per figure; the median is shown")->capture_default_str()->check(CLI::Range(1, 101));
    set_help_footer(c, "Prints the method, then each figure in microseconds, and the target for a panel frame.",
                    {"gaugebench bench", "gaugebench bench --iterations 200 --runs 3"});
    c->callback([a] { bench_command(*a); });
}

}  // namespace gb
