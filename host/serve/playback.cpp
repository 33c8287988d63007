/*
 * Walks the steps in order: a step's note, sets and click happen once, then each call counts one
 * update and sets its ramps.
 */
#include "serve/playback.h"

namespace gb {

bool Playback::before_update(const OnSet& set, const OnClick& click, const OnNote& note) {
    for (;;) {
        if (step_ >= sc_.steps.size()) return false;
        const ScenarioStep& s = sc_.steps[step_];
        if (!begun_) {
            begun_ = true;
            if (!s.note.empty() && note) note(s.note);
            for (const ScenarioSet& v : s.set) set(v.name, v.value);
            if (s.click && click) click(*s.click);
        }
        if (done_ < s.updates) break;
        ++step_, done_ = 0, begun_ = false;
    }
    const ScenarioStep& s = sc_.steps[step_];
    ++done_;
    // Counted after the increment: 4 updates give 0.25, 0.5, 0.75 and 1, so a ramp ends on its
    // last update.
    const double f = double(done_) / double(s.updates);
    for (const ScenarioRamp& r : s.ramp) set(r.name, r.from + (r.to - r.from) * f);
    ++position_;
    return true;
}

}  // namespace gb
