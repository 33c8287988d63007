/*
 * Runs the live session behind the page: it loads a panel, or one module alone, from private
 * copies, moves the simulated aircraft on one update at a time, and answers what the page asks as
 * JSON. load() and rebuild() build a Load beside the running one, and adopt() swaps it in, so a
 * load that fails leaves the old panel going. tick() leads to update_once(), which moves the
 * sweeps, plays the scenario, runs the gauges, extends the recording and has collect() turn events
 * and faults into log lines and problems. Changes only raise flags, which the next state() that is
 * not full sends and lowers. open() has to succeed before anything that works on the shown panel.
 */
#include "serve/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "file_roles.h"
#include "files.h"
#include "panel_edit.h"
#include "readings.h"
#include "report.h"
#include "runner.h"
#include "services.h"
#include "tester.h"
#include "text.h"

namespace gb {
namespace {

// Also the bound on entries waiting for the next state message, so that the queue stays small
// while no page takes states.
constexpr size_t log_kept = 300;  // entries a page opening late is shown
// The oldest goes first. collect() looks for repeats among these only, so a lasting fault that has
// been pushed out of the list is reported again.
constexpr size_t problems_kept = 50;
constexpr long longest_live_scenario = 36000;  // updates (33 minutes at 18 per second)
// At 18 updates per second a full leg is lround(18 * 4.0) = 72 updates; leg() shortens it in
// proportion when the sweep starts part of the way along.
constexpr double sweep_seconds = 4.0;          // one way, in host time

// Decides between the two modes of a session: a name ending in .cfg in any case is a panel,
// anything else a module shown alone. The length must exceed 4, so a file called just ".cfg" is
// not a panel.
bool is_panel_file(const std::string& path) {
    const std::string l = lower(path);
    return l.size() > 4 && l.compare(l.size() - 4, 4, ".cfg") == 0;
}

nlohmann::json box_json(int x, int y, int w, int h) { return {x, y, w, h}; }

}  // namespace

// One load of the panel: its host, what it placed, and where its copies lie.
struct Session::Load {
    // Declared before the runner on purpose: members are destroyed in reverse order, so the
    // runner, which is built on this host, goes first.
    std::unique_ptr<Host> host;
    std::optional<Runner> runner;        // the panel file's window, or the module alone
    std::optional<ModuleSource> module;  // the module alone, as loaded
    std::string folder;                  // the private copies
    // Each module a gauge line names: its copy, or why there is none (for
    // loading the same copies again).
    std::map<std::string, std::pair<std::optional<ModuleSource>, std::string>> modules;
    // Paths whose change makes poll_files() load again. For a panel they include the places where
    // a missing module was looked for, so that its arrival can be noticed too.
    std::vector<std::string> watched;
    std::vector<std::string> left_out;  // placements that did not load, by module name

    // Empty until a runner is in place, so callers can loop over the result without asking whether
    // the load is complete.
    std::vector<Gauge*> gauges() const { return runner ? runner->panel().gauges : std::vector<Gauge*>(); }
};

// Sets the mode and the starting variables but loads nothing; that is left to open(), which can
// report a failure. The same settings are applied again in seek() when a scenario starts over with
// a new aircraft.
Session::Session(SessionOptions options) : options_(std::move(options)), aircraft_(std::make_unique<Aircraft>()) {
    panel_mode_ = is_panel_file(options_.target);
    for (const Setting& s : options_.settings) aircraft_->set(s);
}

Session::~Session() {
    current_.reset();  // modules go before their copies
}

bool Session::open(std::string* error) {
    std::vector<Problem> problems;
    auto first = load(problems, error);
    if (!first) return false;
    adopt(std::move(first), "the panel opened");
    // Added after adopt(), which clears the list of problems; added before it, they would be lost.
    // Each caller of load() keeps to this order.
    for (const Problem& p : problems) problem(p.level, p.text);
    return true;
}

// A host for a load: a tick waits for its module process no longer than
// half a tick before it draws the gauges there as busy, and a module stuck
// in a routine is soon left its process to itself, the others going on in
// another (host.h).
std::unique_ptr<Host> Session::make_host() const {
    auto host = std::make_unique<Host>(*aircraft_);
    host->update_rate_hz = options_.rate;
    // At 18 updates per second this is 0.5 / 18, about 27.8 ms out of a period of 55.6 ms.
    // seek_ahead() shortens it for a while and puts this same value back.
    host->patience = 0.5 / options_.rate;
    host->time_gauges = true;  // for the warning of a gauge too slow for the rate
    return host;
}

// Builds a complete Load without touching the current one, and gives null with the reason in
// `error` when it cannot. Lesser findings are collected in `problems` for the caller to show once
// the load is adopted. With an unsaved placement the gauges come from placements_, otherwise from
// the file as it is on disk now.
std::unique_ptr<Session::Load> Session::load(std::vector<Problem>& problems, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<Load>();
    };
    auto next = std::make_unique<Load>();
    std::string e;
    next->folder = copies_.new_folder(&e);
    if (next->folder.empty()) return fail(e);
    next->host = make_host();

    if (!panel_mode_) {
        const std::string path = locate_module(options_.target, options_.gauge_folders);
        // Set before the check that the file exists, and the copy is made only after it, so a
        // wrong path is refused with a plain message instead of a copying error.
        next->watched = {path};
        if (!file_exists(path)) return fail(path + ": no such file");
        const std::string copy = copies_.copy(path, next->folder, &e);
        if (copy.empty()) return fail(path + ": " + e);
        // Both paths are kept: the module is loaded from the copy, while the original path stays
        // known alongside it.
        next->module = ModuleSource(copy, path);
        Gauge* g = next->host->place(*next->module, {}, &e);
        if (!g) return fail(e);
        next->host->install(*g);
        next->runner.emplace(*next->host, *g);
        return next;
    }

    PanelError perr;
    next->watched = {options_.target};
    std::optional<PanelConfig> config;
    std::string text;
    // Read once here because it steers both ends of the load: where the configuration comes from,
    // and whether config_ and placements_ are brought up to date at the end.
    const bool edited = placements_.edited();
    if (edited) {
        // The placement not yet saved goes on, over the file as it was read;
        // a file changed on disk meanwhile is the page's to take or write over.
        config = placed_config();
        bool too_large = false;
        // A file that cannot be read counts as changed, just like one with other text. This load
        // only ever raises disk_changed_; save() and revert() lower it.
        const auto now = read_file_at_most(options_.target, panel_max_file_bytes, &too_large);
        if (!now || std::string(now->begin(), now->end()) != placements_.text()) disk_changed_ = true;
    } else {
        // `text` receives the file as read, which is compared further down with the text
        // placements_ was built from.
        config = read_panel_config(options_.target, &perr, &text);
        if (!config) return fail(perr.text());
        // A line of the window shown that cannot be read refuses the load: the
        // panel goes on as it was until the file is mended.
        for (const PanelError& p : config->problems)
            if (p.severity == Severity::error && p.window == options_.window) return fail(p.text());
    }
    // Notes are dropped, and warnings go to the page. An error in a window that is not shown also
    // ends up here as a warning, since only errors of the shown window refuse a freshly read file.
    for (const PanelError& p : config->problems)
        if (p.severity != Severity::note) problems.push_back({"warning", p.text()});
    // Watched: every background the window names (the one shown depends on
    // --file-key), and every place its modules are looked for.
    if (const PanelWindow* window = config->window(options_.window)) {
        for (const PanelBackground& b : window->files) next->watched.push_back(join_path(config->folder, b.name));
        for (const PanelGauge& pg : window->gauges) {
            std::vector<std::string> tried;
            // Called only for the list of places it tried; the module that is really loaded is
            // found by the resolver below.
            find_module(pg.module, config->folder, options_.gauge_folders, &tried);
            next->watched.insert(next->watched.end(), tried.begin(), tried.end());
        }
    }
    // Each module found as the simulator finds it, and loaded from a copy:
    // one for each module file, however many lines name it.
    const ModuleResolver originals = simulator_modules(config->folder, options_.gauge_folders);
    // Two names that lead to the same original share one copy. The entry is empty until a copy
    // succeeds, so after a failed copy the next name for that file tries again.
    std::map<std::string, std::string> copied;  // original -> copy
    const ModuleResolver copies = [&](const std::string& module, std::string* why) -> std::optional<ModuleSource> {
        // The entry is made before the outcome is known, so a module that could not be found or
        // copied is remembered along with its reason. rebuild() answers from these entries and
        // comes to the same result without looking at the disk.
        auto& [source, reason] = next->modules[module];
        if (const auto original = originals(module, &reason)) {
            std::string& copy = copied[original->path];
            if (copy.empty()) copy = copies_.copy(original->path, next->folder, &reason);
            if (!copy.empty()) source = ModuleSource(copy, original->path);
        }
        if (why) *why = reason;
        return source;
    };
    auto panel = load_panel(*next->host, *config, options_.window, copies, &perr, options_.file_key);
    if (!panel) return fail(perr.text());
    for (const PanelError& p : panel->problems) problems.push_back({"fault", p.text()});
    next->runner.emplace(*next->host, std::move(*panel));
    // A module that is refused is drawn crossed out in its place, one that is
    // not there as a placeholder.
    for (const RefusedPlacement& r : next->host->refused()) {
        // The name is kept besides the message because poll_files() compares the names left out
        // before and after a reload to tell which modules are back.
        problems.push_back({"fault", r.reason + "; left out"});
        next->left_out.push_back(r.name);
    }
    if (!edited) {
        // Done only here, after all that can fail, so that a refused load leaves config_ and
        // placements_ describing the panel still running.
        config_ = *config;
        // When only a module or a background changed, the text is the same and placements_ keeps
        // its state, undo included. The flag forces a read on the first load and after revert().
        if (text != placements_.text() || !placement_read_) placements_.read(text, config_, options_.window);
        placement_read_ = true;
        placement_changed_ = true;
    }
    return next;
}

