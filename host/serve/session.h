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
#include "serve/controls.h"
#include "serve/copies.h"
#include "serve/playback.h"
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
    double time() const;  // host seconds

    // ---- what the page does; each returns the reason when refused ----
    std::optional<std::string> set_value(const std::string& name, double dial_value);
    std::optional<std::string> sweep(const std::string& name, bool on, std::optional<double> from,
                                     std::optional<double> to);
    nlohmann::json hover(int px, int py) const;
    std::optional<std::string> click(int px, int py, nlohmann::json* out);
    std::optional<std::string> load_scenario(const std::string& name, const std::string& text);
    std::optional<std::string> play_scenario(bool playing);
    // Moves the scenario to `position`: plays ahead for at most a step's
    // time (seek_step), the rest in later steps (seek_ahead), so that a seek
    // far ahead never holds the server longer than that.
    std::optional<std::string> seek(long position);
    bool seeking() const { return seek_to_ >= 0; }
    // Plays on toward the position sought for at most `budget`.
    void seek_ahead(std::chrono::steady_clock::duration budget);
    std::chrono::steady_clock::duration seek_step() const;  // half an update's period

    // ---- reload ----
    // Reloads when a watched file has changed; the "reloaded" message when it did.
    std::optional<nlohmann::json> poll_files();

    // The latest log entries, for a page that has just opened.
    nlohmann::json history() const;

private:
    struct Load;
    struct ServingCurrent;
    struct Sweep {
        std::string control;
        double from, to;   // in the control's unit
        double phase = 0;  // 0..2 over one back-and-forth
    };
    struct Problem {
        std::string level;  // "fault", "warning"
        std::string text;
    };

    std::unique_ptr<Load> load(std::vector<Problem>& problems, std::string* error);
    std::unique_ptr<Load> rebuild(const Load& from, std::string* error);
    void adopt(std::unique_ptr<Load> next);
    void update_once();
    void collect();
    void log(const std::string& kind, const std::string& text, std::optional<double> value = std::nullopt);
    void problem(const std::string& level, const std::string& text);
    const Control* control_named(const std::string& name) const;
    std::string unknown_control(const std::string& name) const;

    SessionOptions options_;
    bool panel_mode_ = false;
    PanelConfig config_;  // as last read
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
