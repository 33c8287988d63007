// What the host keeps: each module file loaded, each placed gauge with its
// elements, its picture and its mouse list, and the host's own state. The
// host's units share it (host.cpp: placement and lifecycle;
// host_services.cpp: the services the modules call; the composition of
// host.h's compose); nothing outside them includes it.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gauge_picture.h"
#include "host.h"
#include "host_element.h"
#include "panel_picture.h"

namespace gb {

// A module file loaded once for all its placements, with its bitmaps
// prepared on first use.
struct LoadedModule {
    std::string key;
    std::unique_ptr<Module> module;
    std::vector<uint32_t> bitmap_ids;  // ascending
    std::map<std::pair<uint32_t, bool>, std::unique_ptr<Image>> images;
    std::map<const Image*, std::unique_ptr<TurnImage>> turn_images;
    // Variables this module's code looked up that lie in a module's writable data (lookup_variable).
    std::vector<const ModuleVariable*> proven_variables;

    const TurnImage* turn_image(const Image* image);
    // The bitmap prepared (with black clear or not); null with the reason.
    const Image* image(uint32_t id, bool transparent_black, std::string* error);
};

struct Gauge::State {
    LoadedModule* loaded = nullptr;
    GaugeHeader* header = nullptr;
    ElementHeader* root = nullptr;
    std::string name;
    int background_width = 0, background_height = 0;
    bool installed = false;
    std::vector<HostElement> elements;
    GaugePicture picture;

    MouseRect* mouse_list = nullptr;  // as handed to MouseListInstall
    double tick_seconds = 0;          // Gauge::tick_seconds
    std::vector<MouseRect> mouse;     // its records up to EndOfList, read once proven safe
    bool mouse_registered = false;
    int mouse_width = 0, mouse_height = 0;

    std::vector<std::string> faults;
    std::set<std::string> fault_set;
    void fault(const std::string& what) {
        if (fault_set.insert(what).second) faults.push_back(loaded->module->file_name() + ": " + what);
    }

    // The list service at work on the tree, while one is: a module that
    // calls another on the same tree meanwhile is refused.
    const char* busy = nullptr;
    // The element whose callbacks ElementListUpdate is calling, or null: the
    // variables they look up are its (HostElement::looked_up).
    HostElement* updating = nullptr;
};

struct Host::Impl {
    Host& host;
    Aircraft& aircraft;
    std::vector<std::unique_ptr<LoadedModule>> modules;
    std::vector<std::unique_ptr<Gauge>> gauges;
    std::vector<RefusedPlacement> refused;
    Gauge* current = nullptr;  // the gauge whose routine is running
    PanelPicture panel;        // what compose keeps
    DrawCounts counts;
    std::vector<std::string> finished;  // what the modules' ends did wrong (finish)

    // Makes `g` the current gauge while one of its routines runs.
    struct Serving {
        Impl& impl;
        Gauge* previous;
        Serving(Impl& i, Gauge* g) : impl(i), previous(i.current) { i.current = g; }
        ~Serving() { impl.current = previous; }
    };

    // The gauge an element service serves: the current one, if `root` is
    // its root and no other list service is at work on its tree.
    Gauge* serving(ElementHeader* root, const char* service) {
        if (!current) return nullptr;
        if (current->s_->root != root) {
            current->s_->fault(std::string(service) + " was handed an element that is not the gauge's root");
            return nullptr;
        }
        return idle(service);
    }

    // The current gauge, unless a list service is at work on its tree.
    Gauge* idle(const char* service) {
        if (!current) return nullptr;
        Gauge::State& st = *current->s_;
        if (st.busy) {
            st.fault(std::string(service) + " was called while " + st.busy + " was at work on the tree; refused");
            return nullptr;
        }
        return current;
    }

    // Marks the tree as being worked on by `service` for the lifetime of the mark.
    struct Busy {
        Gauge::State& st;
        Busy(Gauge* g, const char* service) : st(*g->s_) { st.busy = service; }
        ~Busy() { st.busy = nullptr; }
    };

    LoadedModule* module_with_handle(uint32_t handle) {
        for (auto& m : modules)
            if (m->module->handle() == handle) return m.get();
        return nullptr;
    }
    LoadedModule* module_holding(const void* p, size_t bytes) {
        for (auto& m : modules)
            if (m->module->contains(p, bytes)) return m.get();
        return nullptr;
    }

    // Tokens 0 and 1 bind nothing: the module's own value stays.
    void refresh(ModuleVariable& v) {
        if (v.token > 1) v.value = aircraft.get(v.token);
    }
    // The value an element shows: its variable refreshed, then its callback
    // through the guard. Nullopt when the callback failed (the module is
    // then faulted).
    std::optional<double> value_of(Gauge::State& st, ModuleVariable& v, ValueCallback callback, const char* label,
                                   int element) {
        refresh(v);
        if (!callback) return v.value;
        const CallResult r = st.loaded->module->call({label, element}, reinterpret_cast<const void*>(callback),
                                                     {uint32_t(uintptr_t(&v))}, Returns::Float);
        if (!r.ok) return std::nullopt;
        return r.value;
    }

    // A call of one of the gauge's header routines through the guard.
    bool call(Gauge& g, const char* label, const void* routine, std::initializer_list<uint32_t> args = {}) {
        Serving serving(*this, &g);
        return g.s_->loaded->module->call({label}, routine, args).ok;
    }

    // Lets go of what the host holds for a gauge whose module faulted: its
    // elements, image records, mouse list and picture. Nothing of the module
    // runs again.
    void release(Gauge& g);

    // The gauge's element records, from `e` down its tree (install).
    void add_element(Gauge::State& st, LoadedModule* lm, ElementHeader* e, int depth);
};

}  // namespace gb