// The configuration as last read or saved, with the gauge list of the shown window replaced by the
// placement's. Other windows stay as they were, and config_ itself is not altered, so it goes on
// describing the file.
PanelConfig Session::placed_config() const {
    PanelConfig c = config_;
    if (PanelWindow* w = c.window(options_.window)) w->gauges = placements_.gauges();
    return c;
}

// The same copies loaded afresh (a scenario started over).
std::unique_ptr<Session::Load> Session::rebuild(const Load& from, std::string* error) {
    // Nothing is copied or searched for again: the new load takes over the folder, the modules and
    // the watch list, so files changed on disk since then do not slip in halfway. adopt() sees
    // that the folder is the same and leaves it in place.
    auto next = std::make_unique<Load>();
    next->folder = from.folder;
    next->module = from.module;
    next->modules = from.modules;
    next->watched = from.watched;
    next->left_out = from.left_out;
    next->host = make_host();
    std::string e;
    if (from.module) {
        Gauge* g = next->host->place(*from.module, {}, &e);
        if (!g) {
            if (error) *error = e;
            return nullptr;
        }
        next->host->install(*g);
        next->runner.emplace(*next->host, *g);
        return next;
    }
    // Gives back what load() stored under that name, failures included, so a module left out the
    // first time is left out again for the same reason.
    const ModuleResolver same = [&](const std::string& module, std::string* why) -> std::optional<ModuleSource> {
        const auto found = from.modules.find(module);
        if (found == from.modules.end()) return std::nullopt;
        if (why) *why = found->second.second;
        return found->second.first;
    };
    PanelError perr;
    // Uses the placement as it stands now and not as it was at the first load, so gauges moved in
    // between keep their new places when a scenario starts over.
    auto panel = load_panel(*next->host, placed_config(), options_.window, same, &perr, options_.file_key);
    if (!panel) {
        if (error) *error = perr.text();
        return nullptr;
    }
    next->runner.emplace(*next->host, std::move(*panel));
    return next;
}

// Ends the gauges of the current load and gathers what they report on the way out; adopt() shows
// these lines as faults. Without a load, or with one that has no runner, the result is empty.
std::vector<std::string> Session::finish() {
    std::vector<std::string> lines;
    if (!current_ || !current_->runner) return lines;
    for (const std::string& line : current_->runner->finish()) lines.push_back(line);
    return lines;
}

// Puts a new load in place of the current one: the old modules are killed
// and unloaded through their own host, then the new host serves.
void Session::adopt(std::unique_ptr<Load> next, const std::string& why) {
    std::vector<std::string> released;
    if (current_) {
        released = finish();
        // The order matters: the gauges finish, the old load is destroyed, and only then are its
        // copies removed, because the modules were loaded from those files. The folder name is
        // copied first, as it belongs to the load being destroyed.
        const std::string old_folder = current_->folder;
        current_.reset();
        if (old_folder != next->folder) copies_.remove_before(next->folder);
    }
    current_ = std::move(next);
    // The watch starts over with the new load's own list, since other modules or backgrounds may
    // now be named.
    watch_.watch(current_->watched);
    ++generation_;
    picture_fresh_ = false;
    controls_changed_ = true;
    // Problems belong to one load, so the list starts empty here. What the old gauges reported was
    // gathered earlier and is added below, after the clearing, to stay visible.
    problems_.clear();
    problems_changed_ = true;
    placement_changed_ = true;
    if (disk_changed_)
        problem("warning", file_name(options_.target) +
                               " has changed on disk; the placement not saved is kept (Save asks before writing over "
                               "the file, Revert takes the file's)");
    for (const std::string& line : released) {
        problem("fault", line);
        log("fault", line);
    }
    // A freshly installed gauge has drawn nothing yet: drawn once, before
    // any update, it shows its elements at rest.
    current_->runner->draw();
    // The aircraft keeps its variables across a reload, so the new recording begins from its
    // present state and time. The numbering of expected pictures starts over with it.
    recording_.start(*aircraft_, aircraft_->time, why);
    expects_ = 0;
    // Sweeps outlive a reload. The new recording knows nothing of the part already done, so what
    // is left of each becomes a leg of its own.
    replan_sweeps();
}

// A seek goes before the pause: it runs on even when the session is paused, and one tick may then
// make many updates. Otherwise a tick is one update, or none while paused.
void Session::tick() {
    if (seeking())
        seek_ahead(seek_step());
    else if (!paused_)
        update_once();
}

// Makes a single update whether or not the session is paused.
void Session::step() { update_once(); }

// One update of the simulation. Values are set first, by sweeps and then by the scenario, so the
// gauges see them in the same update, and where both write one variable the scenario's value
// stands. The recording moves on after the gauges have run, so those settings and clicks belong to
// this update.
void Session::update_once() {
    if (!current_) return;
    Aircraft& a = *aircraft_;
    for (Sweep& s : sweeps_) {
        const Control* c = control_named(s.control);
        // A sweep of a variable that the gauges do not read at present is held, not dropped: its
        // count stands still until the control is there again.
        if (!c) continue;
        ++s.done;
        set_control(*c, a, leg_value(s.leg.from, s.leg.to, s.done, s.leg.updates));
        recording_.sweep(c->name, s.leg, s.done);
        // The leg has reached its end, so the next one runs back to the other end. With low 0 and
        // high 100, a leg that ended at 100 is followed by 100 to 0, and that one by 0 to 100.
        // `done` never stays equal to the leg's length.
        if (s.done == s.leg.updates) {
            s.leg = leg(s.low, s.high, s.leg.to, s.leg.to == s.high ? s.low : s.high);
            s.done = 0;
        }
    }
    if (playback_ && playing_) {
        const bool more = playback_->before_update(
            [&](const std::string& name, double value) {
                // Also recorded, like the clicks below, so a recording made while a scenario plays
                // holds what the scenario did as well as what the user did.
                a.set_named(name, value);
                record_set(name, value);
            },
            [&](const ScenarioClick& c) {
                const Gauge* g = current_->runner->panel().find(c.gauge);
                // load_scenario() has checked the clicks against the panel of that time, but a
                // reload or a removed gauge may have changed it since. Such a click is skipped
                // with a warning and the scenario plays on.
                if (!g) {
                    problem("warning", "scenario click on gauge '" + c.gauge + "', which is not on the panel");
                    return;
                }
                Runner& runner = *current_->runner;
                const ClickRecord rec = runner.click({c.gauge, c.x, c.y});
                record_click(rec);
                log("click", runner.line(rec));
            },
            [&](const std::string& note) { log("note", note); });
        playback_changed_ = true;
        // Only the playing stops here; the update itself still runs below with whatever was set
        // for it.
        if (!more) {
            playing_ = false;
            log("scenario", "scenario ended after " + std::to_string(playback_->position()) + " updates");
        }
    }
    current_->runner->tick();
    recording_.update();
    ++updates_;
    // The picture is not drawn here, only marked stale; picture() draws it when someone asks, so
    // the many updates of a seek cost no picture each.
    picture_fresh_ = false;
    collect();
}

