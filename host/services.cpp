#include "services.h"

#include <windows.h>

#include <cstdio>
#include <utility>

namespace gb {
namespace {

using namespace services;

ServiceHandler* handler = nullptr;
std::vector<ServiceCall>* call_log = nullptr;

template <typename... A>
void record(uint32_t slot, A... args) {
    if (call_log) call_log->push_back({slot, {uint32_t(uintptr_t(args))...}});
}

// Each used slot: record, then hand to the handler.
uint32_t __stdcall query(ElementHeader* r) { record(ElementListQuery, r); return handler ? handler->element_list_query(r) : 0; }
void __stdcall install(ElementHeader* r, uint32_t h) { record(ElementListInstall, r, h); if (handler) handler->element_list_install(r, h); }
void __stdcall initialize(ElementHeader* r) { record(ElementListInitialize, r); if (handler) handler->element_list_initialize(r); }
void __stdcall update(ElementHeader* r) { record(ElementListUpdate, r); if (handler) handler->element_list_update(r); }
void __stdcall generate(ElementHeader* r, uint32_t v) { record(ElementListGenerate, r, v); if (handler) handler->element_list_generate(r, v); }
void __stdcall draw(ElementHeader* r) { record(ElementListDraw, r); if (handler) handler->element_list_draw(r); }
void __stdcall kill(ElementHeader* r) { record(ElementListKill, r); if (handler) handler->element_list_kill(r); }
void __stdcall mouse_install(MouseRect* m, GaugeHeader* g, void* w) { record(MouseListInstall, m, g, w); if (handler) handler->mouse_list_install(m, g, w); }
void __stdcall mouse_register(MouseRect* m, GaugeHeader* g) { record(MouseListRegister, m, g); if (handler) handler->mouse_list_register(m, g); }
void __stdcall mouse_unregister(MouseRect* m, GaugeHeader* g) { record(MouseListUnregister, m, g); if (handler) handler->mouse_list_unregister(m, g); }
uint32_t __stdcall trigger(EventId e, int32_t v) { record(TriggerKeyEvent, e, v); return handler ? handler->trigger_key_event(e, v) : 0; }
void __stdcall lookup(ModuleVariable* v) { record(LookupVariable, v); if (handler) handler->lookup_variable(v); }

// A slot the host does not offer: its arguments are unknown, so the stack
// cannot be balanced. Say which slot and stop.
template <int Slot>
void __stdcall unknown_slot() {
    std::fprintf(stderr, "gaugebench: fault: a module called service slot %d, which the host does not offer\n", Slot);
    std::fflush(stderr);
    ExitProcess(70);
}

template <int... S>
std::array<void*, sizeof...(S)> fault_table(std::integer_sequence<int, S...>) {
    return {reinterpret_cast<void*>(&unknown_slot<S>)...};
}

std::array<void*, service_slot_count> make_table() {
    auto t = fault_table(std::make_integer_sequence<int, service_slot_count>());
    t[ElementListQuery] = reinterpret_cast<void*>(&query);
    t[ElementListInstall] = reinterpret_cast<void*>(&install);
    t[ElementListInitialize] = reinterpret_cast<void*>(&initialize);
    t[ElementListUpdate] = reinterpret_cast<void*>(&update);
    t[ElementListGenerate] = reinterpret_cast<void*>(&generate);
    t[ElementListDraw] = reinterpret_cast<void*>(&draw);
    t[ElementListKill] = reinterpret_cast<void*>(&kill);
    t[MouseListInstall] = reinterpret_cast<void*>(&mouse_install);
    t[MouseListRegister] = reinterpret_cast<void*>(&mouse_register);
    t[MouseListUnregister] = reinterpret_cast<void*>(&mouse_unregister);
    t[TriggerKeyEvent] = reinterpret_cast<void*>(&trigger);
    t[LookupVariable] = reinterpret_cast<void*>(&lookup);
    return t;
}

std::array<void*, service_slot_count> table = make_table();

}  // namespace

void** panel_services() { return table.data(); }
void set_service_handler(ServiceHandler* h) { handler = h; }
ServiceHandler* service_handler() { return handler; }
void set_call_log(std::vector<ServiceCall>* log) { call_log = log; }
std::vector<ServiceCall>* current_call_log() { return call_log; }

std::string slot_name(uint32_t slot) {
    switch (slot) {
        case ElementListQuery: return "ElementListQuery";
        case ElementListInstall: return "ElementListInstall";
        case ElementListInitialize: return "ElementListInitialize";
        case ElementListUpdate: return "ElementListUpdate";
        case ElementListGenerate: return "ElementListGenerate";
        case ElementListDraw: return "ElementListDraw";
        case ElementListKill: return "ElementListKill";
        case MouseListInstall: return "MouseListInstall";
        case MouseListRegister: return "MouseListRegister";
        case MouseListUnregister: return "MouseListUnregister";
        case TriggerKeyEvent: return "TriggerKeyEvent";
        case LookupVariable: return "LookupVariable";
    }
    return "slot " + std::to_string(slot);
}

}  // namespace gb
