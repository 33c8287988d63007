// The contract checks of a gauge module (gaugebench check). They hold a
// module that the safety checks have proven sound to the rules every gauge
// keeps: exports and imports, the Linkage, ImportTable and header values, the
// tree's shape and host words, image flags, needle tables and the callbacks'
// clamps, the lifecycle routines' service calls, the mouse list, the
// resources and the version resource. The routines run against a probing
// host that records every service call and writes only into proven records.
//
// Finding paths are those of the safety checks (safety.cpp).
#include "contract.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

#include "dib.h"
#include "needle.h"
#include "services.h"
#include "text.h"
#include "version_resource.h"

namespace gb {
namespace {

using Findings = std::vector<Finding>;
using Node = TreeElement;

constexpr uint32_t version_signature = 0xFEEF04BD;
constexpr uint32_t english_us = 0x0409;

std::string number(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%.10g", v);
    return s;
}

template <typename T, size_t N>
bool all_zero(const T (&words)[N]) {
    return std::all_of(std::begin(words), std::end(words), [](T w) { return w == 0; });
}

bool zero_double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits == 0;
}

bool host_words_zero(const ElementHeader& h) {
    return all_zero(h.reserved_a) && h.reserved_b == 0 && h.reserved_c == 0 && all_zero(h.reserved_d);
}

// A variable as the file holds it: token set, everything else 0.
void check_variable(const ModuleVariable& v, const std::string& where, Findings& out) {
    if (v.reserved_a || v.reserved_b || !all_zero(v.reserved_value))
        out.push_back({where, "host words of the variable are not 0"});
    if (!zero_double(v.value))
        out.push_back({where + ".value", "value is " + number(v.value) + ", not 0.0 as the file must hold it"});
}

std::string angle(double d) {
    char s[40];
    std::snprintf(s, sizeof s, "%.1f", d);
    return s;
}

void check_table(const NeedleElement& n, const std::string& path, Findings& out) {
    const NonlinearityPoint* p = n.points;
    double sweep = 0;
    for (int i = 0; i < n.point_count; ++i) {
        const std::string where = indexed(path + ".points", i);
        if (!zero_double(p[i].degrees))
            out.push_back({where + ".degrees", "degrees is " + number(p[i].degrees) + ", not 0.0"});
        if (p[i].point.x == n.header.position.x && p[i].point.y == n.header.position.y) {
            out.push_back({where, "point lies on the pivot, so it gives no direction"});
            return;
        }
        if (i == 0) continue;
        if (!(p[i].value > p[i - 1].value))
            out.push_back({where, "value " + number(p[i].value) + " does not rise above the value " +
                                      number(p[i - 1].value) + " before it"});
        const double from = direction_to(n.header.position, p[i - 1].point),
                     to = direction_to(n.header.position, p[i].point);
        const double step = std::fmod(to - from + 540.0, 360.0) - 180.0;  // clockwise positive, in [-180, 180)
        sweep += step;
        if (step <= 0)
            out.push_back({where, "point turns " + angle(-step) +
                                      " degrees anticlockwise from the point before it; tables run clockwise"});
        else if (step >= 75)
            out.push_back(
                {where,
                 "point lies " + angle(step) +
                     " degrees from the point before it, seen from the pivot; neighbours must be under 75 apart"});
    }
    if (sweep >= 360)
        out.push_back({path + ".points", "table sweeps " + angle(sweep) + " degrees, a full turn or more"});
}

// The probing host: leaves a dummy image record in the root on install and
// takes it back on kill, answers LookupVariable from `answer`, and writes
// only into proven records. While it serves, every service call is recorded
// in `calls`.
struct Probe : ServiceHandler {
    Probe(const Module& m, StaticImageElement* root) : m(m), root(root) {}
    const Module& m;
    StaticImageElement* root;
    std::vector<ServiceCall> calls;
    uint32_t image_record[8] = {0x4D495247};
    uint32_t query_result = 0x51E24024;
    // LookupVariable's answers: 0.0 for the first `zero_lookups` look-ups
    // since `lookups` was reset, then `answer`.
    size_t lookups = 0, zero_lookups = 0;
    double answer = 0.0;
    std::vector<uint32_t> bad_lookups;