// Events and faults of the last update go to the log and the problems.
void Session::collect() {
    Aircraft& a = *aircraft_;
    for (const SentEvent& ev : a.events) {
        const std::string name = event_name(ev.event);
        log("event", hex(ev.event) + (name.empty() ? "" : " " + name) + " from " + ev.source, ev.value);
    }
    // Emptied once logged. click() collects as well as update_once(), and without this the same
    // event would be logged twice.
    a.events.clear();
    const double period = 1.0 / options_.rate;
    for (Gauge* g : current_->gauges()) {
        // The insertion succeeds once for each gauge name, so the warning is given a single time,
        // and a reload does not bring it back because adopt() leaves slow_ alone. At 18 updates
        // per second the period compared against is about 55.6 ms.
        if (g->tick_seconds() > slow_gauge_share * period && slow_.insert(g->name()).second) {
            // snprintf cuts the line at the size of this buffer, so an overlong gauge name
            // shortens the message and cannot overrun it.
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s: its update and draw took %.1f ms, more than %.0f%% of an update's %.1f ms at %g per "
                          "second; the page's pictures slow down",
                          g->name().c_str(), g->tick_seconds() * 1e3, slow_gauge_share * 100, period * 1e3,
                          options_.rate);
            problem("warning", line);
            log("warning", line);
            if (options_.warn) options_.warn(line);
        }
        std::vector<std::string> lines = g->faults();
        if (g->faulted()) lines.push_back(g->fault());  // and it is drawn crossed out
        for (const std::string& f : lines) {
            const std::string& line = f;
            // A gauge gives its faults again at each update. Comparing the text with the problems
            // already listed keeps a lasting fault to one problem and one log line until the list
            // is cleared by adopt().
            if (std::none_of(problems_.begin(), problems_.end(), [&](const Problem& p) { return p.text == line; })) {
                problem("fault", line);
                log("fault", line);
            }
        }
    }
    // The controls follow from the variables the gauges have read so far. The list is replaced,
    // and sent to the page again, when its length changes; pointers from control_named() do not
    // survive that.
    std::vector<Control> now = controls_for(a.read_tokens());
    if (now.size() != controls_.size()) {
        controls_ = std::move(now);
        controls_changed_ = true;
    }
}

void Session::log(const std::string& kind, const std::string& text, std::optional<double> value) {
    // Time is rounded to four decimals: 12.34567 becomes 123457 / 10000 = 12.3457.
    nlohmann::json e = {{"time", std::round(aircraft_->time * 1e4) / 1e4}, {"kind", kind}, {"text", text}};
    if (value) e["value"] = *value;
    // Two lists with different rules: this queue gets each entry by itself, for pages already
    // open, while log_ below folds repeated events into one for pages that open later.
    log_unsent_.push_back(e);
    // The same event again and again (the automatic trim's, at every
    // update) is one entry of the history, with its count and last value.
    if (kind == "event" && !log_.empty() && log_.back()["kind"] == kind && log_.back()["text"] == text) {
        // An entry without a count stands for one event, so the first repeat gives 2. The entry is
        // then replaced by the new one to take its time and value, and the count is written back
        // because the new entry has none.
        const long count = log_.back().value("count", 1L) + 1;
        log_.back() = e;
        log_.back()["count"] = count;
    } else {
        log_.push_back(e);
    }
    while (log_.size() > log_kept) log_.pop_front();
    while (log_unsent_.size() > log_kept) log_unsent_.pop_front();
}

void Session::problem(const std::string& level, const std::string& text) {
    problems_.push_back({level, text});
    // One entry is added at a time, so taking out one keeps the list within its limit.
    if (problems_.size() > problems_kept) problems_.erase(problems_.begin());
    problems_changed_ = true;
}

const Canvas& Session::picture() {
    // Draws at most once between changes, however many callers ask. The reference is to a member,
    // so its contents change with the next drawing; copy it to keep a picture.
    if (picture_fresh_) return picture_;
    picture_fresh_ = true;
    if (!current_)
        picture_ = Canvas();
    else
        picture_ = current_->runner->picture();
    return picture_;
}

// Gives the whole box of each gauge on the panel, not the parts that really moved, so it depends
// only on the placement.
std::vector<Box> Session::moving_regions() const {
    std::vector<Box> out;
    if (current_)
        for (const Gauge* g : current_->gauges()) out.push_back({g->x, g->y, g->width, g->height});
    return out;
}

// The layout of the current load: gauges, areas and elements, with their places and names. What
// changes with the updates is sent by state(), which refers to gauges and elements by their
// position in these lists, so both must walk them in the same order.
nlohmann::json Session::describe() const {
    nlohmann::json gauges = nlohmann::json::array();
    int width = 0, height = 0;
    if (current_) {
        const Panel& panel = current_->runner->panel();
        if (current_->runner->alone())
            width = panel.gauges.front()->background_width(), height = panel.gauges.front()->background_height();
        else
            width = panel.background.width, height = panel.background.height;
        for (size_t index = 0; index < panel.gauges.size(); ++index) {
            const Gauge* g = panel.gauges[index];
            nlohmann::json areas = nlohmann::json::array(), elements = nlohmann::json::array();
            for (const AreaReport& a : g->areas()) {
                nlohmann::json j = {{"area", a.area},
                                    {"box", box_json(a.box.x, a.box.y, a.box.width, a.box.height)},
                                    {"help_id", hex(a.help_id)},
                                    {"tooltip", tooltip_text(a.help_id)},
                                    {"cursor", cursor_name(a.cursor)},
                                    {"clickable", a.clickable}};
                if (a.event) j["event"] = hex(a.event);
                if (a.handler) j["handler"] = true;
                areas.push_back(j);
            }
            const std::vector<ElementReading> readings = readings_of(*g, *aircraft_);
            auto reading = readings.begin();  // of the moving elements, in the same order
            for (const ElementReport& e : g->report()) {
                // An element is added to the array at the end of each pass, so the array's size is
                // the index of the element at hand, which is what element_path() needs.
                nlohmann::json j = {{"kind", e.kind},
                                    {"name", element_path(*g, elements.size())},
                                    {"bitmap", hex(e.bitmap)},
                                    {"box", box_json(e.left, e.top, e.width, e.height)}};
                // readings_of() skips static elements, so the iterator moves on only for the
                // others. Moving it for a static one would give each later element its neighbour's
                // label.
                if (e.kind != "static" && reading != readings.end()) {
                    if (!reading->label.empty()) j["label"] = reading->label;
                    const VariableName* v = find_variable(reading->variable);
                    if (!reading->unit.empty() && !(v && v->is_switch())) j["unit"] = reading->unit;  // "on" says it
                    ++reading;
                }
                if (e.pivot) j["pivot"] = {e.pivot->x, e.pivot->y};
                if (!e.table_points.empty()) {
                    j["points"] = nlohmann::json::array();
                    for (const PixelPoint& p : e.table_points) j["points"].push_back({p.x, p.y});
                }
                elements.push_back(j);
            }
            nlohmann::json placed;
            if (!current_->runner->alone()) {
                // The gauge at `index` is matched to its line in the panel file, which can have
                // another position when lines before it did not load. Width and height are null
                // when the line gives none.
                const PanelGauge& p = panel.placement(index);
                placed = {{"key", Placements::key(p.number)},
                          {"number", p.number},
                          {"x", p.x},
                          {"y", p.y},
                          {"w", p.width ? nlohmann::json(*p.width) : nlohmann::json()},
                          {"h", p.height ? nlohmann::json(*p.height) : nlohmann::json()}};
            }
            gauges.push_back({{"name", g->name()},
                              {"placement", placed},
                              {"module", g->module().path()},
                              {"box", box_json(g->x, g->y, g->width, g->height)},
                              {"background", {g->background_width(), g->background_height()}},
                              {"areas", areas},
                              {"elements", elements}});
        }
    }
    nlohmann::json left_out = nlohmann::json::array();
    if (current_)
        for (const std::string& m : current_->left_out) left_out.push_back(m);
    nlohmann::json design = nullptr, modules = nlohmann::json::array();
    if (current_ && !current_->runner->alone()) {
        const Panel& panel = current_->runner->panel();
        // Takes the scale back out of the loaded background: 1280 pixels wide at a scale of 2
        // gives a design width of 640.
        design = {{"width", panel.background.width / panel.scale_x},
                  {"height", panel.background.height / panel.scale_y},
                  {"scale", {panel.scale_x, panel.scale_y}}};
        for (const auto& [name, path] : modules_found()) modules.push_back({{"name", name}, {"path", path}});
    }
    return {{"type", "panel"},  {"target", options_.target}, {"generation", generation_}, {"width", width},
            {"height", height}, {"rate", options_.rate},     {"gauges", gauges},          {"left_out", left_out},
            {"design", design}, {"modules", modules}};
}

