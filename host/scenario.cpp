#include "scenario.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "apng.h"
#include "dib.h"
#include "report.h"

namespace gb {
namespace {

using nlohmann::json;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
    return s;
}

// Reading one scenario; every failure throws Bad with the field it concerns.
struct Bad {
    std::string where, what;
};

const char* type_name(const json& j) {
    return j.type_name();
}

double number(const json& j, const std::string& where) {
    if (!j.is_number()) throw Bad{where, std::string("expected a number, found ") + type_name(j)};
    return j.get<double>();
}

long integer(const json& j, const std::string& where, long low, long high) {
    if (!j.is_number_integer() && !(j.is_number_float() && std::floor(j.get<double>()) == j.get<double>()))
        throw Bad{where, std::string("expected an integer, found ") + (j.is_number() ? j.dump() : type_name(j))};
    const double v = j.get<double>();
    if (v < double(low) || v > double(high))
        throw Bad{where, j.dump() + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")"};
    return long(v);
}

void only_keys(const json& obj, const std::string& where, const std::vector<std::string>& allowed) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            throw Bad{where, "unknown key '" + it.key() + "' (expected " + join(allowed) + ")"};
}

uint32_t variable(const std::string& name, const std::string& where) {
    if (auto t = Aircraft::token_of(name)) return *t;
    throw Bad{where, "unknown variable '" + name + "'"};
}

constexpr long max_updates = 1000000;

ScenarioStep parse_step(const json& j, int index, double rate) {
    const std::string at = "steps[" + std::to_string(index) + "]";
    if (!j.is_object()) throw Bad{at, std::string("expected an object, found ") + type_name(j)};
    only_keys(j, at, {"note", "set", "click", "ramp", "updates", "advance", "frame"});
    ScenarioStep s;
    s.index = index;
    if (j.contains("note")) {
        if (!j["note"].is_string()) throw Bad{at + ".note", "expected a string"};
        s.note = j["note"].get<std::string>();
    }
    if (j.contains("set")) {
        const json& set = j["set"];
        if (!set.is_object() || set.empty()) throw Bad{at + ".set", "expected an object of variable: number"};
        for (auto it = set.begin(); it != set.end(); ++it) {
            const std::string where = at + ".set." + it.key();
            const uint32_t token = variable(it.key(), at + ".set");
            s.set.push_back({it.key(), token, number(it.value(), where)});
        }
    }
    if (j.contains("click")) {
        const json& c = j["click"];
        if (!c.is_object()) throw Bad{at + ".click", "expected {\"gauge\": NAME, \"x\": X, \"y\": Y}"};
        only_keys(c, at + ".click", {"gauge", "x", "y"});
        for (const char* key : {"gauge", "x", "y"})
            if (!c.contains(key)) throw Bad{at + ".click", std::string("missing \"") + key + "\""};
        if (!c["gauge"].is_string()) throw Bad{at + ".click.gauge", "expected a gauge name"};
        s.click = ScenarioClick{c["gauge"].get<std::string>(), int(integer(c["x"], at + ".click.x", -100000, 100000)),
                                int(integer(c["y"], at + ".click.y", -100000, 100000))};
    }
    if (j.contains("updates") && j.contains("advance"))
        throw Bad{at, "give either \"updates\" or \"advance\", not both"};
    if (j.contains("updates")) s.updates = integer(j["updates"], at + ".updates", 1, max_updates);
    if (j.contains("advance")) {
        const double seconds = number(j["advance"], at + ".advance");
        const double n = std::round(seconds * rate);
        if (!(n >= 1) || n > double(max_updates))
            throw Bad{at + ".advance", j["advance"].dump() + " s is " + std::to_string(long(std::max(0.0, n))) +
                                           " updates at " + json(rate).dump() + " per second (1 to " +
                                           std::to_string(max_updates) + ")"};
        s.updates = long(n);
    }
    if (j.contains("ramp")) {
        const json& r = j["ramp"];
        if (!r.is_object() || r.empty()) throw Bad{at + ".ramp", "expected an object of variable: [from, to]"};
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string where = at + ".ramp." + it.key();
            const uint32_t token = variable(it.key(), at + ".ramp");
            const json& v = it.value();
            if (!v.is_array() || v.size() != 2) throw Bad{where, "expected [from, to]"};
            s.ramp.push_back({it.key(), token, number(v[0], where + "[0]"), number(v[1], where + "[1]")});
        }
        if (s.updates == 0) throw Bad{at + ".ramp", "a ramp needs \"updates\" or \"advance\" to run over"};
    }
    if (j.contains("frame")) {
        if (!j["frame"].is_boolean()) throw Bad{at + ".frame", "expected true or false"};
        s.frame = j["frame"].get<bool>();
    }
    if (s.set.empty() && !s.click && s.updates == 0 && !s.frame)
        throw Bad{at, "does nothing (give set, click, ramp, updates, advance or frame)"};
    return s;
}

