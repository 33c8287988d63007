// The panel host: places gauges, runs them through their header routines
// and draws them.
//
// Module code runs outside the host's process: in a module process
// (gaugebench-modules, isolation/), which loads the modules, calls their
// routines through the guard, serves the element and mouse services they
// call and tells the host what happened (isolation/module_side.h). The host
// keeps what the user owns: the aircraft, the pictures, the files. It proves
// each module itself before anything of it runs and works from its own copy
// of the records (frozen.h); what comes back from a module process is
// checked before it is used. A module process that ends, hangs or answers
// nonsense costs its modules only: they fault, named, and are drawn
// crossed out, and the rest of the panel goes on.
//
// Module code runs in one process for all of a host's modules (one wake-up
// a tick), in one for each module (a module that hangs holds up no other),
// or on the host's own thread (for measuring what the boundary costs, and
// for tests that look at a module's records as the host works). A shared
// process that is lost is started again with every module but the one at
// fault, and their gauges are installed again where they stood.
//
// Its units: placement and lifecycle (host.cpp), the requests to the module
// side and what becomes of its processes (host_link.cpp), what the module
// side reports of the services it served (host_services.cpp), each gauge's
// picture (gauge_picture.h) and the panel's (panel_picture.h); what they
// share of the host's state is in host_state.h.
//
// Every module file is loaded once and shared by its placements; each placement is one Gauge with its own
// host records, needle motion and canvas. A gauge's routines are always
// called with that gauge as the "current" one, since the records the module
// hands over (shared by every placement of it) cannot tell placements apart.
//
// Time: each update is one host tick of 1 / update_rate_hz seconds; a needle
// turns by at most max_rate degrees per second of it (20 degrees per update
// at 18 Hz). A freshly installed needle rests on its table's first point and
// starts turning from there at its first update.
//
// Clicks are left single clicks (the mouse flag 0x20000000): a Child acts on
// one only if its mouse_flags carry that bit. A Child with an event makes the
// host send that event with the value 0, from the source "<gauge> area <n>"
// (n counted from 0 over the Child records); a Child with a handler has the
// handler called with the click's x and y in background pixels.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aircraft.h"
#include "canvas.h"
#include "dib.h"
#include "frozen.h"
#include "gauge_picture.h"
#include "module.h"