double Session::time() const { return aircraft_->time; }

// The present value of each control under its name, as control_value() gives it; the names are
// those of the "controls" list in state().
nlohmann::json Session::values() const {
    nlohmann::json values = nlohmann::json::object();
    for (const Control& c : controls_) values[c.name] = control_value(c, *aircraft_);
    return values;
}

// A state that is not full carries only what changed since the last one, and lowers the flags and
// empties the log queue as it does so. It therefore has to reach every open page. A full state
// repeats everything for one page and lowers nothing, so the others miss no change; the log for
// that page comes from history().
nlohmann::json Session::state(bool full) {
    nlohmann::json s = {{"type", "state"},
                        {"updates", updates_},
                        {"time", std::round(aircraft_->time * 1e4) / 1e4},
                        {"paused", paused_},
                        {"values", values()}};
    if (controls_changed_ || full) {
        if (!full) controls_changed_ = false;
        nlohmann::json list = nlohmann::json::array();
        for (const Control& c : controls_) {
            bool sweeping =
                std::any_of(sweeps_.begin(), sweeps_.end(), [&](const Sweep& w) { return w.control == c.name; });
            list.push_back({{"name", c.name},
                            {"token", c.token},
                            {"unit", c.unit},
                            {"min", c.min},
                            {"max", c.max},
                            {"start", c.start},
                            {"step", c.step},
                            {"switch", c.is_switch},
                            {"sweep", sweeping},
                            {"reads", c.variable ? c.variable->reads : std::string()}});
        }
        s["controls"] = list;
    }
    // What each element shows now: its reading (in the unit "panel" gives
    // it), a needle's direction, an icon's state, a slider's place; by
    // gauge, as "panel" lists them.
    nlohmann::json shown = nlohmann::json::array();
    for (const Gauge* g : current_ ? current_->gauges() : std::vector<Gauge*>()) {
        nlohmann::json list = nlohmann::json::array();
        const std::vector<ElementReport> elements = g->report();
        const std::vector<ElementReading> readings = readings_of(*g, *aircraft_);
        auto r = readings.begin();
        // `i` counts all elements as describe() lists them, while `r` advances only past moving
        // ones, because static elements have no reading. The page gets `i` to find the element by.
        for (size_t i = 0; i < elements.size() && r != readings.end(); ++i) {
            const ElementReport& e = elements[i];
            if (e.kind == "static") continue;
            nlohmann::json j = {{"i", i}};
            // Without a reading the key is left out. A reading that is not finite is sent as null,
            // since JSON has no way to write infinity or NaN.
            if (r->value) j["r"] = std::isfinite(*r->value) ? nlohmann::json(*r->value) : nlohmann::json();
            if (r->degrees) j["d"] = std::round(*r->degrees * 100) / 100;
            if (r->state) j["s"] = *r->state;
            if (e.slider_top_left) j["at"] = {e.slider_top_left->first, e.slider_top_left->second};
            list.push_back(j);
            ++r;
        }
        shown.push_back(list);
    }
    s["shown"] = shown;
    // Gauges whose module process is still at work on a call the host did
    // not wait for: drawn busy, the others going on.
    nlohmann::json busy = nlohmann::json::array();
    for (const Gauge* g : current_ ? current_->gauges() : std::vector<Gauge*>())
        if (g->busy()) busy.push_back(g->name());
    s["busy"] = busy;
    if (placement_changed_ || full) {
        if (!full) placement_changed_ = false;
        s["placement"] = placement_json();
    }
    if (problems_changed_ || full) {
        if (!full) problems_changed_ = false;
        nlohmann::json list = nlohmann::json::array();
        for (const Problem& p : problems_) list.push_back({{"level", p.level}, {"text", p.text}});
        s["problems"] = list;
    }
    // The entries are moved out and the queue is emptied, so each goes out once. A full state
    // leaves them for the next ordinary one.
    if (!log_unsent_.empty() && !full) {
        s["log"] = nlohmann::json::array();
        for (auto& e : log_unsent_) s["log"].push_back(std::move(e));
        log_unsent_.clear();
    }
    if (playback_ && (playback_changed_ || full))
        s["scenario"] = {{"name", file_name(playback_->scenario().path)},
                         {"position", playback_->position()},
                         {"total", playback_->total()},
                         {"playing", playing_}};
    if (!full) playback_changed_ = false;
    return s;
}

nlohmann::json Session::history() const {
    // Entries not yet sent go out with the next state, to every page.
    nlohmann::json list = nlohmann::json::array();
    // With 10 entries of which 3 are unsent, the first 7 are listed. It is written as a sum
    // because the sizes are unsigned, and a subtraction would wrap around whenever the queue is
    // the longer of the two.
    for (size_t i = 0; i + log_unsent_.size() < log_.size(); ++i) list.push_back(log_[i]);
    return {{"type", "history"}, {"log", list}};
}

// ---- what the page does ----

const Control* Session::control_named(const std::string& name) const {
    // The pointer leads into controls_ and holds until collect() replaces that list, so use it
    // before the next update and do not store it. Null means that the gauges shown read no such
    // variable.
    for (const Control& c : controls_)
        if (same_name(c.name, name)) return &c;
    return nullptr;
}

// Suggests only names that are close and also among the present controls, so that following the
// suggestion works.
std::string Session::unknown_control(const std::string& name) const {
    std::string line = "no variable '" + name + "' is read by the gauges shown";
    std::vector<std::string> near;
    for (const std::string& n : nearest_variable_names(name))
        if (control_named(n)) near.push_back(n);
    if (!near.empty()) line += " (did you mean " + join(near, " or ") + "?)";
    return line;
}

