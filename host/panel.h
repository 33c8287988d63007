// A panel on the host: one window of a panel file with its background read
// and its gauges placed and installed, and where the modules it names are
// found, as the simulator finds them.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "host.h"
#include "panel_config.h"

namespace gb {

// A panel pixel on a gauge: the gauge, its index among the panel's gauges,
// and the pixel in the gauge's background pixels.
struct PanelHit {
    Gauge* gauge = nullptr;
    size_t index = 0;
    int x = 0, y = 0;
};

// A panel window placed on a host: its background and its gauges installed,
// in gauge number order. The picture is the background's own size; gauge
// positions and sizes, given in the window's design units (size_mm), are
// scaled to it, so a Gauge's x, y, width and height are background pixels.
struct Panel {
    PanelConfig config;
    int window = 0;
    std::string background_file;  // the bitmap read, as found
    Canvas background;
    double scale_x = 1, scale_y = 1;  // background pixels per design unit
    std::vector<Gauge*> gauges;
    std::vector<size_t> lines;  // for each gauge, its index among the window's gauge lines
    // Every file read for it besides the panel file, with what it is to the
    // user ("the background bitmap"): outputs must be none of them.
    std::vector<std::pair<std::string, std::string>> files;  // role, path
    // What was wrong but did not stop the panel (a background that cannot be
    // read, drawn as a blank of the window's design size), one line each.
    std::vector<PanelError> problems;

    Gauge* find(const std::string& gauge_name) const;  // by header name, case-insensitive
    // The line that places gauge `index` (among `gauges`) of a panel that
    // load_panel placed, its fields as the gauge is placed now, in design units.
    const PanelGauge& placement(size_t index) const;
    // Places gauge `index` anew as `line`'s X, Y, W and H say (design units),
    // where load_panel would have placed it from such a line; the gauge runs
    // on where it is put.
    void place(size_t index, const PanelGauge& line);
    // The gauge drawn on top at a panel pixel (later gauges over earlier
    // ones), the pixel taken to its background through its placed size;
    // nullopt on no gauge.
    std::optional<PanelHit> hit(int x, int y) const;
};

// Where a gauge line puts its gauge, in background pixels, on a window of
// `scale_x` by `scale_y` background pixels per design unit, for a gauge whose
// own background is `background_width` x `background_height`: without W and
// H its background's size, with W only the height in proportion (rounded).
// Each edge is rounded on its own, so gauges that touch in the design touch
// in the picture.
Rect placed_rect(const PanelGauge& line, double scale_x, double scale_y, int background_width, int background_height);

// One gauge alone, as a panel of its own: where it lies, nothing beneath it.
Panel panel_of(Gauge& gauge);

// Where the module a gauge line names (`module`, as the line gives it, without
// ".gau") is loaded from; nullopt when there is nothing to load, with what
// is wrong in *why, after the module's name: "not found (looked for A, B)".
using ModuleResolver = std::function<std::optional<ModuleSource>(const std::string& module, std::string* why)>;

// The simulator's way (find_module): "<module>.gau" in the panel's folder,
// else in the gauge folders, in order. Where it is in none, *why names the
// nearest modules there are.
ModuleResolver simulator_modules(const std::string& panel_folder, const std::vector<std::string>& gauge_folders);

// Reads the window's background and places, checks and installs every gauge
// on `host`, its module where `modules` says. `file_key` chooses the
// background ("file", "file_1024" or "1024"; empty: the largest resolution
// present). Whatever can be drawn is: a gauge whose module is not found, is
// refused or holds another gauge than its line names is left out and kept
// among the host's refused placements, its reason naming the panel file and
// line; a background that cannot be read, where size_mm gives the window's
// size, is a blank of that size and one of the panel's problems. What leaves
// nothing to draw fails the panel, naming the file and line: no such window,
// no background named, none that can be read and no size_mm.
std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window, const ModuleResolver& modules,
                                PanelError* error, const std::string& file_key = {});
// The same with the simulator's way of finding modules.
std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window,
                                const std::vector<std::string>& gauge_folders, PanelError* error,
                                const std::string& file_key = {});

// A background bitmap file's bytes, read no further than the largest one
// accepted; nullopt with the reason ("not found (PATH)", "is larger than
// ...").
std::optional<std::vector<uint8_t>> background_bytes(const std::string& path, std::string* why);
// A background as a panel draws it; nullopt with the reason, naming it as
// the panel file does: "background 'NAME' not found (PATH)", "background
// 'NAME': BMP has 16 bits ...".
std::optional<Canvas> read_background(const std::string& path, const std::string& name, std::string* why);

// Where the simulator would load `module` from: "<module>.gau" in the panel's
// folder, else in the gauge folders, in order. Null when in none; `tried`
// receives every path looked at, in order.
std::optional<std::string> find_module(const std::string& module, const std::string& panel_folder,
                                       const std::vector<std::string>& gauge_folders,
                                       std::vector<std::string>* tried = nullptr);

// A module named on the command line: the path as given when it exists or
// has a folder part; otherwise "<name>.gau" (the extension may be left off)
// in the first of the gauge folders that holds it. Unresolved names come
// back as given.
std::string locate_module(const std::string& given, const std::vector<std::string>& gauge_folders);

// The gauges folder used last: $GAUGEBENCH_GAUGES (which the Linux wrapper
// sets to build/Gauges), else the Gauges folder beside the program's own
// folder (build/bin/../Gauges), else build/Gauges.
std::string default_gauges_folder();

// The folders modules are looked for in: those given (--gauges, in order),
// then the default gauges folder.
std::vector<std::string> gauge_folders(const std::vector<std::string>& given);

}  // namespace gb
