// One path from a state to a still picture: a panel placed on the host (or
// one gauge alone) put into a state (variables set, updates run, clicks made
// after the first update), and what it then shows: the picture, what each
// gauge reads, what each click did, and the report. render, panel, every
// step of the scenario player and serve's page take their pictures here;
// a test of a panel takes a step's state in and its picture and readings
// out the same way.
//
// The runner works the host through these operations alone, so that what
// stands behind them can change (module code in a process of its own, say)
// while the runner stays as it is:
//   place, install  done before the runner is made: load_panel, or
//                   Host::place and Host::install for a gauge alone
//   tick            Host::tick: the time one update on, each gauge updated,
//                   generated and drawn
//   draw            Host::draw: each gauge drawn as it stands, before its
//                   first update
//   click           Host::click: a click at a gauge's pixel, with the events
//                   it sent and the handler's result
//   pictures        Host::picture for a gauge alone, Host::compose for a
//                   panel (its gauges over its background)
//   reports         each gauge's report (Gauge::report, Gauge::faults), the
//                   refused placements, the aircraft's variables and events,
//                   as the readings (readings.h) and host_report read them
//   problems        Host::problems
//   finish          Host::finish: every gauge killed, every module let go
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "aircraft.h"
#include "canvas.h"
#include "host.h"
#include "panel.h"
#include "report.h"

namespace gb {

// A click as a state gives it: at a pixel of the picture (`gauge` empty),
// or at a pixel of the named gauge, in its background pixels.
struct StillClick {
    std::string gauge;
    int x = 0, y = 0;
};

// A state to put the panel in, from where it stands: the variables set, then
// the updates, the clicks after the first of them and at least one update
// after the last click.
struct StillState {
    std::vector<Setting> settings;
    std::vector<StillClick> clicks;
    long updates = 1;
};

// What one gauge shows, in words (gauge_summary), and where it is.
struct Reading {
    std::string gauge;
    int x = 0, y = 0;
    std::string text;
};

// What the panel shows at the end of a state.
struct Still {
    Canvas picture;                   // the gauge's own or the composed panel, before any backdrop or scaling
    std::vector<Reading> readings;    // every placed gauge, in order
    std::vector<ClickRecord> clicks;  // one for each of the state's, in order
    nlohmann::json report;            // host_report, as the updates left the gauges
};

class Runner {
public:
    // A panel window loaded on `host`, its gauges installed.
    Runner(Host& host, Panel panel);
    // One gauge placed and installed on `host`, shown alone.
    Runner(Host& host, Gauge& gauge);

    const Panel& panel() const { return panel_; }  // a gauge alone: a panel of just it
    Panel& panel() { return panel_; }              // to place its gauges anew (Panel::place)
    bool alone() const { return alone_; }
    Host& host() const { return host_; }
    long updates() const { return updates_; }  // since the runner was made

    // Puts the panel in the state and says what it shows.
    Still run(const StillState& state);

    // ---- step by step ----
    void set(const Setting& setting);
    void set(const std::string& name, double value);  // a name of the variables table, in its unit
    // A click where it says; one at a pixel of no gauge, or naming a gauge
    // that is not placed, does nothing and says so (click_line).
    ClickRecord click(const StillClick& click);
    std::string line(const ClickRecord& click) const;  // click_line, as this panel words it
    void tick();
    void draw();
    // The picture as it stands; kept until the next change.
    const Canvas& picture();
    std::vector<Reading> readings() const;
    // host_report with these clicks (those on no gauge left out).
    nlohmann::json report(const std::vector<ClickRecord>& clicks) const;

    // ---- the end ----
    // Every gauge killed and every module let go; what they did wrong, one
    // line each, in the report's "release_faults" too when one is given.
    // Nothing of the modules runs after it.
    std::vector<std::string> finish(nlohmann::json* report = nullptr);
    // The host's problems (refused and faulted gauges, what the modules did
    // wrong), one line each: what a command says on stderr before it fails.
    // Without `missing`, those of gauges whose module is not there are left
    // out (--missing ok).
    std::vector<std::string> problems(bool missing = true) const;
    // What the modules did that is worth saying but is no fault (a reading
    // that is no number), one line each, each said once.
    std::vector<std::string> warnings() const;

private:
    Host& host_;
    Panel panel_;
    bool alone_ = false;
    long updates_ = 0;
    Canvas alone_picture_;
};

// Writes a still's picture to `png` and, when `report_path` is not empty,
// its report there: the report goes beside its name first, then the picture
// is written, then the report is renamed into place, so that a failure
// writes neither (but for that last rename, which fails only when the
// system refuses it). The report's folder is made when missing; the
// picture's must be there (prepare_png_output).
bool write_still(const Canvas& picture, const std::string& png, const nlohmann::json& report,
                 const std::string& report_path, std::string* error);

}  // namespace gb