// A number as a person writes it: "3500", "0.5".
static std::string plain(double v) {
    char s[32];
    // %g keeps six significant digits and drops trailing zeros, so 1234567 would come out as
    // 1.23457e+06.
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

std::optional<std::string> Session::check_value(const std::string& name, double dial_value) const {
    const Control* c = control_named(name);
    if (!c) return unknown_control(name);
    // Anything but exactly 0 or 1 is refused for a switch, 0.5 as much as 2, before the range is
    // looked at.
    if (c->is_switch && dial_value != 0 && dial_value != 1) return c->name + " is a switch: 0 (off) or 1 (on)";
    // The test for finite values is needed by itself: comparisons with NaN are false, so NaN would
    // pass both range checks.
    if (!std::isfinite(dial_value) || dial_value < c->min || dial_value > c->max)
        return c->name + " takes " + plain(c->min) + " to " + plain(c->max) + " (" + c->unit + ")";
    return std::nullopt;
}

// Checks first and changes nothing when refused. A sweep of the same variable is ended, since it
// would write over the value at the next update. The control's own spelling of the name is
// recorded, not the one given.
std::optional<std::string> Session::set_value(const std::string& name, double dial_value) {
    if (auto refused = check_value(name, dial_value)) return refused;
    const Control* c = control_named(name);
    sweeps_.erase(std::remove_if(sweeps_.begin(), sweeps_.end(), [&](const Sweep& s) { return s.control == c->name; }),
                  sweeps_.end());
    set_control(*c, *aircraft_, dial_value);
    record_set(c->name, dial_value);
    return std::nullopt;
}

// One leg of a sweep between `low` and `high`, at the pace that takes
// sweep_seconds from one end to the other (at least one update).
SweepLeg Session::leg(double low, double high, double from, double to) {
    // At 18 updates per second, from 25 to 100 within 0 to 100 is a share of 0.75 and so 54
    // updates. Equal ends count as a full share, which avoids dividing by zero, and a leg of no
    // length still takes one update.
    const double share = high != low ? std::abs(to - from) / std::abs(high - low) : 1.0;
    return {++legs_, from, to, std::max(1L, std::lround(options_.rate * sweep_seconds * share))};
}

// Each sweep goes on from where it stands toward the end it is heading
// for, in what is left of its leg as a leg of its own.
void Session::replan_sweeps() {
    for (Sweep& s : sweeps_) {
        // A leg not yet begun has nothing behind it and stays as it is. For the others, a leg of
        // 72 updates with 18 done becomes one of 54 from the present value, with a new number. At
        // least one update is always left, because a finished leg has been replaced already.
        if (s.done == 0) continue;
        const double at = leg_value(s.leg.from, s.leg.to, s.done, s.leg.updates);
        s.leg = {++legs_, at, s.leg.to, s.leg.updates - s.done};
        s.done = 0;
    }
}

void Session::record_set(const std::string& name, double value) {
    // Cuts the running sweeps first, so that the new setting falls between two legs in the
    // recording and not inside one. record_click() does the same.
    replan_sweeps();
    recording_.set(name, value);
}

void Session::record_click(const ClickRecord& rec) {
    // A click that hit no gauge or was refused did nothing to the panel, so it is not recorded,
    // although click() still logs it.
    if (rec.gauge.empty() || rec.refused) return;
    replan_sweeps();
    recording_.click(rec.gauge, rec.x, rec.y);
}

// Ends the sweeps first, or they would move the variables away again. Only controls that differ
// from their start value are set and recorded, so resetting twice adds no further settings to the
// recording.
void Session::reset() {
    sweeps_.clear();
    for (const Control& c : controls_)
        if (control_value(c, *aircraft_) != c.start) {
            set_control(c, *aircraft_, c.start);
            record_set(c.name, c.start);
        }
    controls_changed_ = true;
    log("reset", "every variable shown back at its default");
}

std::optional<std::string> Session::sweep(const std::string& name, bool on, std::optional<double> from,
                                          std::optional<double> to) {
    const Control* c = control_named(name);
    if (!c) return unknown_control(name);
    // Limits not given are the control's own. `from` may be the larger of the two; both must lie
    // within the control's range, and this is checked before a sweep already running is touched.
    const double lo = from.value_or(c->min), hi = to.value_or(c->max);
    for (double v : {lo, hi})
        if (!std::isfinite(v) || v < c->min || v > c->max)
            return c->name + " sweeps within " + plain(c->min) + " to " + plain(c->max) + " (" + c->unit + ")";
    sweeps_.erase(std::remove_if(sweeps_.begin(), sweeps_.end(), [&](const Sweep& s) { return s.control == c->name; }),
                  sweeps_.end());
    replan_sweeps();
    if (on) {
        // From where the variable stands (within the sweep), so the needle does not jump.
        const double at = std::clamp(control_value(*c, *aircraft_), std::min(lo, hi), std::max(lo, hi));
        // Heads for `hi` unless it already stands there. In a sweep of 0 to 100 with the variable
        // at 30, the first leg goes from 30 to 100: a share of 0.7 and 50 updates at 18 per
        // second.
        sweeps_.push_back({c->name, lo, hi, leg(lo, hi, at, at == hi ? lo : hi)});
    }
    // The list of controls tells which of them are being swept, so it has to be sent again.
    controls_changed_ = true;
    return std::nullopt;
}

// Takes a pixel of the panel and answers with the gauge there and, in "at", the gauge's own pixel.
// Outside all gauges "gauge" stays null and the other details are left out.
nlohmann::json Session::hover(int px, int py) const {
    nlohmann::json j = {{"type", "hover"}, {"x", px}, {"y", py}, {"gauge", nullptr}};
    const auto h = current_ ? current_->runner->panel().hit(px, py) : std::nullopt;
    if (!h) return j;
    const PointInfo p = h->gauge->info(h->x, h->y);
    j["gauge"] = h->gauge->name();
    j["index"] = h->index;
    j["at"] = {h->x, h->y};
    j["area"] = p.area >= 0 ? nlohmann::json(p.area) : nlohmann::json();
    j["help_id"] = hex(p.help_id);
    j["tooltip"] = tooltip_text(p.help_id);
    j["cursor"] = cursor_name(p.cursor);
    return j;
}

// Without a gauge name the point is a pixel of the panel; with one it is a pixel of that gauge's
// own background. A returned string means that no click was made. A click that was made gives an
// empty optional even when the runner refused it, and its outcome is in `out`.
std::optional<std::string> Session::click(const std::string& gauge, int x, int y, nlohmann::json* out) {
    if (!current_) return std::string("no panel is shown");
    Runner& runner = *current_->runner;
    const Panel& panel = runner.panel();
    const std::string at = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    StillClick where{.x = x, .y = y};
    if (gauge.empty()) {
        if (!panel.hit(x, y)) return "no gauge at " + at;
    } else {
        // By key, as placement names gauges, or by name, as scenarios do.
        const Gauge* g = nullptr;
        for (size_t i = 0; i < panel.gauges.size() && !runner.alone(); ++i)
            if (same_name(Placements::key(panel.placement(i).number), gauge)) g = panel.gauges[i];
        if (!g) g = panel.find(gauge);
        if (!g) return "no gauge '" + gauge + "' is shown";
        if (x < 0 || y < 0 || x >= g->background_width() || y >= g->background_height())
            return at + " lies outside " + g->name() + "'s " + std::to_string(g->background_width()) + " x " +
                   std::to_string(g->background_height()) + " pixels";
        where = {g->name(), x, y};
        // Names lead to the first placement, so a click by name would land on the wrong gauge when
        // the key meant a later one. Such a click is turned into a pixel of the panel instead.
        if (panel.find(g->name()) != g) {
            // A second placement of a gauge: clicked at a panel pixel of its that hits that pixel of it.
            const int px = g->x + int(int64_t(x) * g->width / g->background_width());
            // The product is taken in 64 bits so that it cannot overflow before the division. With
            // a background of 200 pixels shown in 100, pixels 50 and 51 both come to 25, and one
            // panel pixel can hit only one of them; that is why the hit is compared with the pixel
            // asked for.
            const int py = g->y + int(int64_t(y) * g->height / g->background_height());
            const auto hit = panel.hit(px, py);
            if (!hit || hit->gauge != g || hit->x != x || hit->y != y)
                return gauge + " is another placement of " + g->name() + ", and its pixel " + at +
                       " is not to be hit from the picture: click it at a pixel of the picture";
            where = {.x = px, .y = py};
        }
    }
    const ClickRecord rec = runner.click(where);
    record_click(rec);
    log("click", runner.line(rec));
    collect();  // the events it sent, in order before the next update's
    if (out) {
        *out = click_json(rec);
        (*out)["type"] = "clicked";
    }
    return std::nullopt;
}

// Makes every check before the playback is replaced, so a refused scenario leaves the one already
// loaded untouched. One that passes is loaded but not played: it stands at position 0 until
// play_scenario() is called.
std::optional<std::string> Session::load_scenario(const std::string& name, const std::string& text,
                                                  const std::string& folder) {
    std::string e;
    // "panel" in the scenario resolves against its own folder, or, for one
    // sent by the page (whose folder is not known), the panel's.
    const std::string path = join_path(!folder.empty() ? folder : panel_mode_ ? config_.folder : ".", file_name(name));
    auto sc = parse_scenario(text, path, &e);
    // Messages name the scenario as the user has it (the path given, or the
    // page's file name), not the path made up for it in the panel's folder.
    if (!sc) return e.compare(0, path.size(), path) == 0 ? name + e.substr(path.size()) : e;
    // A scenario of a panel plays on that panel (a module alone plays any).
    if (panel_mode_ && !same_file(file_identity(sc->panel), file_identity(options_.target)))
        return name + " plays " + sc->panel + ", not the panel shown (" + options_.target + ")";
    if (panel_mode_ && sc->window != options_.window)
        return name + " plays [Window" + Placements::key(sc->window).substr(5) + "], not the [Window" +
               Placements::key(options_.window).substr(5) + "] shown";
    if (sc->total_updates() > longest_live_scenario)
        return name + ": " + std::to_string(sc->total_updates()) + " updates; live play takes at most " +
               std::to_string(longest_live_scenario);
    // Every click must land inside a gauge shown.
    for (const ScenarioStep& s : sc->steps) {
        // The coordinates are pixels of the gauge's own background, the same as in click(), and
        // not of the panel.
        if (!s.click) continue;
        const std::string at = name + ": steps[" + std::to_string(s.index) + "].click";
        const Gauge* g = current_ ? current_->runner->panel().find(s.click->gauge) : nullptr;
        if (!g) return at + ".gauge: no gauge '" + s.click->gauge + "' is shown";
        if (s.click->x < 0 || s.click->y < 0 || s.click->x >= g->background_width() ||
            s.click->y >= g->background_height())
            return at + ": (" + std::to_string(s.click->x) + ", " + std::to_string(s.click->y) + ") lies outside " +
                   g->name() + "'s " + std::to_string(g->background_width()) + " x " +
                   std::to_string(g->background_height()) + " pixels";
    }
    if (sc->update_rate != options_.rate)
        problem("warning", name + " is written for " + plain(sc->update_rate) + " updates per second; it plays at " +
                               plain(options_.rate));
    // From here on the old scenario is gone. Playing is switched off and any seek is ended before
    // seek(0), so that the seek remembers "not playing" and leaves the new scenario waiting at its
    // start.
    playback_.emplace(std::move(*sc));
    playing_ = false;
    seek_to_ = -1;
    playback_changed_ = true;
    log("scenario", "scenario " + file_name(name) + " loaded: " + std::to_string(playback_->total()) + " updates");
    // It starts from the beginning: the aircraft as at the start, the needles at rest.
    return seek(0);
}

std::optional<std::string> Session::play_scenario(bool playing) {
    if (!playback_) return std::string("no scenario is loaded");
    seek_to_ = -1;  // a seek under way stops where it has come to
    // Playing at the end starts the scenario over through seek(0). If that fails, the reason is
    // returned and `playing` does not take effect.
    if (playing && playback_->at_end()) {
        if (auto e = seek(0)) return e;
    }
    playing_ = playing;
    playback_changed_ = true;
    return std::nullopt;
}

// Goes to a position by running the updates that lead there. Forward it continues from where it
// is; backward it has to start over, so a seek from 500 to 300 reloads the modules and runs 300
// updates. Position 0 always starts over, even when nothing has been played yet.
std::optional<std::string> Session::seek(long position) {
    if (!playback_) return std::string("no scenario is loaded");
    if (position < 0 || position > playback_->total())
        return "position " + std::to_string(position) + " is outside the scenario's 0 to " +
               std::to_string(playback_->total());
    if (position < playback_->position() || position == 0) {
        // Start over: the aircraft as at the start, the modules loaded afresh.
        Scenario sc = playback_->scenario();
        // The scenario was copied out first, because emplace destroys the playback that holds it.
        playback_.emplace(std::move(sc));
        *aircraft_ = Aircraft();
        // The new state was assigned into the existing aircraft object, whose address the hosts
        // were given, and the starting settings are applied on top of it.
        for (const Setting& s : options_.settings) aircraft_->set(s);
        sweeps_.clear();
        std::string e;
        auto fresh = current_ ? rebuild(*current_, &e) : nullptr;
        if (!fresh) return "cannot start the scenario over: " + e;
        const uint64_t generation = generation_;
        adopt(std::move(fresh), "the scenario started over");
        generation_ = generation + 1;
        // The host clock starts again with the aircraft; said in the log, whose
        // times would otherwise seem to run backwards from here.
        log("scenario", "scenario " + file_name(playback_->scenario().path) +
                            " starts over: the aircraft as at its start, host time from 0");
    }
    // Remembered only when no seek is under way. seek_ahead() sets playing_ for its own use, so a
    // second seek before the first has ended would otherwise take that for the user's wish.
    if (!seeking()) playing_after_seek_ = playing_;
    seek_to_ = position;
    // The first step is made at once, so a short seek may be finished on return; a longer one goes
    // on with the ticks that follow.
    seek_ahead(seek_step());
    playback_changed_ = true;
    return std::nullopt;
}

void Session::seek_ahead(std::chrono::steady_clock::duration budget) {
    if (!seeking() || !playback_) return;
    const auto until = std::chrono::steady_clock::now() + budget;
    // update_once() plays the scenario only while this is set; the user's own choice waits in
    // playing_after_seek_.
    playing_ = true;
    // At least one update a step, however slow the gauges, so that a seek
    // ends; none while a module process is still at work on the last one,
    // so that no gauge misses an update, and none that waits for a module
    // process past the step's end.
    Host& host = *current_->host;
    do {
        // Tested before each update, so a seek to the present position makes none. playing_ turns
        // false during the loop when the scenario ends.
        if (playback_->position() >= seek_to_ || !playing_) break;
        if (!host.settle()) break;
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        // Waits for a module no longer than is left of this step, but at least 1 ms and never
        // longer than an ordinary update would, 27.8 ms at 18 per second.
        host.patience = std::clamp(left, 0.001, 0.5 / options_.rate);
        update_once();
    } while (std::chrono::steady_clock::now() < until);
    host.patience = 0.5 / options_.rate;
    if (playback_->position() >= seek_to_ || !playing_) {
        seek_to_ = -1;
        // Goes on playing only if it was playing before the seek and the scenario has not run out
        // on the way.
        playing_ = playing_after_seek_ && playing_ && !playback_->at_end();
    }
    playback_changed_ = true;
}

std::chrono::steady_clock::duration Session::seek_step() const {
    // Half an update's period, about 27.8 ms at 18 per second. The server runs everything on one
    // thread, so the other half remains for the messages of the pages while a seek goes on.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(0.5 / options_.rate));
}

// ---- placement ----

namespace {

const std::string not_a_panel = "a module shown alone has no panel file to place its gauge in";

}  // namespace

// As with the other edits below, the change goes into placements_ first, which can refuse it, and
// apply_placement() then brings the running panel into line.
std::optional<std::string> Session::place(int number, int x, int y, std::optional<int> width, std::optional<int> height,
                                          long gesture) {
    if (!panel_mode_) return not_a_panel;
    if (auto refused = placements_.move(number, x, y, width, height, gesture)) return refused;
    return apply_placement();
}

std::optional<std::string> Session::add_gauge(const std::string& module, int x, int y) {
    if (!panel_mode_) return not_a_panel;
    const auto found = modules_found();
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& m) { return same_name(m.first, module); });
    if (it == found.end()) return "no module '" + module + "' is beside the panel file or in the gauge folders";
    // Its gauge's name comes from the module, once loaded.
    if (auto refused = placements_.add(it->first, "", x, y)) return refused;
    return apply_placement();
}