Scenario parse(const json& root, const std::string& path) {
    if (!root.is_object()) throw Bad{"", std::string("expected a JSON object at the top, found ") + type_name(root)};
    only_keys(root, "", {"panel", "window", "update_rate", "frame_every", "steps"});
    Scenario sc;
    sc.path = path;
    if (!root.contains("panel") || !root["panel"].is_string() || root["panel"].get<std::string>().empty())
        throw Bad{"panel", "expected the panel file name"};
    sc.panel = join_path(folder_of(path), root["panel"].get<std::string>());
    if (root.contains("window")) sc.window = int(integer(root["window"], "window", 0, 99));
    if (root.contains("update_rate")) {
        sc.update_rate = number(root["update_rate"], "update_rate");
        if (!(sc.update_rate >= 1 && sc.update_rate <= 1000))
            throw Bad{"update_rate", root["update_rate"].dump() + " is out of range (1 to 1000 per second)"};
    }
    if (root.contains("frame_every")) sc.frame_every = integer(root["frame_every"], "frame_every", 0, max_updates);
    if (!root.contains("steps") || !root["steps"].is_array() || root["steps"].empty())
        throw Bad{"steps", "expected a non-empty list of steps"};
    int i = 0;
    for (const json& step : root["steps"]) sc.steps.push_back(parse_step(step, i++, sc.update_rate));
    if (sc.total_updates() > max_updates) throw Bad{"steps", "more than " + std::to_string(max_updates) + " updates in all"};
    return sc;
}

// Frames written to PNG on worker threads while the host goes on.
class FrameWriter {
public:
    explicit FrameWriter(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~FrameWriter() { wait(); }

    void write(Canvas c, std::string path) {
        std::unique_lock lock(m_);
        room_.wait(lock, [&] { return queue_.size() < 8; });
        queue_.push_back({std::move(c), std::move(path)});
        ready_.notify_one();
    }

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
    void work() {
        for (;;) {
            std::pair<Canvas, std::string> job;
            {
                std::unique_lock lock(m_);
                ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            std::string e;
            if (!write_png_atomic(job.first, job.second, &e)) {
                std::lock_guard lock(m_);
                if (error_.empty()) error_ = e;
            }
        }
    }

    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<std::pair<Canvas, std::string>> queue_;
    std::vector<std::thread> workers_;
    bool done_ = false;
    std::string error_;
};

std::string frame_name(int n) {
    char s[16];
    std::snprintf(s, sizeof s, "%04d.png", n);
    return s;
}

std::string seconds(double t) {
    char s[32];
    std::snprintf(s, sizeof s, "%6.2f s", t);
    return s;
}

// What a gauge shows, in one line: each needle's reading and direction, the
// icons' states, the slider's place.
std::string describe(const Gauge& g) {
    std::vector<std::string> parts;
    std::string icons;
    char s[96];
    for (const ElementReport& e : g.report()) {
        if (e.kind == "needle" && e.reading && e.direction) {
            std::snprintf(s, sizeof s, "needle %.4g at %.1f deg", *e.reading, *e.direction);
            parts.push_back(s);
        } else if (e.kind == "icon" && e.icon_state) {
            icons += *e.icon_state ? " on" : " off";
        } else if (e.kind == "slider" && e.slider_top_left) {
            std::snprintf(s, sizeof s, "marker at (%.0f, %.1f)", e.slider_top_left->first, e.slider_top_left->second);
            parts.push_back(s);
        }
    }
    if (!icons.empty()) parts.insert(parts.begin(), "icons" + icons);
    std::string line = g.name() + ":";
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : " ") + parts[i];
    return line;
}

}  // namespace

long Scenario::total_updates() const {
    long n = 0;
    for (const ScenarioStep& s : steps) n += s.updates;
    return n;
}