    uint32_t element_list_query(ElementHeader*) override { return query_result; }
    void element_list_install(ElementHeader* r, uint32_t) override {
        if (r == &root->header) root->image_record = image_record;
    }
    void element_list_initialize(ElementHeader*) override {}
    void element_list_update(ElementHeader*) override {}
    void element_list_generate(ElementHeader*, uint32_t) override {}
    void element_list_draw(ElementHeader*) override {}
    void element_list_kill(ElementHeader* r) override {
        if (r == &root->header) root->image_record = nullptr;
    }
    void mouse_list_install(MouseRect*, GaugeHeader*, void*) override {}
    void mouse_list_register(MouseRect*, GaugeHeader*) override {}
    void mouse_list_unregister(MouseRect*, GaugeHeader*) override {}
    uint32_t trigger_key_event(EventId, int32_t) override { return 0; }
    void lookup_variable(ModuleVariable* v) override {
        if (!in_writable_data(m, v, sizeof *v)) {
            bad_lookups.push_back(uint32_t(uintptr_t(v)));
            return;
        }
        v->value = lookups < zero_lookups ? 0.0 : answer;
        ++lookups;
    }
};

// Makes `probe` the service handler for its lifetime, its calls recorded in
// probe.calls instead of the host's record.
struct Serving {
    explicit Serving(Probe* probe) : previous(service_handler()), log(current_call_log()) {
        set_service_handler(probe);
        set_call_log(&probe->calls);
    }
    ~Serving() {
        set_service_handler(previous);
        set_call_log(log);
    }
    ServiceHandler* previous;
    std::vector<ServiceCall>* log;
};

struct Expected {
    uint32_t slot;
    std::vector<std::pair<uint32_t, const char*>> args;  // value and what it is
};

std::string slot_list(const std::vector<ServiceCall>& calls) {
    if (calls.empty()) return "no service";
    std::string s;
    for (const auto& c : calls) s += (s.empty() ? "" : ", ") + slot_name(c.slot);
    return s;
}

// One lifecycle routine's calls against what it must call, in order.
void check_calls(const std::vector<ServiceCall>& calls, const std::vector<Expected>& expected, const std::string& where,
                 Findings& out) {
    bool same = calls.size() == expected.size();
    for (size_t i = 0; same && i < calls.size(); ++i)
        same = calls[i].slot == expected[i].slot && calls[i].args.size() == expected[i].args.size();
    if (!same) {
        std::string want;
        for (const auto& e : expected) want += (want.empty() ? "" : ", ") + slot_name(e.slot);
        out.push_back({where, "calls " + slot_list(calls) + "; it must call " + want + ", in that order"});
        return;
    }
    for (size_t i = 0; i < calls.size(); ++i)
        for (size_t a = 0; a < calls[i].args.size(); ++a)
            if (calls[i].args[a] != expected[i].args[a].first)
                out.push_back({where, slot_name(calls[i].slot) + " argument " + std::to_string(a + 1) + " is " +
                                          hex(calls[i].args[a]) + ", not " + expected[i].args[a].second + " " +
                                          hex(expected[i].args[a].first)});
}

// A routine's fault as a finding at `where`: the guard's words after the
// module's file name and the routine's own label.
Finding fault_finding(const Module& m, const std::string& where, const std::string& label) {
    std::string text = m.fault();
    for (const std::string& prefix : {m.file_name() + ": ", label + ": "})
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return {where, text};
}

// Calls one of the gauge's routines through the guard with the probe's log
// cleared first; a fault is a finding at `where`.
std::optional<CallResult> probe_call(Module& m, Probe& probe, const std::string& where, CallLabel label,
                                     const void* routine, std::initializer_list<uint32_t> args, Findings& out,
                                     Returns returns = Returns::Word) {
    if (m.faulted()) return std::nullopt;
    probe.calls.clear();
    const CallResult r = m.call(label, routine, args, returns);
    if (r.ok) return r;
    out.push_back(fault_finding(
        m, where, label.index >= 0 ? std::string(label.text) + " " + std::to_string(label.index) : label.text));
    return std::nullopt;
}

// The lifecycle routines with the probe; hands back the mouse list that
// install registered. Stops at the first routine that faults.
const MouseRect* check_lifecycle(Module& m, Probe& probe, GaugeHeader* h, Findings& out) {
    const uint32_t root = uint32_t(uintptr_t(&probe.root->header)), header = uint32_t(uintptr_t(h));
    const uint32_t handle = m.handle(), generate_value = 0x80000001;
    const auto run = [&](const char* name, const void* routine, std::initializer_list<uint32_t> args = {}) {
        return probe_call(m, probe, std::string("header.") + name, {name}, routine, args, out);
    };
    const auto routine = [](auto r) { return reinterpret_cast<const void*>(r); };

    if (!run("install", routine(h->install), {handle})) return nullptr;
    const std::vector<ServiceCall> install = probe.calls;
    const MouseRect* list = nullptr;
    if (install.size() >= 2 && install[1].slot == services::MouseListInstall)
        list = reinterpret_cast<const MouseRect*>(uintptr_t(install[1].args[0]));
    const uint32_t list_word = uint32_t(uintptr_t(list));
    check_calls(install,
                {{services::ElementListInstall, {{root, "the root"}, {handle, "the resource handle"}}},
                 {services::MouseListInstall,
                  {{list_word, "the mouse list"},
                   {header, "the gauge header"},
                   {uint32_t(uintptr_t(&probe.image_record[1])), "the image record's second word"}}},
                 {services::MouseListRegister, {{list_word, "the mouse list"}, {header, "the gauge header"}}}},
                "header.install", out);

    if (!run("initialize", routine(h->initialize))) return nullptr;
    check_calls(probe.calls, {{services::ElementListInitialize, {{root, "the root"}}}}, "header.initialize", out);
    if (!run("update", routine(h->update))) return nullptr;
    check_calls(probe.calls, {{services::ElementListUpdate, {{root, "the root"}}}}, "header.update", out);
    if (!run("generate", routine(h->generate), {generate_value})) return nullptr;
    check_calls(probe.calls,
                {{services::ElementListGenerate, {{root, "the root"}, {generate_value, "the host's value"}}}},
                "header.generate", out);
    if (!run("draw", routine(h->draw))) return nullptr;
    check_calls(probe.calls, {{services::ElementListDraw, {{root, "the root"}}}}, "header.draw", out);
    const auto query = run("query", routine(h->query));
    if (!query) return nullptr;
    check_calls(probe.calls, {{services::ElementListQuery, {{root, "the root"}}}}, "header.query", out);
    if (query->word != probe.query_result)
        out.push_back({"header.query",
                       "returns " + hex(query->word) + ", not ElementListQuery's result " + hex(probe.query_result)});
    if (!run("kill", routine(h->kill))) return nullptr;
    check_calls(probe.calls,
                {{services::MouseListUnregister, {{list_word, "the mouse list"}, {header, "the gauge header"}}},
                 {services::ElementListKill, {{root, "the root"}}}},
                "header.kill", out);
    probe.root->image_record = nullptr;
    return list;
}

bool zero_box(const MouseBox& b) { return b.x == 0 && b.y == 0 && b.width == 0 && b.height == 0; }

// A record that carries nothing but its kind: Parent (with its tooltip), EndParent, EndOfList.
void check_plain_record(const MouseRect& r, const std::string& where, Findings& out) {
    const std::string kind = mouse_kind_name(r.kind);
    if (!zero_box(r.box)) out.push_back({where + ".box", "box of the " + kind + " record is not 0, 0, 0, 0"});
    if (r.cursor != CursorNone)
        out.push_back(
            {where + ".cursor", "cursor of the " + kind + " record is " + std::to_string(r.cursor) + ", not -1"});
    if (r.kind == MouseRectKind::Parent) {
        if (r.help_id == 0) out.push_back({where + ".help_id", "Parent record carries no help id"});
    } else if (r.help_id != 0) {
        out.push_back({where + ".help_id",
                       "help id " + hex(r.help_id) + " on the " + kind + " record; only the Parent carries one"});
    }
    if (r.mouse_flags || r.event_id || r.handler || r.rect_reserved)
        out.push_back({where, kind + " record has mouse flags, an event, a handler or a reserved word set"});
}

void check_mouse_contract(const MouseRect* list, int width, int height, Findings& out) {
    size_t i = 0;
    auto expect = [&](MouseRectKind kind) {
        if (list[i].kind == kind) return true;
        out.push_back({indexed("mouse", i), std::string(mouse_kind_name(list[i].kind)) + " record where the " +
                                                mouse_kind_name(kind) + " record belongs"});
        return false;
    };
    if (!expect(MouseRectKind::Parent)) return;
    check_plain_record(list[0], "mouse[0]", out);
    std::vector<std::pair<size_t, MouseBox>> areas;
    for (i = 1; list[i].kind == MouseRectKind::Child; ++i) {
        const MouseRect& r = list[i];
        const std::string where = indexed("mouse", i);
        if (r.cursor != CursorHand)
            out.push_back({where + ".cursor", "cursor " + std::to_string(r.cursor) + ", not 5"});
        if (r.help_id != 0)
            out.push_back(
                {where + ".help_id", "help id " + hex(r.help_id) + " on a Child record; only the Parent carries one"});
        if (r.mouse_flags != MouseLeftSingle)
            out.push_back({where + ".mouse_flags", "mouse flags " + hex(r.mouse_flags) + ", not 0x20000000"});
        if (r.rect_reserved != 0) out.push_back({where + ".rect_reserved", "reserved word is not 0"});
        if ((r.event_id != 0) == (r.handler != nullptr))
            out.push_back({where, r.event_id ? "area has both an event and a handler; it must have exactly one"
                                             : "area has neither an event nor a handler; it must have exactly one"});
        const MouseBox& b = r.box;
        const std::string box = std::to_string(b.x) + ", " + std::to_string(b.y) + ", " + std::to_string(b.width) +
                                ", " + std::to_string(b.height);
        if (b.width <= 0 || b.height <= 0)
            out.push_back({where + ".box", "box " + box + " is empty"});
        else if (b.x < 0 || b.y < 0 || b.x > width - b.width || b.y > height - b.height)
            out.push_back({where + ".box", "box " + box + " does not lie inside the " + std::to_string(width) + " x " +
                                               std::to_string(height) + " background"});
        for (const auto& [j, o] : areas)
            if (b.x < o.x + o.width && o.x < b.x + b.width && b.y < o.y + o.height && o.y < b.y + b.height)
                out.push_back({where + ".box", "box " + box + " overlaps the box of " + indexed("mouse", j)});
        if (b.width > 0 && b.height > 0) areas.emplace_back(i, b);
    }
    if (!expect(MouseRectKind::EndParent)) return;
    check_plain_record(list[i], indexed("mouse", i), out);
    ++i;
    if (!expect(MouseRectKind::EndOfList)) return;
    check_plain_record(list[i], indexed("mouse", i), out);
}

// Inputs the clamp probe feeds a needle callback: its own variable's value
// and every look-up answered with one of these, or the first k look-ups with
// 0 and the rest with it (so a ratio of look-ups meets a zero denominator).
// 0.0 comes last, so looked-up variables end holding 0.0 as the file does.
constexpr double probe_values[] = {std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   1e300,
                                   -1e300,
                                   1e-300,
                                   1.0,
                                   -1.0,
                                   0.0};
constexpr size_t probe_zero_prefixes = 9;

// Calls beyond LookupVariable and TriggerKeyEvent from a value callback or
// a mouse handler (during an update they would re-enter the tree's list
// services), as one finding per routine.
void check_routine_calls(const Probe& probe, const std::string& where, const char* what, bool& reported,
                         Findings& out) {
    for (const ServiceCall& c : probe.calls)
        if (c.slot != services::LookupVariable && c.slot != services::TriggerKeyEvent && !reported) {
            out.push_back({where, std::string(what) + " calls " + slot_name(c.slot) +
                                      "; it may call only LookupVariable and TriggerKeyEvent"});
            reported = true;
        }
}

void check_clamp(Module& m, NeedleElement& n, int element, Probe& probe, const std::string& path, Findings& out) {
    const double first = n.points[0].value, last = n.points[n.point_count - 1].value;
    const double saved = n.variable.value;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    bool outside = false, calls_reported = false;
    for (double v : probe_values)
        for (size_t zeros = 0; zeros < probe_zero_prefixes; ++zeros) {
            probe.answer = v;
            probe.zero_lookups = zeros;
            probe.lookups = 0;
            n.variable.value = v;
            const auto call = probe_call(m, probe, path + ".callback", {"value callback of element", element},
                                         reinterpret_cast<const void*>(n.callback), {uint32_t(uintptr_t(&n.variable))},
                                         out, Returns::Float);
            if (!call) return;
            check_routine_calls(probe, path + ".callback", "the callback", calls_reported, out);
            const double r = call->value;
            const std::string input =
                "an input of " + number(v) + (zeros ? " after " + std::to_string(zeros) + " zero look-ups" : "");
            if (std::isnan(r)) {
                if (!outside)
                    out.push_back(
                        {path + ".callback", "returns NaN for " + input + "; the reading must stay inside the table"});
                outside = true;
                continue;
            }
            if ((r < first || r > last) && !outside) {
                out.push_back({path + ".callback", "returns " + number(r) + " for " + input + ", outside the table's " +
                                                       number(first) + " to " + number(last)});
                outside = true;
            }
            low = std::min(low, r);
            high = std::max(high, r);
        }
    n.variable.value = saved;
    probe.answer = 0.0;
    probe.zero_lookups = 0;
    if (outside) return;
    if (high != last)
        out.push_back({path + ".callback",
                       "clamps at " + number(high) + " at the top, not at the table's last value " + number(last)});
    if (low != first)
        out.push_back({path + ".callback",
                       "clamps at " + number(low) + " at the bottom, not at the table's first value " + number(first)});
}

// Every other value callback (icons, slider axes) once, with a look-up
// answer of 1.0 and its variable at 1.0, then at 0.0 as the file holds it.
void check_other_callbacks(Module& m, const ProvenGauge& p, Probe& probe, Findings& out) {
    for (size_t i = 0; i < p.tree.size(); ++i) {
        auto* e = const_cast<ElementHeader*>(p.tree[i].element);
        std::vector<std::tuple<std::string, ValueCallback, ModuleVariable*, const char*>> sites;
        if (e->kind == ElementKind::Icon) {
            auto* icon = reinterpret_cast<IconElement*>(e);
            sites.emplace_back(".callback", icon->callback, &icon->variable, "value callback of element");
        } else if (e->kind == ElementKind::Slider) {
            auto* slider = reinterpret_cast<SliderElement*>(e);
            sites.emplace_back(".x_axis.callback", slider->x_axis.callback, &slider->x_axis.variable,
                               "x-axis callback of element");
            sites.emplace_back(".y_axis.callback", slider->y_axis.callback, &slider->y_axis.variable,
                               "y-axis callback of element");
        }
        for (const auto& [field, callback, variable, label] : sites) {
            if (!callback) continue;
            bool reported = false;
            for (double v : {1.0, 0.0}) {
                probe.answer = v;
                variable->value = v;
                const auto call = probe_call(m, probe, p.tree[i].path + field, {label, int(i)},
                                             reinterpret_cast<const void*>(callback), {uint32_t(uintptr_t(variable))},
                                             out, Returns::Float);
                if (!call) return;
                check_routine_calls(probe, p.tree[i].path + field, "the callback", reported, out);
            }
        }
    }
    probe.answer = 0.0;
}

// Each mouse handler once, clicked at the middle of its area.
void check_handlers(Module& m, const MouseRect* list, Probe& probe, Findings& out) {
    int area = 0;
    for (size_t i = 0; list[i].kind != MouseRectKind::EndOfList; ++i) {
        if (list[i].kind != MouseRectKind::Child) continue;
        const MouseRect& r = list[i];
        const int index = area++;
        if (!r.handler) continue;
        const std::string where = indexed("mouse", i) + ".handler";
        const uint32_t x = uint32_t(r.box.x + r.box.width / 2), y = uint32_t(r.box.y + r.box.height / 2);
        if (!probe_call(m, probe, where, {"mouse handler of area", index}, reinterpret_cast<const void*>(r.handler),
                        {x, y}, out))
            return;
        bool reported = false;
        check_routine_calls(probe, where, "the handler", reported, out);
    }
}

// The module's writable data, put back after the probing: a checked module
// holds what it held before.
class DataSnapshot {
public:
    explicit DataSnapshot(const Module& m) : m_(m) {
        for (const Section& s : m.file().sections)
            if (s.writable()) {
                const auto* at = reinterpret_cast<const uint8_t*>(m.base() + s.rva);
                saved_.emplace_back(s.rva, std::vector<uint8_t>(at, at + s.size));
            }
    }
    ~DataSnapshot() {
        for (const auto& [rva, bytes] : saved_)
            std::memcpy(reinterpret_cast<void*>(m_.base() + rva), bytes.data(), bytes.size());
    }

private:
    const Module& m_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> saved_;
};

// Where a finding of the module's init, deinit or entry routine belongs.
std::string start_stop_place(const std::string& text) {
    if (text.rfind("module init", 0) == 0) return "Linkage.module_init";
    if (text.rfind("module deinit", 0) == 0) return "Linkage.module_deinit";
    return "entry point";
}

// A failure of start (its entry or init routine faulted, or the entry
// routine refused the attach) as a finding at the routine.
Finding start_finding(const Module& m) {
    std::string text = m.fault();
    if (text.rfind(m.file_name() + ": ", 0) == 0) text.erase(0, m.file_name().size() + 2);
    const std::string place = start_stop_place(text);
    for (const char* label : {"module init: ", "DllMain (process attach): "})
        if (text.rfind(label, 0) == 0) text.erase(0, std::strlen(label));
    return {place, text};
}

uint32_t expected_resource(const Node& node, bool root) {
    switch (node.element->kind) {
        case ElementKind::StaticImage:
            return root ? BackgroundBitmap : OverlayBitmap;
        case ElementKind::Needle:
        case ElementKind::Icon:
            return NeedleBitmap;
        case ElementKind::Slider:
            return OverlayBitmap;
    }
    return 0;
}

uint32_t expected_flags(ElementKind kind, uint32_t actual) {
    switch (kind) {
        case ElementKind::StaticImage:
            return static_image_flags;
        case ElementKind::Needle:
        case ElementKind::Slider:
            return moving_image_flags;
        case ElementKind::Icon:
            return actual == switch_image_flags ? switch_image_flags : moving_image_flags;
    }
    return 0;
}

// Records of the tree; collects the bitmap ids the tree names.
void check_tree(const Module& m, const ProvenGauge& p, std::set<uint32_t>& named, Findings& out) {
    for (size_t i = 0; i < p.tree.size(); ++i) {
        const Node& node = p.tree[i];
        const ElementHeader& e = *node.element;
        const std::string& path = node.path;
        const bool root = i == 0;
        named.insert(e.resource_id);

        if (e.gauge != p.header)
            out.push_back(
                {path + ".gauge", "gauge is " + hex(uint32_t(uintptr_t(e.gauge))) + ", not the module's gauge header"});
        if (!host_words_zero(e)) out.push_back({path, "host words of the element header are not 0"});
        const uint32_t want_bitmap = expected_resource(node, root);
        if (e.resource_id != want_bitmap)
            out.push_back({path + ".resource_id", "bitmap " + hex(e.resource_id) + ", not " + hex(want_bitmap) +
                                                      " for a " +
                                                      (root ? "background" : element_kind_name(uint32_t(e.kind)))});
        const uint32_t want_flags = expected_flags(e.kind, e.image_flags);
        if (e.image_flags != want_flags)
            out.push_back({path + ".image_flags",
                           "image flags " + std::to_string(e.image_flags) + ", not " +
                               (e.kind == ElementKind::Icon ? std::string("7 or 3") : std::to_string(want_flags)) +
                               " for a " + element_kind_name(uint32_t(e.kind)) +
                               (e.image_flags & ImageTransparent ? "" : " (ImageTransparent is not set)")});
        if (e.kind != ElementKind::Needle && (e.offset.x != 0 || e.offset.y != 0))
            out.push_back({path + ".offset", "offset (" + std::to_string(e.offset.x) + ", " +
                                                 std::to_string(e.offset.y) + ") is not (0, 0)"});
        if (root && (e.position.x != 0 || e.position.y != 0))
            out.push_back({path + ".position", "background stands at (" + std::to_string(e.position.x) + ", " +
                                                   std::to_string(e.position.y) + "), not (0, 0)"});
        if (e.children && *e.children == nullptr)
            out.push_back({path + ".children", "children list is empty; an element without children holds null"});
        if (e.children && (e.kind == ElementKind::Slider || e.kind == ElementKind::Icon))
            out.push_back(
                {path + ".children", std::string("a ") + element_kind_name(uint32_t(e.kind)) + " has no children"});

        switch (e.kind) {
            case ElementKind::StaticImage: {
                const auto& s = reinterpret_cast<const StaticImageElement&>(e);
                if (s.image_record) out.push_back({path + ".image_record", "image record is set before install"});
                if (!all_zero(s.image_reserved)) out.push_back({path + ".image_reserved", "host words are not 0"});
                break;
            }
            case ElementKind::Needle: {
                const auto& n = reinterpret_cast<const NeedleElement&>(e);
                check_variable(n.variable, path + ".variable", out);
                if (!n.callback) out.push_back({path + ".callback", "needle has no callback"});
                if (!all_zero(n.needle_reserved) || !all_zero(n.needle_reserved_tail))
                    out.push_back({path, "reserved words of the needle are not 0"});
                if (n.point_count != 5)
                    out.push_back({path + ".point_count", "point_count " + std::to_string(n.point_count) + ", not 5"});
                if (n.max_rate != needle_max_rate)
                    out.push_back({path + ".max_rate", "max_rate " + std::to_string(n.max_rate) + ", not 360"});
                check_table(n, path, out);
                break;
            }
            case ElementKind::Slider: {
                const auto& s = reinterpret_cast<const SliderElement&>(e);
                check_variable(s.x_axis.variable, path + ".x_axis.variable", out);
                check_variable(s.y_axis.variable, path + ".y_axis.variable", out);
                if (s.axis_reserved || !all_zero(s.slider_reserved))
                    out.push_back({path, "reserved words of the slider are not 0"});
                break;
            }
            case ElementKind::Icon: {
                const auto& c = reinterpret_cast<const IconElement&>(e);
                check_variable(c.variable, path + ".variable", out);
                if (!all_zero(c.icon_reserved) || !all_zero(c.icon_reserved_tail))
                    out.push_back({path, "reserved words of the icon are not 0"});
                if (c.state_count != 2)
                    out.push_back({path + ".state_count", "state_count " + std::to_string(c.state_count) + ", not 2"});
                const std::vector<uint32_t> ids = icon_state_bitmaps(m, e.resource_id, c.state_count);
                if (c.state_count == 2 && ids.size() == 2 && ids[1] != IconState1Bitmap)
                    out.push_back({path + ".state[1]", "state 1 shows bitmap " + hex(ids[1]) + ", not " +
                                                           hex(IconState1Bitmap) + " (no bitmap may lie between " +
                                                           hex(NeedleBitmap) + " and " + hex(IconState1Bitmap) + ")"});
                std::optional<std::pair<int, int>> size;
                for (uint32_t id : ids) {
                    named.insert(id);
                    auto bytes = m.bitmap(id);
                    auto dib = bytes ? parse_dib(*bytes, nullptr) : std::nullopt;
                    if (!dib) continue;
                    if (size && *size != std::pair(dib->width, dib->height))
                        out.push_back({path, "state images differ in size: bitmap " + hex(id) + " is " +
                                                 std::to_string(dib->width) + " x " + std::to_string(dib->height) +
                                                 ", state 0 is " + std::to_string(size->first) + " x " +
                                                 std::to_string(size->second)});
                    if (!size) size = std::pair(dib->width, dib->height);
                }
                break;
            }
        }
    }
}

// The module's file name without folder and extension: the gauge's name.
std::string file_stem(const Module& m) {
    const std::string& path = m.path();
    const size_t slash = path.find_last_of("/\\");
    std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    return stem;
}

void check_records(const Module& m, const ProvenGauge& p, Findings& out) {
    const struct Linkage& l = *m.linkage();
    if (l.module_tag != module_tag_value)
        out.push_back({"Linkage.module_tag", "module tag " + hex(l.module_tag) + ", not 0x13"});
    if (!all_zero(l.reserved)) out.push_back({"Linkage.reserved", "reserved words are not 0"});
    if (!l.module_init || !l.module_deinit) out.push_back({"Linkage", "module init or deinit routine is null"});
    if (l.gauges[1] != nullptr) out.push_back({"Linkage.gauges", "list names more than one gauge header"});

    // ImportTable: the 0x0F entry, then the end.
    const ImportTableEntry* t = m.import_table();
    size_t count = 0;
    while (count < 16 && m.contains(t + count, sizeof *t) && t[count].table_id != 0) ++count;
    if (!m.contains(t, 2 * sizeof *t))
        out.push_back({"ImportTable", "table lies outside the module"});
    else if (count != 1 || t[0].table_id != panel_services_table_id || t[1].table != nullptr)
        out.push_back({"ImportTable", "table must hold exactly the entry 0x0F and then the end entry (0, null)"});
    else if (!m.started() && t[0].table != nullptr)
        out.push_back({"ImportTable", "entry 0x0F holds " + hex(uint32_t(uintptr_t(t[0].table))) +
                                          "; the file holds null there, for the host to fill"});

    const GaugeHeader& h = *p.header;
    const std::string stem = file_stem(m);
    if (h.header_version != header_version_value)
        out.push_back({"header.header_version", "header version " + std::to_string(h.header_version) + ", not 610"});
    if (stem != h.name)
        out.push_back(
            {"header.name", "name \"" + printable(h.name) + "\" is not the file's name \"" + printable(stem) + "\""});
    if (h.reserved != 0 || !all_zero(h.reserved_tail)) out.push_back({"header.reserved", "reserved words are not 0"});
    if (h.host_setting != host_setting_value)
        out.push_back({"header.host_setting", "host setting " + std::to_string(h.host_setting) + ", not 100"});

    size_t roots = 0;
    while (h.root_elements[roots]) ++roots;  // proven to end within its bound
    if (roots != 1)
        out.push_back({"header.root_elements",
                       "list holds " + std::to_string(roots) + " elements; it holds exactly the background"});
}

void check_exports(const Module& m, Findings& out) {
    std::vector<std::string> names = m.exports();
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"ImportTable", "Linkage"}) {
        const std::string list = join(names);
        out.push_back({"exports", "module exports " + (list.empty() ? std::string("nothing") : list) +
                                      "; it must export exactly Linkage and ImportTable"});
    }
    const std::pair<const char*, const void*> records[] = {{"Linkage", m.linkage()}, {"ImportTable", m.import_table()}};
    for (const auto& [name, p] : records)
        if (p && !in_writable_data(m, p, sizeof(ImportTableEntry)))
            out.push_back({"exports", std::string(name) + " does not lie in writable data"});
    if (m.file().export_slots != m.file().exports.size())
        out.push_back({"exports", "export address table holds " + std::to_string(m.file().export_slots) +
                                      " entries for " + std::to_string(m.file().exports.size()) +
                                      " names; every export is one of the two records, by name"});
    for (const auto& dll : m.imported_dlls())
        out.push_back({"imports", "module imports " + dll + "; it must import nothing"});
}

