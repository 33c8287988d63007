#include "player.h"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "files.h"
#include "panel.h"
#include "plot.h"
#include "png.h"
#include "run_readings.h"
#include "report.h"
#include "runner.h"
#include "run_folder.h"
#include "text.h"

namespace gb {
namespace {

// Frames written to PNG on worker threads while the host goes on. A frame
// the same as the one before is written with that one's bytes (the same
// pixels through the same encoder), without encoding it again.
class FrameWriter {
public:
    explicit FrameWriter(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~FrameWriter() { wait(); }

    void write(Canvas c, std::string path) {
        Job job{std::move(c), std::move(path), std::make_shared<std::promise<Bytes>>()};
        last_ = job.bytes->get_future().share();
        push(std::move(job));
    }
    void write_again(std::string path) { push({Canvas(), std::move(path), nullptr, last_}); }

    // Waits for every frame; the first error, if any.
    std::string wait() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        return error_;
    }

private:
    using Bytes = std::optional<std::vector<uint8_t>>;  // the PNG file, or none when it could not be encoded
    struct Job {
        Canvas frame;
        std::string path;
        std::shared_ptr<std::promise<Bytes>> bytes;  // to encode: where its bytes go
        std::shared_future<Bytes> again;             // else: the frame whose bytes it repeats
    };

    void push(Job job) {
        std::unique_lock lock(m_);
        room_.wait(lock, [&] { return queue_.size() < 2 * workers_.size(); });
        queue_.push_back(std::move(job));
        ready_.notify_one();
    }

    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_);
                ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            Bytes png;
            if (job.bytes) {
                png = encode_png(job.frame);
                job.bytes->set_value(png);
            } else {
                png = job.again.get();
            }
            std::string e;
            if (!png)
                e = job.path + ": PNG encoder failed";
            else
                write_file_atomic(job.path, std::string(png->begin(), png->end()), &e);
            if (!e.empty()) {
                std::lock_guard lock(m_);
                if (error_.empty()) error_ = e;
            }
        }
    }

    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;
    std::shared_future<Bytes> last_;  // the bytes of the last frame given to encode
    bool done_ = false;
    std::string error_;
};

std::string frame_name(int n) {
    char s[16];
    std::snprintf(s, sizeof s, "%04d.png", n);
    return s;
}

// Whether the panel names `gauge` on a placement the host refused.
bool refused_gauge(const Panel& panel, const std::string& gauge) {
    const PanelWindow* window = panel.config.window(panel.window);
    if (!window) return false;
    for (const PanelGauge& pg : window->gauges)
        if (same_name(pg.gauge, gauge) && !panel.find(gauge)) return true;
    return false;
}

// Every click must land on a placed gauge, inside its bitmap (or name a
// refused one, and then does nothing).
bool check_clicks(const Scenario& sc, const Panel& panel, std::string* error) {
    for (const ScenarioStep& s : sc.steps) {
        if (!s.click) continue;
        const std::string at = sc.path + ": steps[" + std::to_string(s.index) + "].click";
        const Gauge* g = panel.find(s.click->gauge);
        if (!g && refused_gauge(panel, s.click->gauge)) continue;  // the click will say so
        if (!g) {
            *error = at + ".gauge: no gauge '" + printable(s.click->gauge) + "' on " +
                     (sc.gauge.empty() ? sc.panel : "the scenario, whose gauge is " + panel.gauges.front()->name());
            return false;
        }
        if (s.click->x < 0 || s.click->y < 0 || s.click->x >= g->background_width() ||
            s.click->y >= g->background_height()) {
            *error = at + ": (" + std::to_string(s.click->x) + ", " + std::to_string(s.click->y) + ") lies outside " +
                     g->name() + "'s " + std::to_string(g->background_width()) + " x " +
                     std::to_string(g->background_height()) + " pixels";
            return false;
        }
    }
    return true;
}

// The frames of one run: each composed from the host's gauges over the
// panel background, added to the animation and written as a numbered PNG,
// and what the gauges read then kept; at the end the animation and the last
// frame put in place.
class Recorder {
public:
    explicit Recorder(Runner& runner) : runner_(runner) {}

    // Makes the frames folder and starts the animation.
    bool open(const std::string& out, const std::string& animation, std::string* error) {
        frames_folder_ = join_path(out, "frames");
        if (!make_folders(frames_folder_, error)) return false;
        const Panel& p = runner_.panel();  // a gauge alone is drawn at its background's size
        return runner_.alone() ? animation_.open(animation, p.gauges[0]->background_width(),
                                                 p.gauges[0]->background_height(), error)
                               : animation_.open(animation, p.background.width, p.background.height, error);
    }

    // Takes a frame after update number `update`, unless one was taken there.
    bool frame(long update, std::string* error) {
        if (framed_at_ == update) return true;
        framed_at_ = update;
        readings_.take(runner_.panel(), runner_.host().aircraft(), update);
        Canvas c = runner_.picture();
        if (!animation_.add_frame(c, runner_.host().aircraft().time, error)) return false;
        ++frames_;
        if (frames_ > 1 && animation_.repeated())
            writer_.write_again(join_path(frames_folder_, frame_name(frames_)));
        else
            writer_.write(std::move(c), join_path(frames_folder_, frame_name(frames_)));
        return true;
    }