std::pair<int, int> line_column(const std::string& text, size_t byte) {
    int line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

std::optional<Scenario> parse_scenario(const std::string& text, const std::string& path, std::string* error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library counts the offending byte from 1; its own text starts
        // with a position of its own, which is left out.
        const auto [line, column] = line_column(text, e.byte > 0 ? e.byte - 1 : 0);
        std::string what = e.what();
        if (size_t c = what.find("column "); c != what.npos)
            if (size_t colon = what.find(": ", c); colon != what.npos) what = what.substr(colon + 2);
        if (error) *error = path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": JSON " + what;
        return std::nullopt;
    }
    try {
        return parse(root, path);
    } catch (const Bad& b) {
        if (error) *error = path + ": " + (b.where.empty() ? "" : b.where + ": ") + b.what;
        return std::nullopt;
    } catch (const json::exception& e) {
        if (error) *error = path + ": " + e.what();
        return std::nullopt;
    }
}

std::optional<Scenario> read_scenario(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = path + ": cannot read the scenario file";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), path, error);
}

Gauge* Panel::find(const std::string& gauge_name) const {
    for (Gauge* g : gauges)
        if (lower(g->name()) == lower(gauge_name)) return g;
    return nullptr;
}

std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window_number,
                                const std::string& gauges_folder, PanelError* error) {
    auto fail = [&](int line, std::string message) -> std::optional<Panel> {
        if (error) *error = {config.path, line, std::move(message)};
        return std::nullopt;
    };
    const PanelWindow* window = config.window(window_number);
    char name[16];
    std::snprintf(name, sizeof name, "[Window%02d]", window_number);
    if (!window) return fail(0, std::string("no ") + name + " section");
    if (window->file.empty()) return fail(window->line, std::string(name) + " has no file= naming its background bitmap");

    Panel panel;
    panel.config = config;
    panel.window = window_number;
    const std::string background = join_path(config.folder, window->file);
    auto bytes = read_file(background);
    if (!bytes) return fail(window->file_line, "background '" + window->file + "' not found (" + background + ")");
    std::string why;
    auto dib = parse_bmp_file(*bytes, &why);
    if (!dib) return fail(window->file_line, "background '" + window->file + "': " + why);
    if (window->size_width && (*window->size_width != dib->width || *window->size_height != dib->height))
        return fail(window->size_line, "size_mm=" + std::to_string(*window->size_width) + "," +
                                           std::to_string(*window->size_height) + " differs from the background's " +
                                           std::to_string(dib->width) + " x " + std::to_string(dib->height) +
                                           " (panels are drawn unscaled)");
    panel.background = Canvas(dib->width, dib->height);
    for (int y = 0; y < dib->height; ++y)
        for (int x = 0; x < dib->width; ++x) {
            const Rgb c = dib->at(x, y);
            panel.background.at(x, y) = {c.r, c.g, c.b, 255};
        }

    for (const PanelGauge& pg : window->gauges) {
        std::vector<std::string> tried;
        auto path = find_module(pg.module, config.folder, gauges_folder, &tried);
        if (!path) {
            std::string where;
            for (const std::string& t : tried) where += (where.empty() ? "" : ", ") + t;
            return fail(pg.line, "module '" + pg.module + ".gau' not found (looked for " + where + ")");
        }
        std::string place_error;
        Gauge* g = host.place(*path, pg.x, pg.y, pg.width.value_or(0), pg.height.value_or(0), &place_error);
        if (!g) return fail(pg.line, *path + ": " + place_error);
        if (lower(g->name()) != lower(pg.gauge))
            return fail(pg.line, "module '" + pg.module + ".gau' holds gauge '" + g->name() + "', not '" + pg.gauge + "'");
        if (pg.width && !pg.height)
            g->height = std::max(1, int(std::lround(double(*pg.width) * g->background_height() / g->background_width())));
        host.install(*g);
        panel.gauges.push_back(g);
    }
    return panel;
}