std::optional<std::string> Session::remove_gauge(int number) {
    if (!panel_mode_) return not_a_panel;
    if (auto refused = placements_.remove(number)) return refused;
    return apply_placement();
}

std::optional<std::string> Session::undo() {
    if (!panel_mode_) return not_a_panel;
    if (!placements_.undo()) return std::string("nothing to undo");
    return apply_placement();
}

std::optional<std::string> Session::redo() {
    if (!panel_mode_) return not_a_panel;
    if (!placements_.redo()) return std::string("nothing to redo");
    return apply_placement();
}

// Puts the gauges where the placement says: moved and sized where they run,
// or the panel loaded again when gauges came or went.
std::optional<std::string> Session::apply_placement() {
    placement_changed_ = true;
    picture_fresh_ = false;
    const std::vector<PanelGauge>& want = placements_.gauges();
    Panel& panel = current_->runner->panel();
    const PanelWindow* loaded = panel.config.window(options_.window);
    // The gauges can be moved while running only if the placement has the same lines in the same
    // order as the loaded panel. One line more, one less or another module at any position calls
    // for a load.
    bool live = loaded && loaded->gauges.size() == want.size();
    for (size_t i = 0; live && i < want.size(); ++i) {
        const PanelGauge& was = loaded->gauges[i];
        live = was.module == want[i].module && was.gauge == want[i].gauge;
        // A gauge left out is a crossed box the host placed: it moves with a load.
        if (live && !same_placement(was, want[i]))
            live = std::find(panel.lines.begin(), panel.lines.end(), i) != panel.lines.end();
    }
    if (live) {
        for (size_t i = 0; i < panel.gauges.size(); ++i) panel.place(i, want[panel.lines[i]]);
        return std::nullopt;
    }
    std::vector<Problem> problems;
    std::string e;
    auto next = load(problems, &e);
    if (!next) return e;
    adopt(std::move(next), "gauges were added or taken out");
    for (const Problem& p : problems) problem(p.level, p.text);
    const Panel& now = current_->runner->panel();
    // A gauge just added was placed without a name; the one its module gave it is filled in now,
    // by the gauge's number.
    for (size_t i = 0; i < now.gauges.size(); ++i)
        placements_.name_gauge(want[now.lines[i]].number, now.gauges[i]->name());
    return std::nullopt;
}

