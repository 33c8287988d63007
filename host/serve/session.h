// A live panel: one window of a panel file (or one module alone) on a host,
// updated at the host rate, worked from a web page through the server.
//
// Everything here runs on the server's one thread, so module routines are
// called one at a time, as modules expect. The aircraft outlives every load:
// a reload (a module, the panel file or its background changed on disk)
// keeps the variables' values. Each load runs private copies of the module
// files (see copies.h); a module that fails to load is left out with a
// message and the rest of the panel goes on; a panel that cannot be read at
// all leaves the last good load running.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "canvas.h"
#include "host.h"
#include "panel.h"
#include "report.h"
#include "serve/controls.h"
#include "serve/copies.h"
#include "serve/placement.h"
#include "serve/playback.h"
#include "serve/recording.h"
#include "serve/test_run.h"
#include "serve/watch.h"

namespace gb {

struct SessionOptions {
    std::string target;                      // a panel file (.cfg) or a module
    std::vector<std::string> gauge_folders;  // --gauges in order, then the default
    int window = 0;
    double rate = 18.0;             // host updates per second
    std::string file_key;           // which background of the window (panel's --file-key)
    std::vector<Setting> settings;  // the aircraft's starting values (--set), again when a scenario starts over
    std::function<void(const std::string&)> warn;  // a warning for the terminal too; may be empty
};

// The share of an update's period a gauge's routines may take before the
// session warns that it slows the page (once a gauge, in the page and by
// SessionOptions::warn).
inline constexpr double slow_gauge_share = 0.5;

// A rectangle of the picture, in panel pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

class Session {
public:
    explicit Session(SessionOptions options);
    ~Session();  // kill and deinit of every module, then the copies removed

    // The first load; false with the reason when there is nothing to show
    // (a panel file that cannot be read, a module alone that cannot load).
    bool open(std::string* error);
    // Kills the gauges and runs their modules' deinit and detach routines,
    // as the session's end does; what those did wrong (a fault, a service
    // called), one line each, naming the user's files. A reload says the
    // same of the modules it lets go in the problems and the log.
    std::vector<std::string> finish();

    // ---- the clock ----
    void tick();  // one update, unless paused
    void step();  // one update even while paused
    void set_paused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }
    long updates() const { return updates_; }
    double rate() const { return options_.rate; }

    // ---- what the page shows ----
    // The picture as `panel` (or `render`, for a module alone) draws this state.
    const Canvas& picture();
    // Where the picture can change from one update to the next: the gauges' boxes.
    std::vector<Box> moving_regions() const;
    // Bumps on every load: the page takes the panel afresh, frames go whole.
    uint64_t generation() const { return generation_; }
    nlohmann::json describe() const;  // the "panel" message
    // The "state" message: the clock and the values, and what changed since
    // the last one (controls, problems, log, scenario); `full` has all of
    // them, for a page that has just opened, and leaves the changes to go out.
    nlohmann::json state(bool full);
    double time() const;                    // host seconds
    nlohmann::json values() const;          // each control's value, in its unit, by name
    nlohmann::json placement_json() const;  // where the gauges stand (null for a module alone)

    // ---- what the page does; each returns the reason when refused ----
    std::optional<std::string> check_value(const std::string& name,
                                           double dial_value) const;  // as set_value, setting nothing
    std::optional<std::string> set_value(const std::string& name, double dial_value);
    std::optional<std::string> sweep(const std::string& name, bool on, std::optional<double> from,
                                     std::optional<double> to);
    void reset();  // every variable shown back at its default, no sweep
    nlohmann::json hover(int px, int py) const;
    // At a pixel of the picture (`gauge` empty), or of a gauge, named by its
    // key ("gauge05") or its name, in its background's pixels.
    std::optional<std::string> click(const std::string& gauge, int x, int y, nlohmann::json* out);
    // `folder`: the scenario's own, where its "panel" is found; empty for
    // one the page sent, taken as if it stood beside the panel file.
    std::optional<std::string> load_scenario(const std::string& name, const std::string& text,
                                             const std::string& folder = {});
    std::optional<std::string> play_scenario(bool playing);
    // Moves the scenario to `position`: plays ahead for at most a step's
    // time (seek_step), the rest in later steps (seek_ahead), so that a seek
    // far ahead never holds the server longer than that.
    std::optional<std::string> seek(long position);
    bool seeking() const { return seek_to_ >= 0; }
    // Plays on toward the position sought for at most `budget`.
    void seek_ahead(std::chrono::steady_clock::duration budget);
    std::chrono::steady_clock::duration seek_step() const;  // half an update's period

