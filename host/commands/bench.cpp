// gaugebench bench [MODULE|PANEL ...]: times what it is given (by default the
// seven gauges) on one host: module load and install, memory per placement,
// the panel frame with every needle moving and settled, where a moving
// frame's time goes, the composed panel picture a run takes, and the frame
// for ten, a hundred and a thousand times as many placements. Progress goes
// to stderr; the figures to stdout, the last two lines the settled and the
// moving frame.
#include <windows.h>
#include <psapi.h>
#include <x86intrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "drivers.h"
#include "files.h"
#include "gauge_modules.h"
#include "host.h"
#include "panel.h"
#include "report.h"
#include "text.h"
#include "turn.h"

namespace gb {
namespace {

constexpr std::string_view command = "";  // errors say "gaugebench: ..."

struct BenchArgs {
    std::vector<std::string> inputs;
    std::vector<std::string> gauges;  // --gauges, in order
    long iterations = 2000;
    int runs = 7;
    std::string path;  // the turned-image routine; empty: the host's choice
    bool as_json = false;
};

// ---- timing ----

double ticks_per_us() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(f.QuadPart) / 1e6;
}

// The value counts from an arbitrary start, so only the difference of two readings means anything.
// The scale is worked out on the first call and then reused.
double now_us() {
    static const double scale = ticks_per_us();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / scale;
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were taken. No
// samples give 0, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Median over `runs` of the time per call of `body(i)`, in microseconds,
// after a warm-up of a tenth of the calls. `i` counts calls from the first
// warm-up call on, so a body can follow a course that goes on across runs.
double measure(const std::function<void(long)>& body, long calls, int runs) {
    // With 200 calls a run, the warm-up passes 0 to 19, the first run 20 to 219 and the second 220
    // to 419. A needle driven by this index therefore carries on where it was and does not jump at
    // the start of a run.
    long i = 0;
    for (long w = 0; w < std::max(1L, calls / 10); ++w) body(i++);
    std::vector<double> per_call;
    for (int r = 0; r < runs; ++r) {
        const double t0 = now_us();
        for (long k = 0; k < calls; ++k) body(i++);
        per_call.push_back((now_us() - t0) / double(calls));
    }
    return median(per_call);
}

// The process's committed private memory (PagefileUsage: the same figure as
// PrivateUsage on Windows, and the one Wine fills in).
size_t private_bytes() {
    PROCESS_MEMORY_COUNTERS m{};
    // The structure has to state its own size before the call. If the call fails the result is 0,
    // so a difference taken from it is then meaningless.
    m.cb = sizeof m;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m)) return 0;
    return m.PagefileUsage;
}