void check_version(const Module& m, const Resource& r, const std::string& gauge_name, Findings& out) {
    std::string error;
    auto v = parse_version(r.bytes, &error);
    if (!v) {
        out.push_back({"version", error});
        return;
    }
    if (v->signature != version_signature)
        out.push_back({"version", "fixed file info signature " + hex(v->signature) + ", not 0xFEEF04BD"});
    if (version_text(v->file_version) != "1.0.0.0")
        out.push_back({"version", "file version " + version_text(v->file_version) + ", not 1.0.0.0"});
    if (version_text(v->product_version) != "1.0.0.0")
        out.push_back({"version", "product version " + version_text(v->product_version) + ", not 1.0.0.0"});
    if (v->flags_mask != 0x3F) out.push_back({"version", "flags mask " + hex(v->flags_mask) + ", not 0x3F"});
    if (v->flags != 0) out.push_back({"version", "flags " + hex(v->flags) + ", not 0"});
    if (v->os != 0x10004) out.push_back({"version", "operating system " + hex(v->os) + ", not 0x10004"});
    if (v->file_type != 1)
        out.push_back({"version", "file type " + std::to_string(v->file_type) + ", not 1 (application)"});
    if (v->file_subtype != 0) out.push_back({"version", "file subtype " + std::to_string(v->file_subtype) + ", not 0"});
    const auto block = v->strings.find("040904b0");
    if (v->strings.size() != 1 || block == v->strings.end()) {
        out.push_back({"version", "string table must be exactly one block \"040904b0\""});
    } else {
        const auto& s = block->second;
        const auto company = s.find("CompanyName"), product = s.find("ProductName");
        if (s.size() != 2 || company == s.end() || product == s.end())
            out.push_back({"version", "string block must hold exactly CompanyName and ProductName"});
        if (company != s.end() && company->second.empty()) out.push_back({"version", "CompanyName is empty"});
        if (product != s.end() && product->second != gauge_name)
            out.push_back(
                {"version", "ProductName \"" + product->second + "\" is not the gauge name \"" + gauge_name + "\""});
    }
    if (v->translations != std::vector<uint32_t>{english_us | 1200u << 16})
        out.push_back({"version", "translation must be exactly language 0x0409 with code page 1200"});
    (void)m;
}