// Writes the placement into the panel file. Nothing is written unless it has changed, the path is
// the file itself, the disk still holds the text last read, and the new text reads back correctly.
// `force` sets aside only the comparison with the disk. `result` is filled in on refusals as well,
// so the page can tell a conflict from other reasons.
std::optional<std::string> Session::save(bool force, nlohmann::json* result) {
    if (!panel_mode_) return std::string("a module shown alone has no panel file to save");
    const std::string& path = options_.target;
    const std::string name = file_name(path);
    nlohmann::json out = {{"file", name}, {"saved", false}};
    const auto done = [&](std::optional<std::string> refused) {
        if (result) *result = out;
        return refused;
    };
    if (!placements_.edited()) {
        out["message"] = name + " places the gauges so already";
        return done(std::nullopt);
    }
    if (is_link(path)) return done(name + " is a link: save writes only a panel file itself, not one a link names");
    bool too_large = false;
    const auto disk = read_file_at_most(path, panel_max_file_bytes, &too_large);
    // A file that has gone or cannot be read is a conflict too, not only one with other text.
    if (!force && (!disk || std::string(disk->begin(), disk->end()) != placements_.text())) {
        out["conflict"] = true;
        return done(name + " has changed on disk since it was read; saving would write over that change");
    }
    // What is written must read back as the gauges are placed.
    const std::string text = placements_.saved_text();
    PanelError perr;
    auto reread = parse_panel_config(text, path, &perr);
    std::string wrong = reread ? "" : perr.text();
    if (reread) {
        const PanelWindow* w = reread->window(options_.window);
        const std::vector<PanelGauge>& want = placements_.gauges();
        // Compared line by line, stopping at the first that differs, so the message names one
        // gauge. The file on disk has not been touched at this point.
        for (size_t i = 0; wrong.empty() && i < want.size(); ++i)
            if (!w || i >= w->gauges.size() || !same_placement(w->gauges[i], want[i]))
                wrong = Placements::key(want[i].number) + " would not read back as placed";
    }
    if (!wrong.empty()) return done("cannot save the placement: " + wrong);
    std::string e;
    if (!write_file_atomic(path, text, &e)) return done("cannot save " + name + ": " + e);
    // Listed before saved() gives placements_ the written text as its new basis.
    const std::vector<std::string> changes = placements_.changes();
    config_ = *reread;
    placements_.saved(text, config_);
    // Takes the file as it is now for known, so that the session's own write does not come back
    // from poll_files() as a change and cause a reload.
    watch_.accept(path);
    disk_changed_ = false;
    placement_changed_ = true;
    const std::string line = "saved " + name + ": " + join(changes, "; ");
    log("save", line);
    out["saved"] = true;
    out["message"] = line;
    out["changes"] = changes;
    return done(std::nullopt);
}

std::optional<std::string> Session::revert() {
    if (!panel_mode_) return not_a_panel;
    // Cleared before the load, because load() keeps an edited placement and would otherwise put it
    // over the file again. For the same reason the edits are gone even when the load fails.
    placements_ = Placements();
    placement_read_ = false;
    disk_changed_ = false;
    std::vector<Problem> problems;
    std::string e;
    auto next = load(problems, &e);
    if (!next) return e + " (the placement not saved is let go; the panel goes on as it was)";
    adopt(std::move(next), "the placement was reverted to the panel file");
    for (const Problem& p : problems) problem(p.level, p.text);
    log("reload", "placement reverted to " + file_name(options_.target) + " as it is on disk");
    return std::nullopt;
}

// Lists the modules that can be added, by name without the extension. The panel's own folder comes
// first, and the first file of a name wins, so a module beside the panel hides one of the same
// name in a gauge folder. Sorting is left to the end so as not to disturb that order.
std::vector<std::pair<std::string, std::string>> Session::modules_found() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> folders = {config_.folder};
    folders.insert(folders.end(), options_.gauge_folders.begin(), options_.gauge_folders.end());
    for (const std::string& folder : folders)
        for (const std::string& entry : folder_entries(folder)) {
            if (entry.size() <= 4 || !same_name(entry.substr(entry.size() - 4), ".gau")) continue;
            const std::string name = entry.substr(0, entry.size() - 4);
            if (std::none_of(out.begin(), out.end(), [&](const auto& m) { return same_name(m.first, name); }))
                out.push_back({name, join_path(folder, entry)});
        }
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json Session::placement_json() const {
    if (!panel_mode_) return nullptr;
    nlohmann::json gauges = nlohmann::json::array();
    for (const PanelGauge& g : placements_.gauges())
        gauges.push_back({{"key", Placements::key(g.number)},
                          {"number", g.number},
                          {"module", g.module},
                          {"gauge", g.gauge},
                          {"x", g.x},
                          {"y", g.y},
                          {"w", g.width ? nlohmann::json(*g.width) : nlohmann::json()},
                          {"h", g.height ? nlohmann::json(*g.height) : nlohmann::json()}});
    return {{"file", file_name(options_.target)}, {"edited", placements_.edited()},
            {"can_undo", placements_.can_undo()}, {"can_redo", placements_.can_redo()},
            {"disk_changed", disk_changed_},      {"gauges", gauges}};
}

