// Writing a panel file's gauge lines back: the file's text with one window's
// gaugeNN= lines changed to place its gauges anew, every other byte as it was
// (comments, order, blank lines, line ends, a byte order mark).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "panel_config.h"

namespace gb {

// `text` with the gauges of `window` (as read from `text`) placed as `placed`
// says, each with the number it is to have:
//   - a gauge that names its line (PanelGauge::line, as read) has its key
//     renumbered where its number changes, and the numbers of the line
//     changed where they differ: X, Y, W and H, each field's own spacing kept
//     (a column of numbers stays aligned), a field added at the end (", W")
//     or dropped from it;
//   - a gauge of line 0 is new: "gaugeNN=MODULE!GAUGE, X, Y[, W[, H]]" on a
//     line of its own, before the gauge line numbered next above it, else
//     after the window's last gauge line; ended as the file's first line is;
//   - a gauge of the window that `placed` leaves out has its lines taken out
//     (each line of its key: the one that counts and any before it);
//   - a blank gaugeNN= keeps its place among the others, taking the first
//     number left free.
// Every other byte stays as it was. The numbers are the caller's to keep
// without gaps (Placements does).
std::string rewrite_gauge_lines(std::string_view text, const PanelWindow& window,
                                const std::vector<PanelGauge>& placed);

// Whether two gauge lines place the same gauge at the same place: module,
// gauge, X, Y, W and H (not their numbers or lines).
bool same_placement(const PanelGauge& a, const PanelGauge& b);

}  // namespace gb