// Resources: only bitmaps and one version resource, all in US English; the
// bitmaps exactly those the tree names (when the tree is known), each in the
// stored format the host reads, palette fourth bytes 0.
void check_resources(const Module& m, const std::set<uint32_t>* named, const std::string& gauge_name, Findings& out) {
    const std::vector<Resource> all = m.resources();
    const Resource* version = nullptr;
    size_t versions = 0;
    std::set<uint32_t> bitmaps;
    for (const Resource& r : all) {
        const std::string where = r.type == bitmap_resource_type
                                      ? "bitmap " + hex(r.id)
                                      : "resource " + std::to_string(r.type) + ":" + std::to_string(r.id);
        if (r.language != english_us) out.push_back({where, "language " + hex(r.language) + ", not 0x0409"});
        if (r.type == version_resource_type) {
            ++versions;
            if (r.id != 1) out.push_back({where, "version resource has id " + std::to_string(r.id) + ", not 1"});
            version = &r;
            continue;
        }
        if (r.type != bitmap_resource_type) {
            out.push_back({where, "resource of type " + std::to_string(r.type) +
                                      "; a module holds only bitmaps and one version resource"});
            continue;
        }
        bitmaps.insert(r.id);
        std::string error;
        auto dib = parse_dib(r.bytes, &error);
        if (!dib) {
            out.push_back({where, "bitmap is malformed: " + error});
            continue;
        }
        if (std::any_of(dib->palette_reserved.begin(), dib->palette_reserved.end(), [](uint8_t b) { return b != 0; }))
            out.push_back({where, "palette entries have a fourth byte that is not 0"});
        if (named && !named->count(r.id)) out.push_back({where, "bitmap is not named by any element"});
    }
    if (versions != 1)
        out.push_back({"version", "module holds " + std::to_string(versions) + " version resources, not one"});
    else
        check_version(m, *version, gauge_name, out);
}

}  // namespace

