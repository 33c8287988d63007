// A scenario played live, one host update at a time: what its steps do
// before each update (notes, sets, clicks, ramps), and where it stands.
// The session runs the updates; moving back means starting over, since an
// update cannot be undone.
#pragma once
#include <functional>
#include <string>

#include "scenario.h"

namespace gb {

class Playback {
public:
    explicit Playback(Scenario scenario) : sc_(std::move(scenario)), total_(sc_.total_updates()) {}

    using OnSet = std::function<void(const std::string& name, double value)>;  // as Aircraft::set_named
    using OnClick = std::function<void(const ScenarioClick&)>;
    using OnNote = std::function<void(const std::string&)>;

    // Carries out what comes before the next update (its sets and ramps
    // through `set`) and counts it; false (after the steps that run no
    // update, at the end) when none is left.
    bool before_update(const OnSet& set, const OnClick& click, const OnNote& note);

    long position() const { return position_; }  // updates played
    long total() const { return total_; }
    bool at_end() const { return step_ >= sc_.steps.size(); }
    const Scenario& scenario() const { return sc_; }

private:
    Scenario sc_;
    long total_ = 0, position_ = 0;
    size_t step_ = 0;  // the step under way
    long done_ = 0;    // its updates played
    bool begun_ = false;
};

}  // namespace gb