std::optional<PlaySummary> play_scenario(const Scenario& sc, const PlayOptions& options, std::string* error) {
    auto fail = [&](std::string message) -> std::optional<PlaySummary> {
        if (error) *error = std::move(message);
        return std::nullopt;
    };
    PanelError perr;
    auto config = read_panel_config(sc.panel, &perr);
    if (!config) return fail(perr.text());

    Aircraft aircraft;
    Host host(aircraft);
    host.update_rate_hz = sc.update_rate;
    auto panel = load_panel(host, *config, sc.window, options.gauges_folder, &perr);
    if (!panel) return fail(perr.text());

    // Every click must land on a placed gauge, inside its bitmap.
    for (const ScenarioStep& s : sc.steps) {
        if (!s.click) continue;
        const std::string at = sc.path + ": steps[" + std::to_string(s.index) + "].click";
        Gauge* g = panel->find(s.click->gauge);
        if (!g) return fail(at + ".gauge: no gauge '" + s.click->gauge + "' on " + sc.panel);
        if (s.click->x < 0 || s.click->y < 0 || s.click->x >= g->background_width() || s.click->y >= g->background_height())
            return fail(at + ": (" + std::to_string(s.click->x) + ", " + std::to_string(s.click->y) + ") lies outside " +
                        g->name() + "'s " + std::to_string(g->background_width()) + " x " +
                        std::to_string(g->background_height()) + " pixels");
    }

    const std::string frames_dir = join_path(options.out, "frames");
    std::string e;
    if (!make_folders(frames_dir, &e)) return fail(e);
    // Frames of an earlier run would mix with these: remove them first.
    {
        WIN32_FIND_DATAA found;
        const std::string pattern = join_path(frames_dir, "????.png");
        HANDLE h = FindFirstFileA(pattern.c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFileA(join_path(frames_dir, found.cFileName).c_str());
            while (FindNextFileA(h, &found));
            FindClose(h);
        }
    }

    PlaySummary summary;
    summary.animation = join_path(options.out, "animation.png");
    summary.last_frame = join_path(options.out, "panel.png");
    summary.events_log = join_path(options.out, "events.jsonl");
    summary.report = join_path(options.out, "report.json");

    ApngWriter animation;
    if (!animation.open(summary.animation, panel->background.width, panel->background.height, &e)) return fail(e);
    FrameWriter writer(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::vector<ClickRecord> clicks;
    long updates = 0, framed_at = -1;
    Canvas last;

    auto frame = [&]() -> bool {
        if (framed_at == updates) return true;
        framed_at = updates;
        Canvas c = host.compose(panel->background);
        if (!animation.add_frame(c, aircraft.time, &e)) return false;
        ++summary.frames;
        last = c;
        writer.write(std::move(c), join_path(frames_dir, frame_name(summary.frames)));
        return true;
    };
    auto say = [&](const std::string& line) {
        if (options.progress) options.progress(line);
    };

    for (const ScenarioStep& s : sc.steps) {
        if (!s.note.empty()) say("[" + seconds(aircraft.time) + "] " + s.note);
        for (const ScenarioSet& v : s.set) aircraft.set(v.token, v.value);
        if (s.click) {
            Gauge* g = panel->find(s.click->gauge);
            ClickRecord rec{aircraft.time, g->name(), s.click->x, s.click->y, host.click(*g, s.click->x, s.click->y)};
            std::string what = rec.result.event_sent ? "sent " + hex(*rec.result.event_sent)
                               : rec.result.handler_result ? "handler returned " + std::to_string(*rec.result.handler_result)
                                                           : "nothing";
            say("[" + seconds(aircraft.time) + "]   click " + rec.gauge + " (" + std::to_string(rec.x) + ", " +
                std::to_string(rec.y) + "): " + what);
            clicks.push_back(std::move(rec));
        }
        for (long i = 1; i <= s.updates; ++i) {
            const double f = double(i) / double(s.updates);
            for (const ScenarioRamp& r : s.ramp) aircraft.set(r.token, r.from + (r.to - r.from) * f);
            host.tick();
            ++updates;
            if (sc.frame_every > 0 && updates % sc.frame_every == 0 && !frame()) return fail(e);
        }
        if (s.frame && !frame()) return fail(e);
    }
    if (framed_at != updates && !frame()) return fail(e);
    summary.updates = updates;
    summary.time = aircraft.time;
    summary.events = aircraft.events.size();
    summary.clicks = clicks.size();
    for (const SentEvent& ev : aircraft.events) ++summary.event_counts[ev.event];
    for (const Gauge* g : host.gauges()) summary.readings.push_back(describe(*g));

    if (std::string we = writer.wait(); !we.empty()) return fail(we);
    if (!animation.finish(1.0, &e)) return fail(e);
    if (!write_png_atomic(last, summary.last_frame, &e)) return fail(e);

    std::string log;
    for (const SentEvent& ev : aircraft.events) log += event_json(ev).dump() + "\n";
    if (!write_file_atomic(summary.events_log, log, &e)) return fail(e);

    json report = host_report(host, updates, clicks);
    report["scenario"] = sc.path;
    report["panel"] = sc.panel;
    report["frames"] = summary.frames;
    if (!write_file_atomic(summary.report, report.dump(2) + "\n", &e)) return fail(e);
    return summary;
}

}  // namespace gb
