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

#include "scenario.h"

namespace gb {

struct PlayOptions {
    std::string out;                                            // output folder
    bool force = false;                                         // write even beside files that no run wrote there
    std::vector<std::string> gauge_folders = {"build/Gauges"};  // searched after the panel's folder, in order
    std::function<void(const std::string&)> progress;           // one line of progress; may be empty
    std::function<void(const std::string&)> warn;  // one warning, such as a repeated panel key; may be empty
};

struct PlaySummary {
    long updates = 0;
    double time = 0;
    int frames = 0;
    size_t events = 0, clicks = 0;
    std::string animation, last_frame, events_log, report;
    std::map<uint32_t, int> event_counts;  // by event id
    std::vector<std::string> readings;     // one line per gauge: what it shows at the end
    std::vector<std::string> problems;     // Host::problems at the end: refused and faulted gauges, and the release's
};

// Plays the scenario: DIR/frames/0001.png..., DIR/animation.png, DIR/panel.png
// (the last frame), DIR/events.jsonl, DIR/report.json. Nothing is written
// until the scenario has been read and its panel loaded. The files of an
// earlier run in DIR, as its marker lists them, are replaced; nothing else
// there is ever removed, and a DIR holding anything else is refused unless
// `force` (run_folder.h). No output may be one of the files the run reads.
std::optional<PlaySummary> play_scenario(const Scenario& scenario, const PlayOptions& options, std::string* error);

}  // namespace gb