std::vector<Finding> check_contract(Module& module) {
    ProvenGauge proven;
    Findings out = prove_safe(module, &proven);
    const bool safe = out.empty();
    check_exports(module, out);
    if (!safe) {
        check_resources(module, nullptr, file_stem(module), out);
        return out;
    }

    std::set<uint32_t> named;
    check_records(module, proven, out);
    check_tree(module, proven, named, out);

    auto* root = reinterpret_cast<StaticImageElement*>(const_cast<ElementHeader*>(proven.tree[0].element));
    Probe probe(module, root);
    {
        Serving serving(&probe);
        // The entry and init routines run here unless a host has run them.
        const bool started_here = !module.started();
        if (!module.start(nullptr)) out.push_back(start_finding(module));
        {
            DataSnapshot snapshot(module);
            const MouseRect* list = check_lifecycle(module, probe, proven.header, out);
            if (list) {
                const Findings mouse = check_mouse_list(module, list);
                out.insert(out.end(), mouse.begin(), mouse.end());
                auto bytes = module.bitmap(root->header.resource_id);
                auto background = bytes ? parse_dib(*bytes, nullptr) : std::nullopt;  // proven present and well-formed
                if (mouse.empty() && background) check_mouse_contract(list, background->width, background->height, out);
                if (mouse.empty()) check_handlers(module, list, probe, out);
            }
            for (size_t i = 0; i < proven.tree.size(); ++i)
                if (proven.tree[i].element->kind == ElementKind::Needle) {
                    auto& n = *reinterpret_cast<NeedleElement*>(const_cast<ElementHeader*>(proven.tree[i].element));
                    if (n.callback && n.point_count >= min_points)
                        check_clamp(module, n, int(i), probe, proven.tree[i].path, out);
                }
            check_other_callbacks(module, proven, probe, out);
            for (uint32_t bad : probe.bad_lookups)
                out.push_back({"LookupVariable", "a routine looked up a variable at " + hex(bad) +
                                                     ", outside the module's writable data"});
        }
        if (started_here) module.stop();
        for (const std::string& f : module.findings()) out.push_back({start_stop_place(f), f});
    }
    check_resources(module, &named, printable(proven.header->name), out);
    return out;
}

