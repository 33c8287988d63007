// The scenario player: a scenario played on its panel into numbered frames,
// an animation, an event log and a report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "file_roles.h"
#include "panel.h"
#include "report.h"
#include "runner.h"
#include "scenario.h"

namespace gb {

struct PlayOptions {
    std::string out;                                            // output folder
    bool force = false;                                         // write even beside files that no run wrote there
    std::vector<std::string> gauge_folders = {"build/Gauges"};  // searched after the panel's folder, in order
    std::function<void(const std::string&)> progress;           // one line of progress; may be empty
    std::function<void(const std::string&)> warn;  // one warning, such as a repeated panel key; may be empty
    std::function<void(const std::string&)> note;  // one note, such as a section not drawn; may be empty
    bool missing_ok = false;  // a gauge whose module is not there is warned about, not one of the problems
    bool plot = false;        // plot the readings over time into readings.png
};

struct PlaySummary {
    long updates = 0;
    double time = 0;
    int frames = 0;
    size_t events = 0, clicks = 0;
    std::string animation, last_frame, events_log, report;
    std::string readings_table, plot;      // readings.csv, and readings.png when plotted
    size_t columns = 0;                    // of readings.csv: the elements that read
    std::map<uint32_t, int> event_counts;  // by event id
    std::vector<std::string> readings;     // one line per gauge: what it shows at the end
    // The lines of the panel file's window that could not be read, then
    // Host::problems at the end: refused and faulted gauges, and the release's.
    std::vector<std::string> problems;
};

// One warning or note of a panel file, with what it is.
using PanelSay = std::function<void(Severity, const std::string&)>;

// What the scenario plays on, loaded on `host` as a runner, and the files
// it reads (the scenario's, the panel file's and the modules') added to
// *reads. For a panel: its window loaded, every gauge placed and installed,
// the modules found beside the panel file, then in `gauge_folders`; what the
// panel file and its load found wrong in the window played (a line that
// cannot be read, a background that cannot be read) is added to *problems,
// for the run to fail once it has played, and the file's other problems go
// to `say`, which may be empty. For a gauge alone: its module found beside
// the scenario, then in `gauge_folders` (scenario.h), placed and installed;
// one that is not there or is refused fails. Either way every click of the
// scenario is checked to land on a placed gauge (or one the host refused).
std::optional<Runner> load_scenario(Host& host, const Scenario& scenario, const std::vector<std::string>& gauge_folders,
                                    const PanelSay& say, std::vector<std::string>* problems, FileRoles* reads,
                                    std::string* error);

// One step carried out on the runner's panel, as the player and the tests
// play it, in two halves: begin_step makes its settings and its click (told
// through `say` and kept in *clicks); step_updates runs its updates with its
// ramps, `after_update` called after each with the runner's count of
// updates, and stops the step when that returns false. play_step does both.
void begin_step(Runner& runner, const ScenarioStep& step, const std::function<void(const std::string&)>& say,
                std::vector<ClickRecord>* clicks);
bool step_updates(Runner& runner, const ScenarioStep& step, const std::function<bool(long)>& after_update);
bool play_step(Runner& runner, const ScenarioStep& step, const std::function<bool(long)>& after_update,
               const std::function<void(const std::string&)>& say, std::vector<ClickRecord>* clicks);

// "[  1.25 s]": the host time a progress line speaks of.
std::string stamp(double time);

// Plays the scenario: DIR/frames/0001.png..., DIR/animation.png, DIR/panel.png
// (the last frame), DIR/events.jsonl, DIR/report.json, DIR/readings.csv (what
// each element read at each frame, run_readings.h) and with `plot` its plot,
// DIR/readings.png (plot.h). Nothing is written
// until the scenario has been read and its panel loaded. The files of an
// earlier run in DIR, as its marker lists them, are replaced; nothing else
// there is ever removed, and a DIR holding anything else is refused unless
// `force` (run_folder.h). No output may be one of the files the run reads.
std::optional<PlaySummary> play_scenario(const Scenario& scenario, const PlayOptions& options, std::string* error);

}  // namespace gb
