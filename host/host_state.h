// What the host keeps: each module file loaded (proven here, its code run
// on the far side of its connection), each placed gauge with its elements,
// its picture and its mouse list, the connections to the module processes,
// and the host's own state. The host's units share it (host.cpp: placement
// and lifecycle; host_link.cpp: the requests to the module side and what
// becomes of the processes; host_services.cpp: what the module side reports
// of the services it served, carried out here); nothing outside them
// includes it.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frozen.h"
#include "gauge_picture.h"
#include "host.h"
#include "host_element.h"
#include "isolation/link.h"
#include "panel_picture.h"

namespace gb {

struct Connection;

// A module file loaded once for all its placements: proven and mapped here
// with nothing of it run, its records copied, its bitmaps prepared on first
// use; its code runs on the far side of its connection.
struct LoadedModule {
    std::string key;
    std::unique_ptr<Module> module;
    std::string loaded_from;                   // the file loaded (a private copy of module->path(), say)
    std::vector<std::string> library_folders;  // as the module was loaded with
    FrozenGauge frozen;
    size_t elements = 0;               // the first root and everything below it: what a gauge has
    std::vector<uint32_t> bitmap_ids;  // ascending
    std::map<std::pair<uint32_t, bool>, std::unique_ptr<Image>> images;
    std::map<const Image*, std::unique_ptr<TurnImage>> turn_images;
    PicturePool pictures;  // its placements' pictures
    Connection* connection = nullptr;
    uint32_t id = ~0u;                  // its number there
    bool alone = false;                 // in a module process of its own, whatever the host's isolation
    std::string fault;                  // "zerpm1.gau: update: ...": nothing of it runs again
    std::vector<std::string> findings;  // what it did against the contract without faulting, without the file name

    const std::string& file_name() const { return module->file_name(); }
    const TurnImage* turn_image(const Image* image);
    // The bitmap prepared (with black clear or not); null with the reason.
    const Image* image(uint32_t id, bool transparent_black, std::string* error);
};

// One call the host asks of a module side. The numbers the call carries
// are taken when it is sent: after a restart the same gauge has another.
struct Ask {
    wire::Op op;
    LoadedModule* module = nullptr;
    Gauge* gauge = nullptr;
    uint32_t a = 0, b = 0, c = 0;
};

// What came back for one call.
struct Answer {
    bool done = false, ok = false;
    uint32_t word = 0;
    double seconds = 0;  // in the module's routines, when timed
};

// A place where module code runs, and what the host has told it.
struct Connection {
    std::unique_ptr<ModuleLink> link;
    std::vector<LoadedModule*> modules;  // by their number there
    std::vector<Gauge*> gauges;          // by their number there
    uint64_t revision = ~0ull;           // of the aircraft, as last sent
    std::vector<Ask> sent;               // the request at work, call by call
    std::vector<Ask> before;             // the request before it, whose damage its answer may tell
    std::vector<size_t> in_request;      // where the request's calls are among the asks it came from
    std::vector<Answer> got;             // the request's answers, call by call, as they are carried out
    double sent_at = 0;                  // when it was sent, in seconds of the performance counter
    bool busy = false;                   // its answer was not waited for
};

struct Gauge::State {
    LoadedModule* loaded = nullptr;
    uint32_t id = ~0u;  // its number in its module's connection, once it has one
    std::string name;
    int background_width = 0, background_height = 0;
    bool installed = false;
    bool restoring = false;  // installed again in a new module process: the elements stay as they stood
    std::vector<HostElement> elements;
    GaugePicture picture;

    double tick_seconds = 0;       // Gauge::tick_seconds
    std::vector<MouseRect> mouse;  // the registered list's records up to EndOfList, as the module side gave them
    bool mouse_registered = false;
    int mouse_width = 0, mouse_height = 0;

