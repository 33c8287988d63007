// A run's output folder and what proves which files in it a run wrote.
//
// A run writes DIR/animation.png, DIR/panel.png, DIR/events.jsonl,
// DIR/report.json, DIR/readings.csv (and, plotted, DIR/readings.png) and
// DIR/frames/NNNN.png, and before any of them its marker,
// DIR/.gaugebench-run.json:
//
//   {"format": "gaugebench-run/1", "run": "<128-bit id in hex>",
//    "files": ["animation.png", ..., "frames/0001.png", ...]}
//
// listing the files it is to write (at the end, those it wrote). The marker
// is the only thing that lets a later run remove and replace files there,
// and only the files it lists that are there now: every name must be one a
// run writes, and no more than a run writes (6 and the most frames a
// scenario takes). Anything else in the folder, or a marker that is not a
// run's, stops the run unless forced; forced, a run replaces files of its
// own names and never removes anything else. A folder `frames` that is a
// link is refused, forced or not, since a run writes only into folders of
// its own; so is every output that is one of the run's inputs (a scenario
// called report.json in the folder), by the file it is (file_roles.h).
#pragma once
#include <string>

#include "file_roles.h"

namespace gb {

inline constexpr const char* run_marker_name = ".gaugebench-run.json";

class RunFolder {
public:
    // Makes `out` when missing and readies it for a run of at most
    // `frames` frames that reads `inputs` (and with `plot`, plots its
    // readings): the files an earlier run's marker lists removed, the new
    // marker written. False with the reason, and nothing written or
    // removed, when the folder is not the run's to use.
    bool prepare(const std::string& out, bool force, FileRoles inputs, int frames, bool plot, std::string* error);

    // The marker again, listing the files of `frames` frames.
    bool finish(int frames, std::string* error);

    const std::string& run_id() const { return id_; }

private:
    bool write_marker(int frames, std::string* error);
    std::string out_, id_;
    bool plot_ = false;
};

}  // namespace gb