namespace gb {

// What the host shows of one element after the last update.
struct ElementReport {
    std::string kind;                 // "static", "needle", "slider", "icon"
    uint32_t bitmap = 0;              // resource id drawn
    std::optional<double> reading;    // needle reading / icon value / slider y value; as last updated
    std::optional<double> direction;  // needle: degrees clockwise from up, as drawn
    std::optional<std::pair<double, double>> slider_top_left;  // in background pixels
    std::optional<std::pair<int, int>> slider_drawn;           // its top-left pixel as drawn
    std::optional<int> icon_state;
    // Where it sits, in background pixels, for overlays: its bitmap's box at
    // rest (position less offset), a needle's pivot and its table's points.
    int left = 0, top = 0, width = 0, height = 0;
    std::optional<PixelPoint> pivot;
    std::vector<PixelPoint> table_points;
    // Where its value comes from, for its reading (readings.h): the token of
    // the variable it is bound to (a slider's: the axis it moves along, y
    // when it moves along both; 0 and 1 bind none), whether its callback
    // gave the value, and the tokens its callbacks looked up (LookupVariable)
    // in the last update, each once, in order.
    uint32_t token = 0;
    bool from_callback = false;
    std::vector<uint32_t> looked_up;
    std::optional<double> x_reading;        // slider: its x axis's value, as last updated
    bool moves_x = false, moves_y = false;  // slider: the axes whose scale is not 0
};

// One record of the registered mouse list, in background pixels.
struct AreaReport {
    int area = -1;  // Child index from 0 (as PointInfo counts them); -1 for a Parent
    MouseBox box{};
    uint32_t help_id = 0;
    int32_t cursor = -1;
    bool clickable = false;  // takes a left single click
    uint32_t event = 0;      // the event the host sends, 0 when none
    bool handler = false;    // a MouseHandler of the module is called
};

struct PointInfo {
    uint32_t help_id = 0;  // the Parent's tooltip
    int32_t cursor = -1;   // the area's cursor, -1 outside every area
    int area = -1;         // index of the Child area (0-based), -1 for none
};

// What a click did.
struct ClickResult {
    PointInfo at;
    bool busy = false;                   // the gauge's module process was at work on an earlier call: nothing was done
    std::optional<uint32_t> event_sent;  // an area's event, sent by the host with the value 0
    std::optional<int32_t> handler_result;  // a handler's result, when one was called
    std::vector<SentEvent> events;          // every event sent while it was carried out, in order
};

// Where a gauge lies on the panel, in panel pixels.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a placement goes, given the size of its gauge's background: the
// rectangle is decided once, when the module is placed (or refused).
using PlaceRule = std::function<Rect(int background_width, int background_height)>;
// At (x, y), `width` x `height` where given (above 0), else the background's.
PlaceRule place_at(int x, int y, int width = 0, int height = 0);

class Host;
struct PanelLayer;

// A placement the host refused (its module missing, not proven sound,
// faulting as it started, or holding another gauge than the one asked for):
// a panel draws a crossed box in its place, or a placeholder labelled with
// the gauge line's MODULE!GAUGE where there is no such gauge to draw.
struct RefusedPlacement {
    std::string name;    // the module file's name without folder and extension
    std::string reason;  // one line, as place() gave it
    int x = 0, y = 0, width = 0, height = 0;
    bool wrong_gauge = false;  // the module holds another gauge than the one asked for
    bool missing = false;      // the module is not there
    std::string label;         // a placeholder's: "MODULE!GAUGE" as the line gives them
    bool placeholder() const { return missing || wrong_gauge; }
};

// A module file to place: the file loaded, and the file it is known by in
// every message, report and fault when that is another (`path` being a
// private copy of `original`).
struct ModuleSource {
    std::string path, original;
    ModuleSource(std::string path, std::string original = {}) : path(std::move(path)), original(std::move(original)) {}
    const std::string& known_as() const { return original.empty() ? path : original; }
};

// One placed instance of a gauge.
class Gauge {
public:
    const std::string& name() const;          // the header's gauge name
    Module& module() const;                   // proven and mapped here; its code runs in its module process
    const FrozenGauge& records() const;       // its records as proven
    int x = 0, y = 0, width = 0, height = 0;  // where place() put it on the panel

    const Canvas& canvas() const;  // the gauge's own drawing, background size
    int background_width() const;
    int background_height() const;
    std::vector<ElementReport> report() const;  // every element, tree order
    PointInfo info(int gx, int gy) const;       // in background pixels
    std::vector<AreaReport> areas() const;  // Parent and Child records, in list order; empty when none is registered
    bool installed() const;
    // What the host refused of this gauge while serving it (say, a mouse list
    // that fails the safety checks, or a service called with records that are
    // not the gauge's), one line each; empty for a sound gauge.
    const std::vector<std::string>& faults() const;
    // Whether the gauge's module faulted (guard.h): it is not called again,
    // the host let go of what it held for it, and a panel draws it as a
    // crossed box. fault() says where and how, in one line.
    bool faulted() const;
    const std::string& fault() const;
    // Whether its module process is still at work on a call the host did not
    // wait for to the end (Host::patience): drawn as busy, not called meanwhile.
    bool busy() const;
    // Seconds its update, generate and draw routines took in the host's last
    // update, with the services they called, when the host times them
    // (time_gauges).
    double tick_seconds() const;
    // The memory the host keeps for this placement (its picture, the base
    // beneath its moving elements, its records), and for its module's
    // prepared bitmaps, which every placement of the module shares.
    struct Memory {
        size_t placement = 0, module = 0;
    };
    Memory memory() const;

private:
    friend class Host;
    struct State;
    std::unique_ptr<State> s_;

public:
    Gauge();
    ~Gauge();
};

// Where a host runs module code.
enum class Isolation {
    one_process,         // one module process for all the host's modules
    process_per_module,  // a module process for each module
    in_host,             // on the host's own thread
};

class Host {
public:
    explicit Host(Aircraft& aircraft, Isolation isolation = Isolation::one_process);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    double update_rate_hz = 18.0;
    // How long a tick waits for a module process before it draws the gauges
    // there as busy and goes on (with a process for each module, the others
    // keep their rate); 0 waits as long as the watchdog lets it.
    double patience = 0;
    // Whether tick() keeps the time each gauge's routines took
    // (Gauge::tick_seconds): two clock readings a gauge, off unless asked.
    bool time_gauges = false;
    // Whether tick() times the steps of the gauges' drawing (DrawCounts'
    // ticks): a reading of the time-stamp counter a step, off unless asked.
    bool time_drawing = false;