    // Waits for the frames, finishes the animation and writes the last frame.
    bool finish(const std::string& last_frame, std::string* error) {
        if (std::string e = writer_.wait(); !e.empty()) {
            *error = e;
            return false;
        }
        // Nothing has drawn since the last frame: the kept panel picture is it.
        return animation_.finish(1.0, error) && write_png(runner_.picture(), last_frame, error);
    }

    int frames() const { return frames_; }
    const RunReadings& readings() const { return readings_; }

private:
    Runner& runner_;
    RunReadings readings_;
    std::string frames_folder_;
    // Frames are compressed on threads beside the host: the still frames are
    // whole pictures, the animation's mostly small rectangles.
    ApngWriter animation_{std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)};
    FrameWriter writer_{std::clamp(std::thread::hardware_concurrency(), 1u, 8u)};
    long framed_at_ = -1;
    int frames_ = 0;
};

// The plot of the run's readings, as a PNG at `path`.
bool write_plot(const RunReadings& readings, const std::string& path, std::string* error) {
    const ReadingsPlot plot = plot_readings(readings);
    if (!plot.error.empty()) *error = path + ": " + plot.error;
    return plot.error.empty() && write_png(plot.picture, path, error);
}

// events.jsonl and report.json.
bool write_logs(const Scenario& sc, const Runner& runner, nlohmann::json report, const PlaySummary& summary,
                const std::string& run_id, std::string* error) {
    std::string log;
    for (const SentEvent& ev : runner.host().aircraft().events) log += event_json(ev).dump() + "\n";
    if (!write_file_atomic(summary.events_log, log, error)) return false;

    report["scenario"] = sc.path;
    report["run"] = run_id;
    if (runner.alone())
        report["gauge"] = runner.panel().gauges[0]->module().path();
    else
        report["panel"] = sc.panel;
    report["frames"] = summary.frames;
    return write_file_atomic(summary.report, report.dump(2) + "\n", error);
}

}  // namespace

std::string stamp(double t) {
    char s[32];
    std::snprintf(s, sizeof s, "[%6.2f s]", t);
    return s;
}

std::string scenario_module(const Scenario& sc, const std::vector<std::string>& gauge_folders, std::string* why) {
    const std::string beside = join_path(folder_of(sc.path), sc.gauge);
    if (file_exists(beside) || sc.gauge.find_first_of("/\\") != std::string::npos) return beside;
    const bool has_extension = sc.gauge.size() > 4 && same_name(sc.gauge.substr(sc.gauge.size() - 4), ".gau");
    std::vector<std::string> tried;
    const auto found = find_module(has_extension ? sc.gauge.substr(0, sc.gauge.size() - 4) : sc.gauge,
                                   folder_of(sc.path), gauge_folders, &tried);
    if (found) return *found;
    *why = sc.path + ": gauge: no module '" + printable(sc.gauge) + "' (looked for " + join(tried) + ")";
    return {};
}

std::optional<Runner> load_scenario(Host& host, const Scenario& sc, const std::vector<std::string>& gauge_folders,
                                    const PanelSay& say, std::vector<std::string>* problems, FileRoles* reads,
                                    std::string* error) {
    reads->read("the scenario", sc.path);
    host.update_rate_hz = sc.update_rate;
    if (!sc.gauge.empty()) {
        const std::string module = scenario_module(sc, gauge_folders, error);
        if (module.empty()) return std::nullopt;
        Gauge* g = host.place(module, {}, error);
        if (!g) return std::nullopt;
        reads->read("the module", module);
        host.install(*g);
        if (!check_clicks(sc, panel_of(*g), error)) return std::nullopt;
        return Runner(host, *g);
    }
    PanelError perr;
    auto config = read_panel_config(sc.panel, &perr);
    if (!config) {
        *error = perr.text();
        return std::nullopt;
    }
    for (const PanelError& p : config->problems) {
        if (p.severity == Severity::error && p.window == sc.window)
            problems->push_back(p.text());
        else if (say)
            say(p.severity, p.text());
    }
    auto panel = load_panel(host, *config, sc.window, gauge_folders, &perr);
    if (!panel) {
        *error = perr.text();
        return std::nullopt;
    }
    for (const PanelError& p : panel->problems) problems->push_back(p.text());
    if (!check_clicks(sc, *panel, error)) return std::nullopt;
    reads->read("the panel file", sc.panel);
    for (const auto& [role, path] : panel->files) reads->read(role, path);
    return Runner(host, std::move(*panel));
}

void begin_step(Runner& runner, const ScenarioStep& s, const std::function<void(const std::string&)>& say,
                std::vector<ClickRecord>* clicks) {
    if (!s.note.empty()) say(stamp(runner.host().aircraft().time) + " " + s.note);
    for (const ScenarioSet& v : s.set) runner.set(v.name, v.value);
    if (s.click) {
        clicks->push_back(runner.click({s.click->gauge, s.click->x, s.click->y}));
        say(stamp(clicks->back().time) + "   " + runner.line(clicks->back()));
    }
}

