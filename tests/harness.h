// Shared by the module tests: loading the built modules, walking their
// records, and a host that answers the services and records every call.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canvas.h"
#include "files.h"
#include "gauge_modules.h"
#include "module.h"
#include "needle.h"
#include "safety.h"
#include "services.h"
#include "turn.h"

namespace test {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline const double qnan = std::numeric_limits<double>::quiet_NaN();

inline const std::vector<std::string> all_modules(gauge_modules.begin(), gauge_modules.end());

// A whole text file; empty when it cannot be read.
inline std::string read_text(const std::string& path) { return gb::read_text_file(path).value_or(""); }

inline std::string gau_path(const std::string& name) { return std::string(GAUGES_DIR) + "/" + name + ".gau"; }

// A module file loaded and, once the safety checks prove its records,
// started (its service table stored, its init routine run) as a host would;
// the test failing when it does not load or start.
inline std::unique_ptr<gb::Module> load_file(const std::string& path) {
    std::string error;
    auto m = gb::Module::load(path, &error);
    EXPECT_TRUE(m) << error;
    if (m && gb::check_safety(*m).empty()) {
        EXPECT_TRUE(m->start(&error)) << error;
    }
    return m;
}

// One of the built modules, by name.
inline std::unique_ptr<gb::Module> load(const std::string& name) { return load_file(gau_path(name)); }

inline uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The host side of the services, as the gauges rely on it: install leaves an
// image record in the root, LookupVariable answers from `variables`, events
// are kept. Every call is also in `calls` with its arguments.
struct RecordingHost : gb::ServiceHandler {
    std::vector<gb::ServiceCall> calls;
    std::map<uint32_t, double> variables;
    std::vector<uint32_t> lookups;                     // tokens, in order
    std::vector<std::pair<uint32_t, int32_t>> events;  // TriggerKeyEvent
    uint32_t query_result = 0;
    uint32_t image_record[4] = {0x47424D47, 0, 0, 0};

    RecordingHost() {
        gb::set_service_handler(this);
        gb::set_call_log(&calls);
    }
    ~RecordingHost() override {
        gb::set_service_handler(nullptr);
        gb::set_call_log(nullptr);
    }

    uint32_t element_list_query(ElementHeader*) override { return query_result; }
    void element_list_install(ElementHeader* root, uint32_t) override {
        reinterpret_cast<StaticImageElement*>(root)->image_record = image_record;
    }
    void element_list_initialize(ElementHeader*) override {}
    void element_list_update(ElementHeader*) override {}
    void element_list_generate(ElementHeader*, uint32_t) override {}
    void element_list_draw(ElementHeader*) override {}
    void element_list_kill(ElementHeader*) override {}
    void mouse_list_install(MouseRect*, GaugeHeader*, void*) override {}
    void mouse_list_register(MouseRect*, GaugeHeader*) override {}
    void mouse_list_unregister(MouseRect*, GaugeHeader*) override {}
    uint32_t trigger_key_event(EventId e, int32_t v) override {
        events.emplace_back(e, v);
        return 0;
    }
    void lookup_variable(ModuleVariable* v) override {
        lookups.push_back(v->token);
        v->value = variables.count(v->token) ? variables[v->token] : 0.0;
    }

    // Installs the gauge and hands back its mouse list, as MouseListInstall received it.
    MouseRect* install(GaugeHeader* h, uint32_t resource_handle = 0) {
        const size_t first = calls.size();
        h->install(resource_handle);
        for (size_t i = first; i < calls.size(); ++i)
            if (calls[i].slot == services::MouseListInstall)
                return reinterpret_cast<MouseRect*>(uintptr_t(calls[i].args[0]));
        return nullptr;
    }
};

inline ElementHeader* root_of(const gb::Module& m) { return m.gauge()->root_elements[0]; }

inline std::vector<ElementHeader*> children_of(const ElementHeader* e) {
    std::vector<ElementHeader*> out;
    for (ElementHeader** c = e->children; c && *c && out.size() < 32; ++c) out.push_back(*c);
    return out;
}

// Every element, parents before children.
inline std::vector<ElementHeader*> tree_of(const gb::Module& m) {
    std::vector<ElementHeader*> out{root_of(m)};
    for (size_t i = 0; i < out.size() && out.size() < 64; ++i)
        for (ElementHeader* c : children_of(out[i])) out.push_back(c);
    return out;
}

template <typename T>
std::vector<T*> elements_of(const gb::Module& m, ElementKind kind) {
    std::vector<T*> out;
    for (ElementHeader* e : tree_of(m))
        if (e->kind == kind) out.push_back(reinterpret_cast<T*>(e));
    return out;
}

inline double call_value(ValueCallback cb, ModuleVariable* v, double value) {
    v->value = value;
    return cb(v);
}

// Sets the turned-image routine for a scope.
struct WithPath {
    gb::TurnPath before = gb::turn_path();
    explicit WithPath(gb::TurnPath p) { gb::set_turn_path(p); }
    ~WithPath() { gb::set_turn_path(before); }
};

// Where the first difference is, for the failure message.
inline std::string first_difference(const gb::Canvas& a, const gb::Canvas& b) {
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!(a.at(x, y) == b.at(x, y))) {
                const gb::Rgba p = a.at(x, y), q = b.at(x, y);
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p.r) + "," +
                       std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a) + " against " +
                       std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b) + "," +
                       std::to_string(q.a);
            }
    return "";
}

}  // namespace test