    std::vector<std::string> faults;
    std::set<std::string> fault_set;
    void fault(const std::string& what) {
        if (fault_set.insert(what).second) faults.push_back(loaded->file_name() + ": " + what);
    }
};

struct Host::Impl {
    Host& host;
    Aircraft& aircraft;
    Isolation isolation;
    std::vector<std::unique_ptr<Connection>> connections;
    Connection* shared = nullptr;  // where the modules that are not kept apart run
    std::vector<std::unique_ptr<LoadedModule>> modules;
    std::vector<std::unique_ptr<Gauge>> gauges;
    std::vector<RefusedPlacement> refused;
    PanelPicture panel;  // what compose keeps
    DrawCounts counts;
    std::vector<std::string> finished;   // what the modules' ends did wrong (finish)
    std::vector<std::string> incidents;  // what befell a module process that names no one module
    std::vector<std::string> warnings;
    std::set<std::string> warning_set;
    std::vector<std::string> said;  // lines of findings the last requests brought, with the file name
    std::vector<uint8_t> reply;     // the far side's log, copied before it is read
    std::vector<std::pair<Connection*, std::vector<Ask>>> tick_work;  // a tick's calls, by connection
    std::vector<Answer> tick_answers;                                 // and their answers, which it does not read
    bool stopped = false;                                             // the modules' ends have run

    Impl(Host& h, Aircraft& a, Isolation i) : host(h), aircraft(a), isolation(i) {}

    // ---- the module side (host_link.cpp) ----

    // Where the module's code is to run: the host's shared module process
    // (started the first time), or one of its own; null with the reason.
    Connection* connection_for(LoadedModule& lm, std::string* error);
    // The shared module process started (anew, when it was lost).
    bool start_shared(std::string* error);
    // Sends the calls in as few requests as the bounds allow and carries out
    // what comes back, one answer for each call (not done when it was not
    // carried out: its module faulted before, or the far side was busy or
    // lost). Only a tick is patient (Host::patience); everything else waits
    // for its answer.
    std::vector<Answer> ask(Connection& c, const std::vector<Ask>& asks, double patience = 0);
    // The same into `answers`, whose room is used again (a tick's).
    void ask(Connection& c, const std::vector<Ask>& asks, double patience, std::vector<Answer>& answers);
    // The same for several connections, each request sent before any answer
    // is waited for, so that their module processes work at once; the
    // answers carried out in the order given. The aircraft as it stood when
    // they were sent is what each of them sees.
    std::vector<std::vector<Answer>> ask_at_once(const std::vector<std::pair<Connection*, std::vector<Ask>>>& work,
                                                 double patience);
    // One call of a gauge's routines, waited for; false when it failed or
    // was not carried out.
    bool call(Gauge& g, wire::Op op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t* word = nullptr);
    // A request the host did not wait for to the end: carried out once its
    // answer has come (waiting up to `patience` seconds, 0 for as long as
    // the watchdog allows).
    void settle(Connection& c, double patience);
    // A load of the file the host proved, which the far side holds to it.
    static Ask load_ask(LoadedModule& lm);
    // The module faults with `line`; its gauges are let go.
    void fault_module(LoadedModule& lm, const std::string& line);

    // ---- what the module side reports (host_services.cpp) ----

    // Carries out the records of a reply's log in their order; false at the
    // first record that is not well formed (the rest is not read).
    bool apply(Connection& c, const std::vector<uint8_t>& log, std::vector<Answer>& got);
    // Lets go of what the host holds for a gauge whose module faulted: its
    // elements, mouse list and picture. Nothing of the module runs again.
    void release(Gauge& g);
    void warn(const std::string& line) {
        if (warning_set.insert(line).second) warnings.push_back(line);
    }

private:
    wire::Call wire_call(Connection& c, const Ask& a);
    bool next_request(Connection& c, const std::vector<Ask>& asks, size_t& next);
    size_t answered(Connection& c, ModuleLink::State state, std::vector<Answer>& answers, size_t next);
    size_t finish_request(Connection& c, ModuleLink::State state, std::vector<Answer>& got);
    size_t lost(Connection& c, const std::vector<Ask>& sent, ModuleLink::State state, uint32_t done);
    void lose(LoadedModule& lm, const Ask* at_work, const wire::Progress& p, const std::string& how);
    void damaged(Connection& c, const std::vector<Ask>& sent, size_t done, const std::string& what);
    void restart(Connection& c);
    // A shared module process stuck in one module's routine (a tick did
    // not wait for it): the other modules start again in a new process,
    // their gauges installed as they stood, and the stuck module keeps the
    // old one to itself.
    void split(Connection& c);
    static constexpr double split_patiences = 4;  // how many ticks' patience a shared process may be stuck

    void installed(Gauge& g, bool handle_ok);
    void add_element(Gauge::State& st, LoadedModule& lm, const FrozenElement& f, bool images);
    void take_values(Gauge& g, const double* values, uint32_t count);
    void take_mouse(Gauge& g, std::vector<MouseRect> list, bool registered, int image_element);
};

}  // namespace gb
