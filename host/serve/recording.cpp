#include "serve/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace gb {

double leg_value(double from, double to, long i, long updates) {
    // As the player ramps: the same operations in the same order, so the same bits.
    const double f = double(i) / double(updates);
    return from + (to - from) * f;
}

void Recording::start(const Aircraft& aircraft, double time, const std::string& why) {
    steps_.clear();
    unwritten_.clear();
    Step& first = steps_.emplace_back();
    open_ = true;
    first.notes.push_back(why);
    const Aircraft fresh;
    for (const auto& [token, value] : aircraft.values()) {
        if (fresh.known(token) && fresh.value(token) == value) continue;
        if (std::isfinite(value))
            first.set.push_back({Aircraft::name_of(token), value});
        else
            unwritten_.push_back(Aircraft::name_of(token));  // JSON has no such number
    }
    started_at_ = time;
    updates_ = 0;
}

Recording::Step& Recording::open() {
    if (!open_) {
        steps_.emplace_back();
        open_ = true;
    }
    return steps_.back();
}

void Recording::set(const std::string& name, double value) {
    // A set after a click, or after a sweep's value for the coming update, is a step of its own.
    if (open_ && (steps_.back().click || !steps_.back().swept.empty())) open_ = false;
    Step& s = open();
    auto it = std::find_if(s.set.begin(), s.set.end(), [&](const auto& v) { return v.first == name; });
    if (it != s.set.end()) s.set.erase(it);
    s.set.push_back({name, value});
}

void Recording::sweep(const std::string& name, const SweepLeg& leg, long i) { open().swept[name] = {leg, i}; }

void Recording::click(const std::string& gauge, int x, int y) {
    if (open_ && (steps_.back().click || !steps_.back().swept.empty())) open_ = false;
    open().click = {gauge, {x, y}};
}

void Recording::note(const std::string& text) { open().notes.push_back(text); }

bool Recording::expect(const nlohmann::json& expectation) {
    // The step of the last update: the one before the step still open.
    const size_t ran = steps_.size() - (open_ ? 1 : 0);
    if (ran == 0 || steps_[ran - 1].updates == 0) return false;
    nlohmann::json& e = steps_[ran - 1].expect;
    if (e.is_null()) e = nlohmann::json::object();
    e.update(expectation);
    return true;
}

void Recording::update() {
    ++updates_;
    if (open_ || steps_.empty() || !steps_.back().swept.empty() || !steps_.back().expect.is_null()) open();
    ++steps_.back().updates;
    open_ = false;
}

nlohmann::json Recording::scenario(const std::string& panel, int window, double rate,
                                   const std::vector<std::string>& notes) const {
    using nlohmann::json;
    json steps = json::array();
    // A step's updates, where it has any ("updates" is 1 or more).
    const auto put = [&](json step, long updates) {
        if (updates > 0) step["updates"] = updates;
        if (step.contains("set") || step.contains("click") || step.contains("updates")) steps.push_back(step);
    };
    for (size_t k = 0; k < steps_.size(); ++k) {
        const Step& s = steps_[k];
        std::vector<std::string> said = s.notes;
        if (k == 0) {
            char at[64];
            std::snprintf(at, sizeof at, "recorded by gaugebench serve from host time %.2f s", started_at_);
            said.insert(said.begin(), at);
            said.insert(said.end(), notes.begin(), notes.end());
            if (!unwritten_.empty()) said.push_back("not set here, having no JSON number: " + join(unwritten_));
        }
        json step = json::object();
        if (!said.empty()) step["note"] = join(said, "; ");
        for (const auto& [name, value] : s.set) step["set"][name] = value;
        if (s.click)
            step["click"] = {{"gauge", s.click->first}, {"x", s.click->second.first}, {"y", s.click->second.second}};
        if (!s.expect.is_null()) step["expect"] = s.expect;
        if (s.swept.empty()) {
            put(step, s.updates);
            continue;
        }
        // A whole leg of every sweep under way, from its first update here,
        // with nothing else done until its last: one ramp.
        const long n = s.swept.begin()->second.leg.updates;
        bool whole = true;
        for (const auto& [name, w] : s.swept) whole = whole && w.i == 1 && w.leg.updates == n;
        for (long j = 1; whole && j < n; ++j) {
            const size_t at = k + size_t(j);
            whole = at < steps_.size() && steps_[at].notes.empty() && steps_[at].set.empty() && !steps_[at].click &&
                    steps_[at].updates == 1 && steps_[at].swept.size() == s.swept.size() &&
                    steps_[at - 1].expect.is_null();  // what is expected on the way stops the ramp there
            for (const auto& [name, w] : s.swept) {
                if (!whole) break;
                const auto it = steps_[at].swept.find(name);
                whole = it != steps_[at].swept.end() && it->second.leg.id == w.leg.id && it->second.i == j + 1;
            }
        }
        if (whole) {
            const json& last = steps_[k + size_t(n - 1)].expect;
            if (last.is_null())
                step.erase("expect");
            else
                step["expect"] = last;
            for (const auto& [name, w] : s.swept) step["ramp"][name] = {w.leg.from, w.leg.to};
            put(step, n);
            k += size_t(n - 1);
            continue;
        }
        // Else each value as the sweep set it, after the click.
        if (s.click) {
            const json expect = step.value("expect", json());
            step.erase("expect");
            put(step, 0);
            step = json::object();
            if (!expect.is_null()) step["expect"] = expect;
        }
        for (const auto& [name, w] : s.swept) step["set"][name] = leg_value(w.leg.from, w.leg.to, w.i, w.leg.updates);
        put(step, s.updates);
    }
    // A recording of nothing yet still plays: its start, in one frame.
    if (steps.empty()) steps.push_back({{"note", "nothing recorded yet"}, {"frame", true}});
    return {{"panel", panel}, {"window", window}, {"update_rate", rate}, {"steps", steps}};
}

}  // namespace gb