// Progress stays off stdout so that the figures, and above all the JSON document, can be piped on
// their own.
void progress(const std::string& line) {
    std::fprintf(stderr, "bench: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string us_text(double us) {
    char s[32];
    // The test is made on the unrounded value, so 9.996 still takes two decimals and prints as
    // "10.00 us", while 10.0 prints as "10.0 us".
    std::snprintf(s, sizeof s, us < 10 ? "%.2f us" : "%.1f us", us);
    return s;
}

// ---- what is timed ----

// One placement: a module file at a place on the panel.
struct Placement {
    std::string module;  // path
    int x = 0, y = 0, width = 0, height = 0;
    std::string given;  // as the command line or the panel named it
};

// What one run of the bench times: placements on a panel background.
struct Subject {
    std::string title;  // says what it is, in the first line
    std::string panel;  // the panel file, as given; empty for modules on a generated panel
    std::vector<Placement> placements;
    std::optional<Canvas> background;  // a panel's own; else made to fit the gauges
};

// The figures of one subject.
struct Figures {
    struct PerModule {
        std::string name, given;
        double load_us = 0, install_us = 0;
        // The host's own count: per placement alone on its module, per
        // placement among many that show the same, and for the module.
        size_t kept_bytes = 0, alike_bytes = 0, shared_bytes = 0;
        double process_bytes = 0;  // process commit charge per placement, among many that show the same
    };
    std::vector<PerModule> modules;
    struct PerGauge {
        std::string name;
        double moving_us = 0, settled_us = 0;
    };
    std::vector<PerGauge> gauges;
    // These two are whole host ticks with all the subject's gauges, whereas the pair in PerGauge
    // is one gauge on its own. The composed time covers compose alone, without the tick before it.
    double moving_us = 0, settled_us = 0, composed_us = 0;
    // per moving frame, from the host's counts
    double restored = 0, needle_pixels = 0, panel_pixels = 0;
    // Where a moving frame's time goes, in microseconds a frame: the whole
    // frame, and the steps of the gauges' drawing; and what it redrew.
    // The modules' routines as the module side timed them (through the guard,
    // with the services they call); the rest is the boundary's round trip
    // and the host's walk of the answers.
    struct Steps {
        double frame_us = 0, put_back_us = 0, geometry_us = 0, needles_us = 0, images_us = 0, modules_us = 0;
        double redrawn = 0, draws = 0, shared = 0;
        // A remainder, not a measurement: whatever the other timers do not cover ends up here,
        // along with their errors. It is meaningful only if the four drawing steps and the module
        // time do not overlap.
        double rest_us() const { return frame_us - put_back_us - geometry_us - needles_us - images_us - modules_us; }
    } steps;
    std::string path;
    int panel_width = 0, panel_height = 0;
    struct Scale {
        size_t placements = 0;
        double frame_us = 0;
    };
    std::vector<Scale> scaling;
    // A starting value; bench_command replaces it with the rate a new Host reports before anything
    // is timed.
    double rate_hz = 18;
    // The panel frame with the module code in each place it can run.
    struct Where {
        // Points at a string literal from the table in time_boundary, so it stays valid after that
        // function has returned.
        const char* name;
        double settled_us = 0, moving_us = 0;
    };
    std::vector<Where> boundary;
    double process_start_us = 0;  // a host's module process, started and answering
};

// Places every placement on `host` and installs it; null and the reason on failure.
std::vector<Gauge*> place_all(Host& host, const std::vector<Placement>& placements) {
    // The result has one gauge per placement, in the same order. Each is installed right after it
    // is placed, so the host can be ticked as soon as this returns.
    std::vector<Gauge*> out;
    for (const Placement& p : placements) {
        std::string e;
        Gauge* g = host.place(p.module, place_at(p.x, p.y, p.width, p.height), &e);
        if (!g) fail(command, p.module + ": " + load_failure(p.module, e));
        host.install(*g);
        out.push_back(g);
    }
    return out;
}

// Keeps the order of first appearance, so the module lines in the output follow the order in which
// the subject names them.
std::vector<std::string> distinct_modules(const Subject& s) {
    std::vector<std::string> out;
    for (const Placement& p : s.placements)
        if (std::find(out.begin(), out.end(), p.module) == out.end()) out.push_back(p.module);
    return out;
}

std::string module_name(const std::string& path) {
    std::string n = file_name(path);
    // Only a lower-case ending is cut: "zerpm1.gau" becomes "zerpm1", while "ZERPM1.GAU" stays
    // whole. The length test keeps the subtraction from wrapping on short names and leaves a bare
    // ".gau" as it is.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gau") == 0) n.resize(n.size() - 4);
    return n;
}

// Load and install, each on a fresh host whose module process has started,
// the start of that process, and the memory a placement takes.
void time_modules(const Subject& s, const BenchArgs& a, Figures* f) {
    // The text in print_figures speaks of "51 showing the same" and "those 50 more"; change this
    // number and that wording has to follow.
    constexpr int memory_placements = 50;
    std::vector<double> starts;
    Aircraft memory_aircraft;
    // One host serves the memory figures of all modules and keeps the placements made for earlier
    // ones. That is why the counts below come from the newest gauge and from a difference in
    // commit charge, not from totals.
    Host memory_host(memory_aircraft);
    for (const std::string& path : distinct_modules(s)) {
        Figures::PerModule m{.name = module_name(path)};
        for (const Placement& p : s.placements)
            if (p.module == path && m.given.empty()) m.given = p.given;
        std::vector<double> load, install;
        for (int r = 0; r < a.runs; ++r) {
            Aircraft aircraft;
            Host host(aircraft);
            std::string e;
            const double started = now_us();
            // Starting the module process is done and timed apart; otherwise its cost would fall
            // into the load time of the first module placed. The samples are pooled over modules
            // and runs: 7 modules at 7 runs give one median over 49 starts.
            if (!host.prepare(&e)) fail(command, e);
            const double t0 = now_us();
            starts.push_back(t0 - started);
            Gauge* g = host.place(path, {}, &e);
            const double t1 = now_us();
            if (!g) fail(command, path + ": " + load_failure(path, e));
            host.install(*g);
            const double t2 = now_us();
            load.push_back(t1 - t0);
            install.push_back(t2 - t1);
        }
        m.load_us = median(load);
        m.install_us = median(install);
        // The first placement goes in alone and is ticked once so that it has been drawn before
        // its memory is read.
        place_all(memory_host, {{path}});
        memory_host.tick();
        m.kept_bytes = memory_host.gauges().back()->memory().placement;
        // Read after the first placement, so what the module itself needs is already charged and
        // the difference covers the 50 further placements.
        const size_t before = private_bytes();
        place_all(memory_host, std::vector<Placement>(memory_placements, {path}));
        memory_host.tick();
        // Both readings become double before the subtraction because the commit charge can also
        // fall, and an unsigned difference would wrap. A growth of 1,024,000 bytes over 50
        // placements gives 20,480 each.
        m.process_bytes = (double(private_bytes()) - double(before)) / memory_placements;
        const Gauge::Memory kept = memory_host.gauges().back()->memory();
        m.alike_bytes = kept.placement;
        m.shared_bytes = kept.module;
        f->modules.push_back(m);
    }
    f->process_start_us = median(starts);
}

// The panel frame, settled and moving, with the module code on the host's
// thread, in one module process and in a process for each module: the same
// placements on three hosts, timed in interleaved runs (the machine's speed
// drifts), each figure the median of its runs.
void time_boundary(const Subject& s, const BenchArgs& a, const Drivers& drivers, Figures* f) {
    // The order matters to print_figures, which takes the first row as the baseline and prints the
    // others as differences from it.
    const struct {
        const char* name;
        Isolation isolation;
    } places[] = {{"in the host's process", Isolation::in_host},
                  {"in one module process", Isolation::one_process},
                  {"in a module process each", Isolation::process_per_module}};
    // Each run lives on the heap, so the aircraft its host was built on keeps its address while
    // the vector grows. The aircraft is declared before the host and is therefore destroyed after
    // it.
    struct Run {
        Aircraft aircraft;
        std::unique_ptr<Host> host;
        std::vector<double> settled, moving;
        // Counts moving frames across all runs of this host. The measure call below starts its own
        // index at 0 each time, which would send the needles back to the start of their course.
        long i = 0;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const auto& p : places) {
        auto r = std::make_unique<Run>();
        r->host = std::make_unique<Host>(r->aircraft, p.isolation);
        r->host->update_rate_hz = f->rate_hz;
        place_all(*r->host, s.placements);
        runs.push_back(std::move(r));
    }
    const long n = a.iterations;
    // The runs are the outer loop, so the three hosts take turns and a slow spell of the machine
    // falls on all of them instead of on one place.
    for (int k = 0; k < a.runs; ++k)
        for (auto& r : runs) {
            // The moving part of the previous round leaves the needles away from their resting
            // values, so the variables are put back and 60 ticks let the needles arrive before the
            // settled timing.
            drivers.rest(r->aircraft);
            for (int w = 0; w < 60; ++w) r->host->tick();
            // Asked for a single run, measure returns that run's time per frame after its own
            // warm-up: 200 frames, then 2,000, with the default iterations. The median over the
            // runs is taken at the end.
            r->settled.push_back(measure([&](long) { r->host->tick(); }, n, 1));
            r->moving.push_back(measure(
                [&](long) {
                    drivers.apply(r->aircraft, r->i++);
                    r->host->tick();
                },
                n, 1));
            r->aircraft.events.clear();
        }
    for (size_t i = 0; i < runs.size(); ++i)
        f->boundary.push_back({places[i].name, median(runs[i]->settled), median(runs[i]->moving)});
}

// Fills the figures phase by phase. Most phases share one host and one aircraft, so each sets the
// state it needs first: settled timings put the variables to rest and let the needles arrive, and
// moving ones apply the drivers before every frame. Module, boundary and scaling figures use hosts
// of their own.
void bench_subject(const Subject& s, const BenchArgs& a, Figures* f) {
    const long n = a.iterations;
    const double rate = f->rate_hz;
    progress("trying the variables each gauge reads, to move its needles");
    const std::vector<std::string> modules = distinct_modules(s);
    // Found once and used by all phases below, so every moving figure for this subject follows the
    // same course.
    const Drivers drivers = find_drivers(modules, rate);
    for (const std::string& note : drivers.notes) progress(note);

    progress("timing module load and install (" + counted(long(modules.size()), "module") + ", " +
             counted(a.runs, "run") + " each)");
    time_modules(s, a, f);

    Aircraft aircraft;
    Host host(aircraft);
    std::vector<Gauge*> gauges = place_all(host, s.placements);
    Canvas background;
    if (s.background) {
        background = *s.background;
    } else {
        // The generated panel reaches to the farthest right and bottom edges: gauges 100 wide at x
        // 0 and 90 wide at x 108 give a width of 198. Starting from 1 keeps the canvas from having
        // an empty side.
        int w = 1, h = 1;
        for (const Gauge* g : gauges) w = std::max(w, g->x + g->width), h = std::max(h, g->y + g->height);
        background = Canvas(w, h, Rgba{96, 96, 96, 255});
    }
    f->panel_width = background.width;
    f->panel_height = background.height;
    drivers.rest(aircraft);
    for (int i = 0; i < 60; ++i) host.tick();

    progress("timing each gauge, needles moving and settled");
    for (Gauge* g : gauges) {
        Figures::PerGauge pg{.name = g->name()};
        pg.moving_us = measure(
            [&](long i) {
                // The drivers set variables for the whole aircraft, but only this gauge is updated
                // and drawn, so the others add nothing but the cost of setting their variables.
                drivers.apply(aircraft, i);
                host.update(*g);
                host.draw(*g);
            },
            n, a.runs);
        drivers.rest(aircraft);
        // Only this gauge is brought to rest here; the others catch up with the variables when
        // they are next updated.
        for (int i = 0; i < 60; ++i) host.update(*g), host.draw(*g);
        pg.settled_us = measure(
            [&](long) {
                host.update(*g);
                host.draw(*g);
            },
            n, a.runs);
        f->gauges.push_back(pg);
    }
    // Events sent while timing are discarded between phases, because nothing here reads them and
    // the list would otherwise grow through the whole bench.
    aircraft.events.clear();

    progress("timing the panel frame, needles moving");
    f->moving_us = measure(
        [&](long i) {
            drivers.apply(aircraft, i);
            host.tick();
        },
        n, a.runs);
    aircraft.events.clear();

    progress("timing the composed panel picture after each moving frame");
    {
        std::vector<double> per_frame;
        // Composing is timed on a twentieth of the frames: 2,000 iterations give 100 a run, and
        // anything under 400 is raised to 20.
        const long frames = std::max(20L, n / 20);
        long i = 0;
        // A copy, because the host goes on counting; the later reading can be a reference, as it
        // is used before anything else ticks.
        const DrawCounts before = host.counts();
        for (int r = 0; r < a.runs; ++r) {
            double total = 0;
            for (long k = 0; k < frames; ++k) {
                drivers.apply(aircraft, i++);
                host.tick();
                // The tick is left outside the clock. It has to run before each compose so that
                // there are changed needles to compose again.
                const double t0 = now_us();
                host.compose(background);
                total += now_us() - t0;
            }
            per_frame.push_back(total / double(frames));
        }
        f->composed_us = median(per_frame);
        const DrawCounts& after = host.counts();
        // The counters ran over all runs, so they are divided by every frame: 100 frames in 7 runs
        // make 700.
        const double all = double(frames) * a.runs;
        f->restored = double(after.restored - before.restored) / all;
        f->needle_pixels = double(after.needle_pixels - before.needle_pixels) / all;
        f->panel_pixels = double(after.panel_pixels - before.panel_pixels) / all;
    }
    aircraft.events.clear();

    progress("timing the steps of the moving frame");
    {
        const long frames = std::max(20L, n);
        const DrawCounts before = host.counts();
        // The step timers are on for this loop only and go off right after it, so the other frame
        // figures do not include the cost of taking them.
        host.time_drawing = host.time_gauges = true;
        double modules_s = 0;
        const unsigned long long c0 = __rdtsc();
        const double t0 = now_us();
        for (long k = 0; k < frames; ++k) {
            drivers.apply(aircraft, k);
            host.tick();
            // Read after each tick and summed over the gauges, since the figure belongs to the
            // tick just made.
            for (const Gauge* g : gauges) modules_s += g->tick_seconds();
        }
        const double us = now_us() - t0;
        // The drawing steps are counted in time-stamp counter ticks, so the same loop is timed
        // with both clocks to find the rate: 3,000,000 ticks in 1,000 us is 3,000 per microsecond.
        // This relies on the counter running at a steady rate during the loop.
        const double counter_per_us = double(__rdtsc() - c0) / us;
        host.time_drawing = host.time_gauges = false;
        const DrawCounts& after = host.counts();
        // Taking a pointer to member lets one helper serve both kinds of field: times are divided
        // by the counter rate, plain counts by 1.
        const auto per_frame = [&](long long DrawCounts::*c, double unit) {
            return double(after.*c - before.*c) / unit / double(frames);
        };
        // The frame time spans the whole loop body, so setting the variables and summing the
        // module times are in it too and end up in the remainder that rest_us gives.
        f->steps = {.frame_us = us / double(frames),
                    .put_back_us = per_frame(&DrawCounts::put_back_ticks, counter_per_us),
                    .geometry_us = per_frame(&DrawCounts::geometry_ticks, counter_per_us),
                    .needles_us = per_frame(&DrawCounts::needle_ticks, counter_per_us),
                    .images_us = per_frame(&DrawCounts::image_ticks, counter_per_us),
                    .modules_us = modules_s * 1e6 / double(frames),
                    .redrawn = per_frame(&DrawCounts::redrawn, 1),
                    .draws = per_frame(&DrawCounts::gauge_draws, 1),
                    .shared = per_frame(&DrawCounts::shared, 1)};
    }
    aircraft.events.clear();

    progress("timing the panel frame, settled");
    drivers.rest(aircraft);
    for (int i = 0; i < 60; ++i) host.tick();
    f->settled_us = measure([&](long) { host.tick(); }, n, a.runs);
    aircraft.events.clear();

    progress("timing the panel frame with the module code in the host, in one process and in one each");
    time_boundary(s, a, drivers, f);

    // The largest factor has to stay last: print_figures and figures_json take the final entry as
    // the one to hold against the target. Seven gauges grow to 7,000 placements.
    for (int factor : {1, 10, 100, 1000}) {
        const size_t count = s.placements.size() * size_t(factor);
        progress("timing " + std::to_string(count) + " placements, needles moving");
        std::vector<Placement> many;
        // The copies lie on top of one another at the same places. That does not matter here,
        // because these hosts are ticked but not composed.
        for (int k = 0; k < factor; ++k) many.insert(many.end(), s.placements.begin(), s.placements.end());
        Aircraft scaled_aircraft;
        Host scaled(scaled_aircraft);
        place_all(scaled, many);
        drivers.rest(scaled_aircraft);
        for (int i = 0; i < 40; ++i) scaled.tick();
        // Frames shrink as placements grow, to keep the total work in hand: 2,000 iterations give
        // 2,000, 200 and 20 frames, and the 2 left for a factor of 1,000 are raised to 20.
        const long frames = std::max(20L, n / factor);
        const double us = measure(
            [&](long i) {
                drivers.apply(scaled_aircraft, i);
                scaled.tick();
            },
            frames, a.runs);
        f->scaling.push_back({count, us});
    }
}

void print_figures(const Subject& s, const BenchArgs& a, const Figures& f) {
    const double rate = f.rate_hz;
    const size_t n = s.placements.size();
    std::printf("gaugebench bench: %s\n", s.title.c_str());
    std::printf(
        "method: one thread, QueryPerformanceCounter; each figure is the median of %s of N frames after a "
        "warm-up of N/10; N = %ld for a frame (a tenth for 10 times the placements, a hundredth for 100, a "
        "thousandth for 1000, at "
        "least 20); a frame is one host tick at %g Hz: every placed gauge updated, then drawn into its own "
        "picture\n",
        counted(a.runs, "run").c_str(), a.iterations, rate);
    std::printf(
        "  needles moving: each needle is driven end to end of its dial by the variable that turns it "
        "farthest (found by trying values on every variable its gauge reads), so it turns the most one "
        "update allows and back at the ends; sliders bound to a variable move one pixel a frame\n");
    std::printf("  settled: the same gauges with nothing changed since the frame before\n");
    std::printf(
        "load and install per module (median of %s, each on a fresh host whose module process has started; "
        "starting it took %s); memory per placement as the host counts what it keeps, alone on its module and "
        "among 51 showing the same, which share one picture (and the process's commit charge over those 50 more, "
        "which moves in the heap's steps), and the module's prepared bitmaps, shared by its placements:\n",
        counted(a.runs, "run").c_str(), us_text(f.process_start_us).c_str());
    for (const auto& m : f.modules)
        std::printf(
            "  %-10s load %9s  install %9s  memory %7.1f KiB alone, %6.1f KiB alike (process %6.1f KiB), "
            "shared %7.1f KiB\n",
            m.name.c_str(), us_text(m.load_us).c_str(), us_text(m.install_us).c_str(), m.kept_bytes / 1024.0,
            m.alike_bytes / 1024.0, m.process_bytes / 1024.0, m.shared_bytes / 1024.0);
    std::printf("update + draw per gauge, a request each: needles moving      settled\n");
    for (const auto& g : f.gauges)
        std::printf("  %-24s %16s %12s\n", g.name.c_str(), us_text(g.moving_us).c_str(), us_text(g.settled_us).c_str());
    std::printf("composed panel picture for run (%d x %d, after each moving frame): %s\n", f.panel_width,
                f.panel_height, us_text(f.composed_us).c_str());
    std::printf(
        "per moving frame: %.0f gauge pixels put back, %.0f needle pixels sampled (routine: %s), %.0f panel "
        "pixels composed again\n",
        f.restored, f.needle_pixels, f.path.c_str(), f.panel_pixels);
    const Figures::Steps& st = f.steps;
    // The frame count is worked out again here with the same expression bench_subject uses for its
    // step timing; the two have to change together.
    std::printf(
        "where a moving frame's time goes (a run of %ld frames with each step of the drawing timed by the "
        "time-stamp counter, and the modules' routines by their side, %s a frame): put back %s, footprints %s, "
        "needles %s, images %s; the modules' routines through the guard, with the services they call, %s; the "
        "rest, %s: the boundary's round trip and the host's walk of what came back; %.1f elements redrawn in "
        "%.1f gauge draws, %.1f of them taking a picture another placement shows\n",
        std::max(20L, a.iterations), us_text(st.frame_us).c_str(), us_text(st.put_back_us).c_str(),
        us_text(st.geometry_us).c_str(), us_text(st.needles_us).c_str(), us_text(st.images_us).c_str(),
        us_text(st.modules_us).c_str(), us_text(st.rest_us()).c_str(), st.redrawn, st.draws, st.shared);
    std::printf("scaling, needles moving (the placements repeated):\n");
    for (const auto& sc : f.scaling)
        std::printf("  %5zu placements: %10s per frame, %8s per gauge\n", sc.placements, us_text(sc.frame_us).c_str(),
                    us_text(sc.frame_us / double(sc.placements)).c_str());
    // The time budget for one frame is one tick of the host: at 18 Hz, 1,000,000 / 18 is about
    // 55,556 us. The list of scaled figures must not be empty, since its last entry is read next.
    const double tick_us = 1e6 / rate;
    const auto& most = f.scaling.back();
    std::printf(
        "target: %zu placements updated and drawn, needles moving, within one %g Hz tick (%.0f us) on one "
        "core: %s (%.0f us, %.1f%% of the tick)\n",
        most.placements, rate, tick_us, most.frame_us <= tick_us ? "met" : "missed", most.frame_us,
        100.0 * most.frame_us / tick_us);
    const std::string count = std::to_string(n) + (n == 1 ? " gauge" : " gauges");
    if (f.boundary.size() == 3) {
        std::printf("module code, where it runs (panel frame, update + draw; %s of each, interleaved):\n",
                    counted(a.runs, "run").c_str());
        // The first row, the module code in the host's own process, is the baseline. The loop
        // compares addresses to recognise it and prints a difference for the other two alone.
        const Figures::Where& here = f.boundary[0];
        for (const Figures::Where& w : f.boundary) {
            std::printf("  %-26s settled %9s   moving %9s", w.name, us_text(w.settled_us).c_str(),
                        us_text(w.moving_us).c_str());
            if (&w != &here)
                std::printf("   the boundary: %+.2f us settled, %+.2f us moving, a tick",
                            w.settled_us - here.settled_us, w.moving_us - here.moving_us);
            std::printf("\n");
        }
    }
    // The settled and then the moving frame have to remain the last two lines in this order, as
    // the command's help promises; new output belongs above them.
    std::printf("panel frame, settled (%s, update + draw): %.2f us\n", count.c_str(), f.settled_us);
    std::printf("panel frame, needles moving (%s, update + draw): %.1f us\n", count.c_str(), f.moving_us);
    std::fflush(stdout);
}

// The same figures as one JSON document (report.h), microseconds and bytes
// as plain numbers.
nlohmann::ordered_json figures_json(const Subject& s, const BenchArgs& a, const Figures& f) {
    using J = nlohmann::ordered_json;
    // Cuts the digits that carry no meaning: 12.34567 becomes 12,345.67, rounds to 12,346 and
    // comes out as 12.346.
    const auto us = [](double v) { return std::round(v * 1000.0) / 1000.0; };  // to the nanosecond
    // The ordered type keeps keys in the order they are set here, so the document reads in the
    // same sequence on each run.
    J doc = json_document();
    doc["subject"] = s.title;
    // Present only for a subject that came from a panel file, so a reader has to allow for its
    // absence.
    if (!s.panel.empty()) doc["panel"] = s.panel;
    doc["method"] = {{"timer", "QueryPerformanceCounter"},
                     {"threads", 1},
                     {"runs", a.runs},
                     {"frames_per_run", a.iterations},
                     {"figure", "median of the runs, after a warm-up of a tenth"},
                     {"update_rate", f.rate_hz},
                     {"needle_routine", f.path},
                     {"needles_moving",
                      "each needle driven end to end of its dial by the variable that turns it farthest, "
                      "turning the most one update allows; sliders one pixel a frame"},
                     {"settled", "nothing changed since the frame before"}};
    J modules = J::array(), gauges = J::array(), scaling = J::array();
    for (const auto& m : f.modules)
        modules.push_back({{"name", m.name},
                           {"module", m.given},
                           {"load_us", us(m.load_us)},
                           {"install_us", us(m.install_us)},
                           {"memory_bytes", m.kept_bytes},
                           {"memory_bytes_alike", m.alike_bytes},
                           {"process_bytes", std::lround(m.process_bytes)},
                           {"shared_bytes", m.shared_bytes}});
    for (const auto& g : f.gauges)
        gauges.push_back({{"name", g.name}, {"moving_us", us(g.moving_us)}, {"settled_us", us(g.settled_us)}});
    for (const auto& sc : f.scaling)
        scaling.push_back({{"placements", sc.placements},
                           {"frame_us", us(sc.frame_us)},
                           {"per_gauge_us", us(sc.frame_us / double(sc.placements))}});
    doc["modules"] = modules;
    doc["gauges"] = gauges;
    doc["frame"] = {{"gauges", s.placements.size()}, {"moving_us", us(f.moving_us)}, {"settled_us", us(f.settled_us)}};
    doc["composed"] = {{"width", f.panel_width}, {"height", f.panel_height}, {"us", us(f.composed_us)}};
    // These averages are rounded to whole pixels, as the text output does, while the element and
    // draw counts further down keep their fractions.
    doc["per_moving_frame"] = {{"pixels_put_back", std::lround(f.restored)},
                               {"needle_pixels", std::lround(f.needle_pixels)},
                               {"panel_pixels", std::lround(f.panel_pixels)}};
    doc["moving_frame_steps"] = {{"frame_us", us(f.steps.frame_us)},       {"put_back_us", us(f.steps.put_back_us)},
                                 {"geometry_us", us(f.steps.geometry_us)}, {"needles_us", us(f.steps.needles_us)},
                                 {"images_us", us(f.steps.images_us)},     {"modules_us", us(f.steps.modules_us)},
                                 {"rest_us", us(f.steps.rest_us())},       {"elements_redrawn", f.steps.redrawn},
                                 {"gauge_draws", f.steps.draws},           {"pictures_shared", f.steps.shared}};
    doc["scaling"] = scaling;
    J boundary = J::array();
    for (const auto& w : f.boundary)
        boundary.push_back({{"module_code", w.name}, {"settled_us", us(w.settled_us)}, {"moving_us", us(w.moving_us)}});
    doc["module_code"] = boundary;
    doc["module_process_start_us"] = us(f.process_start_us);
    const double tick_us = 1e6 / f.rate_hz;
    const auto& most = f.scaling.back();
    doc["target"] = {{"what", std::to_string(most.placements) +
                                  " placements updated and drawn, needles moving, within one host tick on one core"},
                     {"placements", most.placements},
                     {"tick_us", us(tick_us)},
                     {"frame_us", us(most.frame_us)},
                     {"met", most.frame_us <= tick_us}};
    return doc;
}

// The subjects named on the command line: every module together, side by
// side on a generated panel, and each panel file on its own.
std::vector<Subject> subjects_of(const BenchArgs& a) {
    // Copied so that the default gauges can be filled in without touching the parsed arguments.
    std::vector<std::string> inputs = a.inputs;
    if (inputs.empty())
        for (const char* m : gauge_modules) inputs.push_back(m);
    std::vector<Subject> out;
    Subject modules;
    for (const std::string& in : inputs) {
        // Only the spellings ".cfg" and ".CFG" make a panel; a mixed-case ending such as ".Cfg" is
        // looked up as a module. The length test keeps the subtraction from wrapping on short
        // names.
        const bool is_panel =
            in.size() > 4 && (in.compare(in.size() - 4, 4, ".cfg") == 0 || in.compare(in.size() - 4, 4, ".CFG") == 0);
        if (is_panel) {
            PanelError perr;
            auto config = read_panel_config(in, &perr);
            if (!config) fail(command, perr.text());
            // This host serves only to resolve the panel. Paths, places, sizes and the background
            // are copied into the subject as plain values, so nothing points back to the host when
            // it goes away at the end of the block.
            Aircraft aircraft;
            Host host(aircraft);
            auto panel = load_panel(host, *config, 0, gauge_folders(a.gauges), &perr);
            if (!panel) fail(command, perr.text());
            // Problems the host noted while loading end the command here, so a panel that loaded
            // only in part is not timed.
            if (print_problems(command, host.problems())) exit_with(exit_failure);
            Subject s;
            s.panel = in;
            s.title = std::to_string(panel->gauges.size()) + " gauges of " + in + " on its " +
                      std::to_string(panel->background.width) + " x " + std::to_string(panel->background.height) +
                      " background";
            for (const Gauge* g : panel->gauges)
                s.placements.push_back(
                    {g->module().path(), g->x, g->y, g->width, g->height, module_name(g->module().path())});
            s.background = panel->background;
            out.push_back(std::move(s));
        } else {
            const std::string path = locate_module(in, gauge_folders(a.gauges));
            if (!file_exists(path))
                fail(command, in + ": module not found (looked in the current folder and " +
                                  join(gauge_folders(a.gauges)) + ")");
            // Only the path and the given name are known yet; the horizontal place is filled in by
            // the layout below.
            modules.placements.push_back({.module = path, .given = in});
        }
    }
    if (!modules.placements.empty()) {
        // Side by side, 8 pixels apart, on a grey panel made to fit them.
        std::vector<std::string> names;
        int x = 0;
        Aircraft aircraft;
        Host host(aircraft);
        // Each module is placed once on a throwaway host to learn its width. With widths 100 and
        // 90 the gauges start at x 0 and 108, and the next would start at 206. The loop variable
        // is a reference because the place is written back.
        for (Placement& p : modules.placements) {
            std::string e;
            const Gauge* g = host.place(p.module, {}, &e);
            if (!g) fail(command, p.module + ": " + load_failure(p.module, e));
            p.x = x;
            x += g->width + 8;
            names.push_back(module_name(p.module));
        }
        const size_t n = modules.placements.size();
        modules.title = std::to_string(n) + (n == 1 ? " gauge (" : " gauges (") + join(names, ", ") +
                        ") side by side on a generated panel";
        // The modules go in front, so their figures come before those of any panel file, wherever
        // they stood on the command line.
        out.insert(out.begin(), std::move(modules));
    }
    return out;
}

void bench_command(const BenchArgs& a) {
    // An empty path matches no name, which leaves the routine already chosen. This has to happen
    // before the figures record the routine's name and before anything is drawn.
    for (TurnPath p : available_turn_paths())
        if (a.path == path_name(p)) set_turn_path(p);
    double rate = 0;
    {
        Aircraft aircraft;
        rate = Host(aircraft).update_rate_hz;  // the host's own rate: every host below keeps it
    }
    nlohmann::ordered_json docs = nlohmann::ordered_json::array();
    for (const Subject& s : subjects_of(a)) {
        Figures f;
        f.rate_hz = rate;
        f.path = path_name(turn_path());
        bench_subject(s, a, &f);
        // Text is printed as soon as each subject is done, but JSON is collected and written once
        // at the end, so that stdout holds a single array.
        if (a.as_json)
            docs.push_back(figures_json(s, a, f));
        else
            print_figures(s, a, f);
    }
    if (a.as_json) {
        std::printf("%s\n", docs.dump(2).c_str());
        std::fflush(stdout);
    }
}

}  // namespace