// ---- recording ----

std::optional<nlohmann::json> Session::recording(std::string* why) const {
    if (!panel_mode_) {
        if (why) *why = "a module shown alone has no panel file for a scenario to play on";
        return std::nullopt;
    }
    std::vector<std::string> notes;
    if (placements_.edited())
        notes.push_back("the placement on the page is not saved: this plays the panel file as it is on disk");
    // The panel is named by its full path, so the recorded scenario does not depend on the folder
    // it is later kept in.
    return recording_.scenario(full_path(options_.target), options_.window, options_.rate, notes);
}

std::optional<std::string> Session::expect_here(bool picture, nlohmann::json* added) {
    if (!panel_mode_) return std::string("a module shown alone has no panel file for a scenario to play on");
    nlohmann::json e = {{"readings", nlohmann::json::object()}};
    const Panel& panel = current_->runner->panel();
    for (const Gauge* g : panel.gauges) {
        if (panel.find(g->name()) != g) continue;  // a gauge placed again is named as its first placement
        // Elements without a reading, or with one that is not finite, are passed over: there is no
        // number to compare with later.
        for (const ElementReading& r : readings_of(*g, *aircraft_))
            if (r.value && std::isfinite(*r.value)) e["readings"][r.path] = *r.value;
    }
    // With no readings the key is taken out altogether, so an expectation can consist of a picture
    // alone, and one with neither is refused below.
    if (e["readings"].empty()) e.erase("readings");
    if (picture) e["picture"] = "session-" + std::to_string(expects_ + 1) + ".png";
    if (e.empty()) return std::string("nothing to expect: no element has a reading yet");
    // The picture counter moves only after the recording has accepted the expectation. A refused
    // attempt uses up no number, and the pictures run session-1.png, session-2.png without gaps.
    if (!recording_.expect(e)) return std::string("nothing has been recorded yet: expect after an update");
    if (picture) ++expects_;
    if (added) *added = e;
    log("record", "expected here, at update " + std::to_string(recording_.updates()) + " of the recording");
    return std::nullopt;
}

// ---- tests ----

std::vector<std::string> Session::test_files() const {
    std::vector<std::string> found, out;
    if (!panel_mode_) return out;
    tests_in(config_.folder, found);
    for (const std::string& f : found) {
        // Cuts off the panel's folder: with the folder /p, the file /p/tests/a.test.json becomes
        // tests/a.test.json. The min keeps substr from throwing when a path is shorter than the
        // folder's.
        std::string relative = f.substr(std::min(f.size(), config_.folder.size()));
        while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) relative.erase(0, 1);
        out.push_back(relative);
    }
    return out;
}

std::optional<std::string> Session::start_test(const std::string& file) {
    if (!panel_mode_) return std::string("a module shown alone has no panel file for a test to play on");
    if (test_.running()) return "a test is running already (" + test_file_ + ")";
    // The name must be exactly one of those test_files() lists now, so a path made up by the
    // caller is not accepted, and a test file added since the page opened is.
    const std::vector<std::string> files = test_files();
    if (std::find(files.begin(), files.end(), file) == files.end())
        return "no test '" + file + "' under the panel file's folder" +
               (files.empty() ? std::string(" (it holds no *.test.json)") : " (it holds " + join(files) + ")");
    std::string e;
    // Each run gets a new folder for what it produces, so it does not mix with the results of an
    // earlier one.
    const std::string out = copies_.new_folder(&e);
    if (out.empty()) return e;
    if (!test_.start(join_path(config_.folder, file), out, options_.gauge_folders, &e)) return e;
    // Set only once the test has started, since poll_test() and the refusal of a second test name
    // the running test by it.
    test_file_ = file;
    log("test", "test " + file + " started");
    return std::nullopt;
}

std::optional<nlohmann::json> Session::poll_test() {
    // Meant to be asked again and again: it answers nothing until a test has finished, then gives
    // its result as the message for the page and logs it.
    const auto r = test_.finished();
    if (!r) return std::nullopt;
    nlohmann::json pictures = nlohmann::json::array();
    for (size_t i = 0; i < r->pictures.size(); ++i) {
        const TestPicture& p = r->pictures[i];
        // The result and the image data are matched by position. The message says only which
        // images exist; the images themselves are handed out by test_pictures() under the same
        // index.
        const TestRun::Pictures& got = test_.pictures()[i];
        pictures.push_back({{"step", p.step},
                            {"golden", file_name(p.golden)},
                            {"outcome", p.outcome},
                            {"detail", p.detail},
                            {"expected", !got.expected.empty()},
                            {"actual", !got.actual.empty()},
                            {"diff", !got.diff.empty()}});
    }
    last_test_ = {{"type", "tested"},        {"file", test_file_},    {"passed", r->passed},
                  {"failures", r->failures}, {"updates", r->updates}, {"expectations", r->expectations},
                  {"seconds", r->seconds},   {"pictures", pictures}};
    // A failed test is logged as a fault with its first failure only; the full list is in the
    // message.
    log(r->passed ? "test" : "fault", "test " + test_file_ + (r->passed ? " passed" : " failed") +
                                          (r->failures.empty() ? "" : ": " + r->failures.front()));
    return last_test_;
}

const TestRun::Pictures* Session::test_pictures(size_t i) const {
    // Null for an index out of range. The pointer leads into test_, so it is not for keeping.
    return i < test_.pictures().size() ? &test_.pictures()[i] : nullptr;
}

// ---- reload ----

std::optional<nlohmann::json> Session::poll_files() {
    // Loads everything afresh whichever watched file changed, and gives the message for the page,
    // or nothing when no file did. The aircraft is not started over, so the variables keep their
    // values across the reload.
    const std::vector<std::string> changed = watch_.poll();
    if (changed.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const std::string& c : changed) names.push_back(file_name(c));
    std::vector<Problem> problems;
    std::string e;
    auto next = load(problems, &e);
    nlohmann::json msg = {{"type", "reloaded"}, {"changed", names}};
    if (!next) {
        // The last good load goes on; its watch starts from the files as they are now.
        std::vector<std::string> paths = current_ ? current_->watched : std::vector<std::string>{options_.target};
        watch_.watch(paths);
        const std::string line = e + " (the panel goes on as it was)";
        problem("fault", line);
        log("reload", "reload after " + join(names) + " changed failed: " + line);
        msg["ok"] = false;
        msg["message"] = line;
        return msg;
    }
    // Copied before adopt(), which destroys the load it belongs to.
    const std::vector<std::string> was_left_out = current_ ? current_->left_out : std::vector<std::string>{};
    adopt(std::move(next), "reloaded after " + join(names) + " changed");
    for (const Problem& p : problems) problem(p.level, p.text);
    std::string line = "reloaded after " + join(names) + " changed";
    std::vector<std::string> back;
    for (const std::string& m : was_left_out)
        if (std::find(current_->left_out.begin(), current_->left_out.end(), m) == current_->left_out.end())
            back.push_back(m);
    // If A and B were left out before and only B is now, the line ends with "; back: A; left out:
    // B".
    if (!back.empty()) line += "; back: " + join(back);
    if (!current_->left_out.empty()) line += "; left out: " + join(current_->left_out);
    log("reload", line);
    msg["ok"] = true;
    msg["message"] = line;
    return msg;
}

}  // namespace gb