    // ---- placement: where the gauges of the panel file's window stand ----
    // (refused for a module shown alone). Gauges are named by number, as
    // their keys (3 for gauge03); positions and sizes in design units. A
    // move or a size takes effect at once, the gauges running on; a gauge
    // added or taken out loads the panel again with the values kept. While
    // the placement is not saved, a reload keeps it, and a panel file
    // changed on disk meanwhile is not read (the page is told).
    const Placements* placements() const { return panel_mode_ ? &placements_ : nullptr; }
    std::optional<std::string> place(int number, int x, int y, std::optional<int> width, std::optional<int> height,
                                     long gesture = 0);
    // A module found beside the panel file or in the gauge folders (modules_found).
    std::optional<std::string> add_gauge(const std::string& module, int x, int y);
    std::optional<std::string> remove_gauge(int number);
    std::optional<std::string> undo();
    std::optional<std::string> redo();
    // Writes the placement into the panel file read, only its gauge lines
    // changed (panel_edit.h), through a file beside it renamed over it; a
    // file changed on disk since it was read only when `force` (*result
    // says "conflict" when that stopped it). *result says what was saved.
    std::optional<std::string> save(bool force, nlohmann::json* result);
    // The panel file as it is on disk, the placement not saved let go.
    std::optional<std::string> revert();
    // The modules a gauge can be added from: the panel's folder first, then
    // the gauge folders, each name once (where the simulator would take it).
    std::vector<std::pair<std::string, std::string>> modules_found() const;  // name, path

    // ---- tests: gaugebench test run for the page ----
    // The *.test.json files under the panel file's folder, as paths from it.
    std::vector<std::string> test_files() const;
    // Runs the test of one of them in a process of its own (test_run.h).
    std::optional<std::string> start_test(const std::string& file);
    bool testing() const { return test_.running(); }
    // The "tested" message, once the test under way has ended.
    std::optional<nlohmann::json> poll_test();
    const nlohmann::json& last_test() const { return last_test_; }  // null before the first
    // The pictures of picture `i` of the last test; null when there is none such.
    const TestRun::Pictures* test_pictures(size_t i) const;

    // ---- reload ----
    // Reloads when a watched file has changed; the "reloaded" message when it did.
    std::optional<nlohmann::json> poll_files();

    // ---- recording ----
    // What has been done since the panel last started afresh (opened,
    // reloaded, started over, gauges added or taken out), as a scenario of
    // the panel file (by its full path) that `gaugebench run` plays to the
    // same pictures; nullopt and why for a module shown alone.
    std::optional<nlohmann::json> recording(std::string* why) const;
    // Adds to the recording, after the last update, what `gaugebench test`
    // is to find there: every element's reading as it stands, and the
    // picture (with `picture`) as the golden "session-N.png" beside the
    // scenario, which `gaugebench test --update` writes the first time.
    // The expectation added, or the reason when there is none to add.
    std::optional<std::string> expect_here(bool picture, nlohmann::json* added);

    // The latest log entries, for a page that has just opened.
    nlohmann::json history() const;

private:
    struct Load;
    std::unique_ptr<Host> make_host() const;
    struct ServingCurrent;
    // A control moved back and forth between `low` and `high`, one leg at a
    // time (recording.h): planned again from where it stands at every
    // action recorded, so that what is left of a leg is a whole one.
    struct Sweep {
        std::string control;
        double low, high;  // in the control's unit
        SweepLeg leg;
        long done = 0;  // updates of the leg played
    };
    struct Problem {
        std::string level;  // "fault", "warning"
        std::string text;
    };

    std::unique_ptr<Load> load(std::vector<Problem>& problems, std::string* error);
    PanelConfig placed_config() const;  // the panel as read, its window's gauges as placed
    std::optional<std::string> apply_placement();
    std::unique_ptr<Load> rebuild(const Load& from, std::string* error);
    void adopt(std::unique_ptr<Load> next, const std::string& why);  // the recording starts afresh, saying why
    SweepLeg leg(double low, double high, double from, double to);
    void replan_sweeps();
    void record_set(const std::string& name, double value);
    void record_click(const ClickRecord& rec);
    void update_once();
    void collect();
    void log(const std::string& kind, const std::string& text, std::optional<double> value = std::nullopt);
    void problem(const std::string& level, const std::string& text);
    const Control* control_named(const std::string& name) const;
    std::string unknown_control(const std::string& name) const;

    SessionOptions options_;
    bool panel_mode_ = false;
    PanelConfig config_;  // as last read
    Placements placements_;
    bool placement_changed_ = true;  // for the next state message
    bool disk_changed_ = false;      // the panel file changed on disk while the placement was not saved
    bool placement_read_ = false;
    std::unique_ptr<Aircraft> aircraft_;
    PrivateCopies copies_;
    std::unique_ptr<Load> current_;
    FileWatch watch_;
    uint64_t generation_ = 0;
    bool paused_ = false;
    long updates_ = 0;
    bool picture_fresh_ = false;
    Canvas picture_;

    std::vector<Control> controls_;
    bool controls_changed_ = true;
    std::vector<Sweep> sweeps_;
    long legs_ = 0;  // legs planned
    Recording recording_;
    TestRun test_;
    std::string test_file_;
    nlohmann::json last_test_;
    int expects_ = 0;  // pictures expected in the recording

    std::optional<Playback> playback_;
    bool playing_ = false;
    long seek_to_ = -1;                // the position a seek under way plays ahead to
    bool playing_after_seek_ = false;  // whether it plays on once there
    bool playback_changed_ = false;

    std::set<std::string> slow_;  // gauges warned of as too slow for the rate
    std::vector<Problem> problems_;
    bool problems_changed_ = true;
    std::deque<nlohmann::json> log_, log_unsent_;
};

}  // namespace gb