void add_bench_command(CLI::App& app) {
    // Options write into this object when the command line is parsed, after this function has
    // returned; the shared pointer captured by the callback keeps it alive until then.
    auto a = std::make_shared<BenchArgs>();
    CLI::App* c =
        app.add_subcommand("bench",
                           "Time modules or panels: load, install, memory, the panel frame moving and settled, "
                           "the composed panel, and 10, 100 and 1000 times the placements");
    c->add_option("inputs", a->inputs,
                  "Modules (.gau, or names in the gauges folder) and panel files (.cfg); "
                  "default: the seven gauges");
    add_gauges_option(c, a->gauges, module_search_help);
    c->add_option("--iterations", a->iterations, "Frames per run")
        ->capture_default_str()
        ->check(CLI::Range(10L, 10000000L));
    c->add_option("--runs", a->runs, "Runs per figure; the median is shown")
        ->capture_default_str()
        ->check(CLI::Range(1, 101));
    // Built from the same call that bench_command loops over, so a name accepted here finds its
    // routine there.
    std::vector<std::string> paths;
    for (TurnPath p : available_turn_paths()) paths.push_back(path_name(p));
    c->add_option("--path", a->path, "The routine that paints turned needles (default: the fastest this CPU runs)")
        ->check(CLI::IsMember(paths));
    c->add_flag("--json", a->as_json, "Print one JSON array with a document per subject instead of text");
    add_call_timeout_option(c);
    // The footer names the order of the last lines and the keys of the JSON document, so it has to
    // be kept in step with print_figures and figures_json.
    set_help_footer(c,
                    "Prints the method, then each figure in microseconds, the target and whether it was met; the "
                    "last two lines are the panel frame settled and with every needle moving. Progress goes to "
                    "stderr. The modules given are timed together, side by side on a generated panel, and each "
                    "panel file on its own (one subject each). Each JSON document has \"format\", \"version\", "
                    "\"subject\", \"method\", \"modules\", \"gauges\", \"frame\", \"composed\", "
                    "\"per_moving_frame\", \"moving_frame_steps\", \"scaling\" and \"target\" (with \"met\").",
                    {"gaugebench bench", "gaugebench bench zerpm1 ovtrim --iterations 200 --runs 3",
                     "gaugebench bench panels/twin/panel.cfg"});
    c->callback([a] { bench_command(*a); });
}

}  // namespace gb
