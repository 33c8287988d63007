#include "services.h"

#include <windows.h>

#include <cstdio>
#include <type_traits>
#include <utility>

namespace gb {
namespace {

using namespace services;

ServiceHandler* handler = nullptr;
std::vector<ServiceCall>* call_log = nullptr;

// Each offered slot: record the call, then hand it to the handler's method
// for the slot (with no handler, do nothing and return 0).
template <Slot S, auto Method, typename F = Fn<S>>
struct Trampoline;

template <Slot S, auto Method, typename R, typename... A>
struct Trampoline<S, Method, R(__stdcall*)(A...)> {
    static R __stdcall call(A... args) {
        if (call_log) call_log->push_back({S, {uint32_t(uintptr_t(args))...}});
        if constexpr (std::is_void_v<R>) {
            if (handler) (handler->*Method)(args...);
        } else {
            return handler ? (handler->*Method)(args...) : R{};
        }
    }
};

// One row per slot the host offers: its number, its name and the method
// that serves it. The table and slot_name both read these rows.
struct OfferedSlot {
    Slot slot;
    const char* name;
    void* routine;
};

template <Slot S, auto Method>
OfferedSlot offer(const char* name) {
    return {S, name, reinterpret_cast<void*>(&Trampoline<S, Method>::call)};
}

const OfferedSlot offered[] = {
    offer<ElementListQuery, &ServiceHandler::element_list_query>("ElementListQuery"),
    offer<ElementListInstall, &ServiceHandler::element_list_install>("ElementListInstall"),
    offer<ElementListInitialize, &ServiceHandler::element_list_initialize>("ElementListInitialize"),
    offer<ElementListUpdate, &ServiceHandler::element_list_update>("ElementListUpdate"),
    offer<ElementListGenerate, &ServiceHandler::element_list_generate>("ElementListGenerate"),
    offer<ElementListDraw, &ServiceHandler::element_list_draw>("ElementListDraw"),
    offer<ElementListKill, &ServiceHandler::element_list_kill>("ElementListKill"),
    offer<MouseListInstall, &ServiceHandler::mouse_list_install>("MouseListInstall"),
    offer<MouseListRegister, &ServiceHandler::mouse_list_register>("MouseListRegister"),
    offer<MouseListUnregister, &ServiceHandler::mouse_list_unregister>("MouseListUnregister"),
    offer<TriggerKeyEvent, &ServiceHandler::trigger_key_event>("TriggerKeyEvent"),
    offer<LookupVariable, &ServiceHandler::lookup_variable>("LookupVariable"),
};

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
    for (const OfferedSlot& o : offered) t[o.slot] = o.routine;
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
    for (const OfferedSlot& o : offered)
        if (o.slot == slot) return o.name;
    return "slot " + std::to_string(slot);
}

}  // namespace gb