const MouseRect* find_mouse_list(Module& module, std::vector<Finding>* findings) {
    ProvenGauge proven;
    Findings out = prove_safe(module, &proven);
    const MouseRect* list = nullptr;
    if (out.empty()) {
        auto* root = reinterpret_cast<StaticImageElement*>(const_cast<ElementHeader*>(proven.tree[0].element));
        Probe probe(module, root);
        Serving serving(&probe);
        std::string why;
        if (!module.start(&why)) {
            out.push_back({"module", why});
        } else {
            DataSnapshot snapshot(module);
            if (probe_call(module, probe, "header.install", {"install"},
                           reinterpret_cast<const void*>(proven.header->install), {module.handle()}, out)) {
                for (const ServiceCall& c : probe.calls)
                    if (c.slot == services::MouseListInstall) {
                        list = reinterpret_cast<const MouseRect*>(uintptr_t(c.args[0]));
                        break;
                    }
                probe_call(module, probe, "header.kill", {"kill"}, reinterpret_cast<const void*>(proven.header->kill),
                           {}, out);
                if (!list)
                    out.push_back({"header.install", "install hands no mouse list to MouseListInstall"});
                else if (out.empty())
                    out = check_mouse_list(module, list);
            }
        }
    }
    if (findings) findings->insert(findings->end(), out.begin(), out.end());
    return out.empty() ? list : nullptr;
}

}  // namespace gb
