// gaugebench check PANEL.cfg: every problem of a panel file, found in one
// pass and told one to a line with its file and line:
//   - the lines the reader could not read or found likely wrong, and its
//     notes (panel_config.h);
//   - for each window, each background it names missing or unreadable,
//     size_mm against the background's own proportions, gauges that reach
//     past the window or overlap one another (in design units);
//   - for each gauge line, here and in [VcockpitNN], a module that is not
//     found (with the nearest names), one that cannot be loaded, one that
//     holds no gauge of the line's name (saying which it holds);
//   - each module it places held to the contract (contract.h), once, at
//     the first line that places it;
//   - the art check (art_check.h) of each background and of each bitmap of
//     those modules, with the mask pictures of --masks.
// Nothing is placed on a host: the modules are loaded, proven and probed as
// check proves a module.
#pragma once
#include <string>
#include <vector>

#include "canvas.h"
#include "contract.h"
#include "panel_config.h"

namespace gb {

struct PanelCheckOptions {
    std::vector<std::string> gauge_folders;  // searched after the panel's folder, in order
    Rules rules = Rules::Contract;
    bool masks = false;  // make the mask pictures
};

// A mask picture (art_mask), named for what it shows: "Window00-file.png",
// "zemap2-0x1000.png".
struct PanelMask {
    std::string name;
    Canvas picture;
};

struct PanelCheck {
    std::vector<PanelError> problems;  // in line order (the file's own first where lines tie)
    std::vector<PanelMask> masks;
    std::vector<std::string> read;  // the files read besides the panel file: outputs must be none of them
};

PanelCheck check_panel(const PanelConfig& config, const PanelCheckOptions& options);

}  // namespace gb
