// What has been done to a live panel since it last started afresh, as a
// scenario (scenario.h) that `gaugebench run` plays to the same pictures:
// the variables as they stood at the start, then every value set, every
// click and the updates between them, in order, at the host's updates.
//
// Pictures come out the same because every value reaches the aircraft as
// the same number by the same call in both: a value set is written as it
// was set (JSON keeps a double exactly), and a stretch of a sweep is written
// as a ramp only when the sweep made its values by the ramp's own formula
// over the same stretch (one leg of it, whole); any other stretch is written
// as a value set before each update.
#pragma once
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aircraft.h"

namespace gb {

// A leg of a sweep: `name` moved from `from` to `to` over `updates` updates,
// reaching `to` on the last; its value before update i (from 1) is
// leg_value(from, to, i, updates), as a scenario's ramp computes it.
struct SweepLeg {
    long id = 0;  // one for each leg
    double from = 0, to = 0;
    long updates = 1;
};
double leg_value(double from, double to, long i, long updates);

class Recording {
public:
    // Starts afresh from `aircraft` as it stands now: each variable whose
    // value differs from a fresh aircraft's is set first, in host units.
    void start(const Aircraft& aircraft, double time, const std::string& why);

    // ---- before the next update, in order ----
    void set(const std::string& name, double value);  // a name Aircraft::set_named takes
    // A sweep's value for the coming update: update `i` (from 1) of `leg`.
    void sweep(const std::string& name, const SweepLeg& leg, long i);
    void click(const std::string& gauge, int x, int y);
    void note(const std::string& text);
    void update();  // one update ran
    // What `gaugebench test` is to find after the last update (an "expect"
    // object, expectation.h), joined to any expected there before; false
    // before the first update.
    bool expect(const nlohmann::json& expectation);

    long updates() const { return updates_; }
    double started_at() const { return started_at_; }

    // The scenario of the panel file `panel` (as a path `run` finds), its
    // window and rate; `notes` go first (what the scenario will not show the same).
    nlohmann::json scenario(const std::string& panel, int window, double rate,
                            const std::vector<std::string>& notes) const;

private:
    struct Swept {
        SweepLeg leg;
        long i = 0;
    };
    // What comes before one or more updates: sets in the order given (a
    // name set twice, the last), then a click.
    struct Step {
        std::vector<std::string> notes;
        std::vector<std::pair<std::string, double>> set;
        std::map<std::string, Swept> swept;
        std::optional<std::pair<std::string, std::pair<int, int>>> click;
        long updates = 0;
        nlohmann::json expect;  // after its updates; null for none
        bool empty() const { return notes.empty() && set.empty() && swept.empty() && !click; }
    };
    Step& open();  // the step the next action goes in

    std::vector<std::string> unwritten_;  // variables at the start not written: not finite
    double started_at_ = 0;
    std::vector<Step> steps_;
    bool open_ = false;  // whether steps_.back() is still before its updates
    long updates_ = 0;
};

}  // namespace gb