bool step_updates(Runner& runner, const ScenarioStep& s, const std::function<bool(long)>& after_update) {
    for (long i = 1; i <= s.updates; ++i) {
        const double f = double(i) / double(s.updates);
        for (const ScenarioRamp& r : s.ramp) runner.set(r.name, r.from + (r.to - r.from) * f);
        runner.tick();
        if (!after_update(runner.updates())) return false;
    }
    return true;
}

bool play_step(Runner& runner, const ScenarioStep& s, const std::function<bool(long)>& after_update,
               const std::function<void(const std::string&)>& say, std::vector<ClickRecord>* clicks) {
    begin_step(runner, s, say, clicks);
    return step_updates(runner, s, after_update);
}

std::optional<PlaySummary> play_scenario(const Scenario& sc, const PlayOptions& options, std::string* error) {
    std::string e;
    auto fail = [&](const std::string& message) -> std::optional<PlaySummary> {
        if (error) *error = message;
        return std::nullopt;
    };
    Aircraft aircraft;
    Host host(aircraft);
    std::vector<std::string> file_errors;
    const auto file_says = [&](Severity severity, const std::string& line) {
        const auto& to = severity == Severity::note ? options.note : options.warn;
        if (to) to(line);
    };
    FileRoles inputs;  // what the run reads, which it must never write over
    auto loaded = load_scenario(host, sc, options.gauge_folders, file_says, &file_errors, &inputs, &e);
    if (!loaded) return fail(e);
    Runner& runner = *loaded;
    if (options.missing_ok && options.warn)
        for (const RefusedPlacement& r : host.refused())
            if (r.missing) options.warn(r.reason);

    PlaySummary summary;
    summary.animation = join_path(options.out, "animation.png");
    summary.last_frame = join_path(options.out, "panel.png");
    summary.events_log = join_path(options.out, "events.jsonl");
    summary.report = join_path(options.out, "report.json");
    summary.readings_table = join_path(options.out, "readings.csv");
    if (options.plot) summary.plot = join_path(options.out, "readings.png");
    // The most frames the run takes.
    long frames = 1 + (sc.frame_every > 0 ? sc.total_updates() / sc.frame_every : 0);
    for (const ScenarioStep& s : sc.steps) frames += s.frame;
    if (const size_t columns = reading_columns(runner.panel(), aircraft);
        uint64_t(columns) * uint64_t(frames) > run_readings_max)
        return fail("the run would keep the readings of " + counted(long(columns), "element") + " at each of " +
                    counted(frames, "frame") + ", more than " + std::to_string(run_readings_max) +
                    " in all; take fewer frames (\"frame_every\") or place fewer gauges");
    RunFolder folder;
    Recorder recorder(runner);
    if (!folder.prepare(options.out, options.force, std::move(inputs), int(frames), options.plot, &e) ||
        !recorder.open(options.out, summary.animation, &e))
        return fail(e);
    const auto say = [&](const std::string& line) {
        if (options.progress) options.progress(line);
    };

    std::vector<ClickRecord> clicks;
    const auto framed = [&](long n) { return sc.frame_every == 0 || n % sc.frame_every != 0 || recorder.frame(n, &e); };
    for (const ScenarioStep& s : sc.steps) {
        if (!play_step(runner, s, framed, say, &clicks)) return fail(e);
        if (s.frame && !recorder.frame(runner.updates(), &e)) return fail(e);
    }
    if (!recorder.frame(runner.updates(), &e)) return fail(e);  // the run always ends on a frame

    summary.updates = runner.updates();
    summary.time = aircraft.time;
    summary.frames = recorder.frames();
    summary.events = aircraft.events.size();
    summary.clicks = clicks.size();
    for (const SentEvent& ev : aircraft.events) ++summary.event_counts[ev.event];
    for (const Reading& r : runner.readings()) summary.readings.push_back(r.gauge + ": " + r.text);
    if (!recorder.finish(summary.last_frame, &e) ||
        !write_file_atomic(summary.readings_table, recorder.readings().csv(), &e) ||
        (options.plot && !write_plot(recorder.readings(), summary.plot, &e)))
        return fail(e);
    summary.columns = recorder.readings().columns.size();
    // The gauges as the run left them; then what their kill and their
    // modules' deinit and detach routines do wrong, in the report as on stderr.
    nlohmann::json report = runner.report(clicks);
    runner.finish(&report);
    summary.problems = file_errors;
    for (const std::string& line : runner.problems(!options.missing_ok)) summary.problems.push_back(line);
    if (options.warn)
        for (const std::string& w : runner.warnings()) options.warn(w);
    if (!write_logs(sc, runner, std::move(report), summary, folder.run_id(), &e) || !folder.finish(summary.frames, &e))
        return fail(e);
    return summary;
}

}  // namespace gb
