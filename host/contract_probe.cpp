// The live probing of gaugebench check: the module's routines run through
// the guard against a probing host that records every service call and
// writes only into proven records.
#include "contract_probe.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>

#include "contract_records.h"
#include "dib.h"
#include "frozen.h"
#include "isolation/wire.h"
#include "services.h"
#include "text.h"

namespace gb {
namespace {

using Findings = std::vector<Finding>;

std::string number(double v) { return finding_number(v); }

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

// The stack above `frame` to the thread's stack base: what the host's code
// holds there while a routine runs beneath it.
std::pair<const uint8_t*, size_t> stack_above(const void* frame) {
    uintptr_t base;
    asm volatile("movl %%fs:4, %0" : "=r"(base));  // the TEB's StackBase
    const auto* from = static_cast<const uint8_t*>(frame);
    return {from, base > uintptr_t(from) ? base - uintptr_t(from) : 0};
}

// Calls one of the gauge's routines through the guard with the probe's log
// cleared first; a fault is a finding at `where`, and so is a routine that
// wrote over the host's stack above its own frames (the callers' frames
// hold nothing that changes while it runs: the probe lies in the heap) or
// damaged the process's heap.
std::optional<CallResult> probe_call(Module& m, Probe& probe, const std::string& where, CallLabel label,
                                     const void* routine, std::initializer_list<uint32_t> args, Findings& out,
                                     Returns returns = Returns::Word) {
    if (m.faulted()) return std::nullopt;
    probe.calls.clear();
    const auto [above, bytes] = stack_above(__builtin_frame_address(0));
    const std::vector<uint8_t> stack(above, above + bytes);
    set_service_budget(wire::max_services_per_call);
    const CallResult r = m.call(label, routine, args, returns);
    set_service_budget(0);
    // What a routine does on every input is said once for its place.
    const auto once = [&](const std::string& message, std::string_view kind) {
        if (std::none_of(out.begin(), out.end(),
                         [&](const Finding& f) { return f.where == where && f.message.rfind(kind, 0) == 0; }))
            out.push_back({where, message});
    };
    if (std::memcmp(stack.data(), above, bytes) != 0)
        once("wrote over the host's stack, above its own frames", "wrote over the host's stack");
    if (!process_heaps_whole()) {
        out.push_back({where, "damaged the process's heap"});
        return std::nullopt;  // nothing more runs on a damaged heap
    }
    const auto events = std::count_if(probe.calls.begin(), probe.calls.end(),
                                      [](const ServiceCall& c) { return c.slot == services::TriggerKeyEvent; });
    if (events > long(wire::max_events_per_call))
        once("sends " + std::to_string(events) + " key events in one call; the host carries out " +
                 std::to_string(wire::max_events_per_call) + " at most",
             "sends ");
    if (r.ok) return r;
    out.push_back(fault_finding(
        m, where, label.index >= 0 ? std::string(label.text) + " " + std::to_string(label.index) : label.text));
    return std::nullopt;
}

// The lifecycle routines, as proven, with the probe; hands back the mouse
// list that install registered. Stops at the first routine that faults.
const MouseRect* check_lifecycle(Module& m, Probe& probe, const FrozenGauge& frozen, Findings& out) {
    const GaugeHeader* h = &frozen.header;  // whatever the module does to its header
    const uint32_t root = uint32_t(uintptr_t(&probe.root->header)), header = uint32_t(uintptr_t(frozen.live));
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

void check_clamp(Module& m, const FrozenElement& f, int element, Probe& probe, Findings& out) {
    auto& n = *reinterpret_cast<NeedleElement*>(const_cast<ElementHeader*>(f.live));  // its variable is written
    const std::string& path = f.path;
    const ValueCallback callback = f.record.needle.callback;
    const double first = f.points.front().value, last = f.points.back().value;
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
                                         reinterpret_cast<const void*>(callback), {uint32_t(uintptr_t(&n.variable))},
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
void check_other_callbacks(Module& m, const FrozenGauge& p, Probe& probe, Findings& out) {
    for (size_t i = 0; i < p.tree.size(); ++i) {
        const FrozenElement& f = p.tree[i];
        auto* e = const_cast<ElementHeader*>(f.live);
        std::vector<std::tuple<std::string, ValueCallback, ModuleVariable*, const char*>> sites;
        if (f.kind() == ElementKind::Icon) {
            auto* icon = reinterpret_cast<IconElement*>(e);
            sites.emplace_back(".callback", f.record.icon.callback, &icon->variable, "value callback of element");
        } else if (f.kind() == ElementKind::Slider) {
            auto* slider = reinterpret_cast<SliderElement*>(e);
            sites.emplace_back(".x_axis.callback", f.record.slider.x_axis.callback, &slider->x_axis.variable,
                               "x-axis callback of element");
            sites.emplace_back(".y_axis.callback", f.record.slider.y_axis.callback, &slider->y_axis.variable,
                               "y-axis callback of element");
        }
        for (const auto& [field, callback, variable, label] : sites) {
            if (!callback) continue;
            bool reported = false;
            for (double v : {1.0, 0.0}) {
                probe.answer = v;
                variable->value = v;
                const auto call =
                    probe_call(m, probe, f.path + field, {label, int(i)}, reinterpret_cast<const void*>(callback),
                               {uint32_t(uintptr_t(variable))}, out, Returns::Float);
                if (!call) return;
                check_routine_calls(probe, f.path + field, "the callback", reported, out);
                if (!std::isfinite(call->value) && !reported) {
                    out.push_back({f.path + field, "returns " + number(call->value) + " for an input of " + number(v) +
                                                       ", which is no reading"});
                    reported = true;
                }
            }
        }
    }
    probe.answer = 0.0;
}

// Each mouse handler once, clicked at the middle of its area.
void check_handlers(Module& m, const MouseRect* live, Probe& probe, Findings& out) {
    std::vector<MouseRect> list;  // as proven: a handler that changes the list does not change what is called
    for (const MouseRect* r = live;; ++r) {
        list.push_back(*r);
        if (r->kind == MouseRectKind::EndOfList) break;
    }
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

// A failure of start or stop (its entry, init or deinit routine faulted, or
// the entry routine refused the attach) as a finding at the routine.
Finding start_finding(const Module& m) {
    std::string text = m.fault();
    if (text.rfind(m.file_name() + ": ", 0) == 0) text.erase(0, m.file_name().size() + 2);
    const std::string place = start_stop_place(text);
    for (const char* label :
         {"module init: ", "module deinit: ", "DllMain (process attach): ", "DllMain (process detach): "})
        if (text.rfind(label, 0) == 0) text.erase(0, std::strlen(label));
    return {place, text};
}

}  // namespace

const MouseRect* probe_contract(Module& module, const ProvenGauge& proven, std::vector<Finding>& out) {
    auto* root = reinterpret_cast<StaticImageElement*>(const_cast<ElementHeader*>(proven.tree[0].element));
    const auto owned = std::make_unique<Probe>(module, root);
    Probe& probe = *owned;
    const MouseRect* safe_list = nullptr;
    const FrozenGauge frozen = freeze(proven);  // what the routines run is what was proven
    void** const table = panel_services();
    const std::vector<void*> services(table, table + service_slot_count);
    {
        Serving serving(&probe);
        // The entry and init routines run here unless a host has run them.
        const bool started_here = !module.started();
        if (!module.start(nullptr)) out.push_back(start_finding(module));
        {
            DataSnapshot snapshot(module);
            const MouseRect* list = check_lifecycle(module, probe, frozen, out);
            if (list) {
                const Findings mouse = check_mouse_list(module, list);
                out.insert(out.end(), mouse.begin(), mouse.end());
                auto bytes = module.bitmap(root->header.resource_id);
                auto background = bytes ? parse_dib(*bytes, nullptr) : std::nullopt;  // proven present and well-formed
                if (mouse.empty() && background) check_mouse_contract(list, background->width, background->height, out);
                if (mouse.empty()) check_handlers(module, list, probe, out);
                if (mouse.empty()) safe_list = list;
            }
            for (size_t i = 0; i < frozen.tree.size(); ++i)
                if (frozen.tree[i].kind() == ElementKind::Needle && frozen.tree[i].record.needle.callback)
                    check_clamp(module, frozen.tree[i], int(i), probe, out);
            check_other_callbacks(module, frozen, probe, out);
            for (uint32_t bad : probe.bad_lookups)
                out.push_back({"LookupVariable", "a routine looked up a variable at " + hex(bad) +
                                                     ", outside the module's writable data"});
            // What the routines left of the records and of the service
            // table: as proven, or the host would work from records the
            // module has changed since (the host holds them to the proof and
            // faults the module).
            if (const std::string changed = frozen.changed(); !changed.empty())
                out.push_back({changed, "changed by the module's routines after the host proved it"});
            if (!std::equal(services.begin(), services.end(), table)) {
                const size_t slot =
                    size_t(std::mismatch(services.begin(), services.end(), table).first - services.begin());
                out.push_back(
                    {"services", "a routine changed the host's service table (slot " + std::to_string(slot) + ")"});
                DWORD old = 0;
                VirtualProtect(table, sizeof(void*) * service_slot_count, PAGE_READWRITE, &old);
                std::copy(services.begin(), services.end(), table);
                VirtualProtect(table, sizeof(void*) * service_slot_count, PAGE_READONLY, &old);
            }
        }
        if (started_here) {
            const bool faulted = module.faulted();
            module.stop();
            if (!faulted && module.faulted()) out.push_back(start_finding(module));
        }
        for (const std::string& f : module.findings()) out.push_back({start_stop_place(f), f});
    }
    return safe_list;
}

const MouseRect* find_mouse_list(Module& module, std::vector<Finding>* findings) {
    ProvenGauge proven;
    Findings out = prove_safe(module, &proven);
    const MouseRect* list = nullptr;
    if (out.empty()) {
        auto* root = reinterpret_cast<StaticImageElement*>(const_cast<ElementHeader*>(proven.tree[0].element));
        const GaugeHeader header = *proven.header;  // the routines as proven
        const auto owned = std::make_unique<Probe>(module, root);
        Probe& probe = *owned;
        Serving serving(&probe);
        std::string why;
        if (!module.start(&why)) {
            out.push_back({"module", why});
        } else {
            DataSnapshot snapshot(module);
            if (probe_call(module, probe, "header.install", {"install"}, reinterpret_cast<const void*>(header.install),
                           {module.handle()}, out)) {
                for (const ServiceCall& c : probe.calls)
                    if (c.slot == services::MouseListInstall) {
                        list = reinterpret_cast<const MouseRect*>(uintptr_t(c.args[0]));
                        break;
                    }
                probe_call(module, probe, "header.kill", {"kill"}, reinterpret_cast<const void*>(header.kill), {}, out);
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

bool process_heaps_whole() {
    static HANDLE heaps[16];
    static const DWORD count = std::min<DWORD>(GetProcessHeaps(16, heaps), 16);
    for (DWORD i = 0; i < count; ++i)
        if (!HeapValidate(heaps[i], 0, nullptr)) return false;
    return true;
}

}  // namespace gb