    // Loads (or reuses) the module and places one instance of its gauge
    // where `where` says (without a rule: at (0, 0), in its background's
    // size). Null with the reason when the module cannot be loaded, fails
    // the safety checks that must pass before anything of it runs, faults
    // as it starts, or holds another gauge than `gauge` (when given; names
    // are compared without case); *refused (if given) then describes the
    // placement, its rectangle the rule's for the file's background, or for
    // 100 x 100 when the file holds none. Libraries the module imports that
    // are not the system's are looked for beside it, then in
    // `panel_folder`, then in library_folders.
    Gauge* place(const ModuleSource& module, const PlaceRule& where = {}, std::string* error = nullptr,
                 RefusedPlacement* refused = nullptr, const std::string& panel_folder = {},
                 const std::string& gauge = {});
    std::vector<std::string> library_folders;
    // Refused placements, which compose() draws as crossed boxes.
    void refuse(RefusedPlacement placement);
    const std::vector<RefusedPlacement>& refused() const;
    // One line for each refused placement, each faulted gauge and each
    // gauge of which the host refused something while serving it (the
    // first thing, and how many more): what a command prints on stderr
    // before it fails. Repeated lines (placements of one faulted module)
    // are given once. Without `missing`, those of placements whose module is
    // not there are left out.
    std::vector<std::string> problems(bool missing = true) const;
    // What the gauges did that is likely a mistake but harmed nothing (a
    // value callback returning a value that is not a finite number), one
    // line each, given once.
    std::vector<std::string> warnings() const;
    // Kills every gauge and runs each module's deinit and detach routines,
    // as the host's end would, while problems() can still say what they did
    // wrong (a fault, a service called); a command calls it before it says
    // its problems. Returns what they did wrong, one line each, which
    // problems() tells too from then on. Nothing of the modules runs after it.
    std::vector<std::string> finish();

    void install(Gauge&);  // header install, initialize and query; nothing if installed
    void kill(Gauge&);
    void update(Gauge&);    // header update, advancing needle motion by one host tick
    void generate(Gauge&);  // header generate, with the value 0
    void draw(Gauge&);      // header draw into the gauge canvas
    // Advances time by 1/update_rate_hz, then updates, generates and draws
    // every installed gauge, as the panel system does on each of its updates.
    void tick();
    // Waits up to `seconds` for the module processes still at work on calls
    // a tick did not wait for (Host::patience), and carries out their
    // answers; true when none is at work any more.
    bool settle(double seconds = 0);
    // Starts the module process the host's modules share now, rather than
    // with the first placement; false with the reason when it cannot be.
    bool prepare(std::string* error = nullptr);
    // A left single click at (gx, gy), in the gauge's background pixels:
    // the area's event sent, or its handler called.
    ClickResult click(Gauge&, int gx, int gy);

    // Every installed gauge drawn onto the panel background at its place and
    // size; a faulted gauge and a refused placement as a crossed box with
    // the name, a busy gauge as it last drew itself in a "busy" frame. The picture is kept: called again with the same
    // background (which must not change in between), only what changed since is drawn again; another background starts
    // a new picture.
    const Canvas& compose(const Canvas& background);

    // What the kept pictures must equal, drawn afresh from nothing: the
    // gauge's picture from its elements as they stand (as its last draw
    // left them), and the panel composed whole.
    Canvas draw_afresh(const Gauge&) const;
    Canvas compose_afresh(const Canvas& background) const;
    // The gauge's own drawing (in its "busy" frame while busy), or the
    // crossed box of its size once it faulted.
    Canvas picture(const Gauge& gauge) const;
    std::vector<Gauge*> gauges() const;
    Aircraft& aircraft() const;
    const DrawCounts& counts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<PanelLayer> layers() const;  // what compose draws
};

}  // namespace gb
