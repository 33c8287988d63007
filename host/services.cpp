#include "services.h"

#include <windows.h>

#include <cstdio>
#include <new>
#include <type_traits>
#include <utility>

#include "guard.h"

namespace gb {
namespace {

using namespace services;

ServiceHandler* handler = nullptr;
std::vector<ServiceCall>* call_log = nullptr;
uint32_t calls = 0, last_slot = 0;
uint32_t budget = 0, budget_left = 0;  // service calls the routine at work may still make; 0: no bound

const char* name_of(uint32_t slot);

// A failure of the host's own while serving a module (it ran out of
// memory, say) cannot travel through the module's frames: inside a guarded
// call it fails the call; outside one the service does nothing.
void failed_serving(uint32_t slot, const char* why) {
    if (in_guarded_call()) guard_fail_service(std::string("the host failed serving ") + name_of(slot) + ": " + why);
}

// The caller's floating-point environment, kept while the host's code runs
// with its own: module code may have unmasked traps (or left an x87 trap
// pending, which would go off at the host's next x87 instruction).
struct CallerFloatingPoint {
    uint32_t mxcsr;
    uint16_t x87_control, x87_status;
};

inline CallerFloatingPoint enter_host_floating_point() {
    CallerFloatingPoint c;
    const FloatingPoint host = host_floating_point();
    asm volatile("stmxcsr %0\n\tfnstcw %1\n\tfnstsw %2\n\tfnclex\n\tfldcw %3\n\tldmxcsr %4"
                 : "=m"(c.mxcsr), "=m"(c.x87_control), "=m"(c.x87_status)
                 : "m"(host.x87_control), "m"(host.mxcsr));
    return c;
}

inline void leave_host_floating_point(const CallerFloatingPoint& c) {
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(c.x87_control), "m"(c.mxcsr));
}

const char* x87_exception_name(uint16_t pending) {
    if (pending & 0x01) return "invalid operation";
    if (pending & 0x04) return "division by zero";
    if (pending & 0x08) return "overflow";
    if (pending & 0x10) return "underflow";
    if (pending & 0x02) return "denormal operand";
    return "inexact result";
}

// What the caller asked beyond its bounds, or did to the floating-point
// environment that would make the host's code trap: the chain fails.
[[gnu::cold]] void refuse_call(uint32_t slot, const CallerFloatingPoint& fp) {
    if (!in_guarded_call()) return;
    const uint16_t pending = fp.x87_status & ~fp.x87_control & 0x3F;
    if ((fp.x87_status & 0x80) && pending)
        guard_fail_service(std::string("floating-point trap (x87, ") + x87_exception_name(pending) +
                           ") left pending as it called " + name_of(slot));
    else
        guard_fail_service("called more than " + std::to_string(budget) + " services in one call; stopped");
}

// Each offered slot: count and record the call, then hand it to the
// handler's method for the slot (with no handler, do nothing and return 0),
// on the host's floating-point environment. A call that arrives while a
// fault unwinds its chain (guard.h), that comes past its bound or with an
// x87 trap pending, or that the handler answers by failing the chain,
// leaves the module's frames here.
template <Slot S, auto Method, typename F = Fn<S>>
struct Trampoline;

template <Slot S, auto Method, typename R, typename... A>
struct Trampoline<S, Method, R(__stdcall*)(A...)> {
    static R __stdcall call(A... args) {
        ++calls;
        last_slot = S;
        if (guard_abandoning()) guard_abandon();
        const CallerFloatingPoint fp = enter_host_floating_point();
        if (((fp.x87_status & 0x80) || (budget && budget_left-- == 0)) && in_guarded_call()) {
            refuse_call(S, fp);
            guard_abandon();
        }
        gb_guard_serving = gb_guard_serving + 1;
        std::conditional_t<std::is_void_v<R>, int, R> result{};
        try {
            if (call_log) call_log->push_back({S, {uint32_t(uintptr_t(args))...}});
            if (handler) {
                if constexpr (std::is_void_v<R>)
                    (handler->*Method)(args...);
                else
                    result = (handler->*Method)(args...);
            }
        } catch (const std::bad_alloc&) {
            failed_serving(S, "out of memory");
        } catch (...) {
            failed_serving(S, "an internal error");
        }
        gb_guard_serving = gb_guard_serving - 1;
        leave_host_floating_point(fp);
        if (guard_abandoning_since()) guard_abandon();
        if constexpr (!std::is_void_v<R>) return result;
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

// A slot the host does not offer: its arguments are unknown, so only the
// guard can balance the stack, by leaving the module's frames. Outside a
// guarded call, say which slot and stop.
template <int Slot>
void __stdcall unknown_slot() {
    ++calls;
    last_slot = Slot;
    if (in_guarded_call()) {
        guard_fail_service("called service slot " + std::to_string(Slot) + ", which the host does not offer");
        guard_abandon();
    }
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

// The table in a page of its own, read-only once filled: a module that
// writes into it faults, and no module can change what another calls.
void** read_only_table() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    void* page = VirtualAlloc(nullptr, si.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    static std::array<void*, service_slot_count> fallback;
    auto* t = page ? static_cast<std::array<void*, service_slot_count>*>(page) : &fallback;
    *t = make_table();
    DWORD old = 0;
    if (page) VirtualProtect(page, si.dwPageSize, PAGE_READONLY, &old);
    return t->data();
}

const char* name_of(uint32_t slot) {
    for (const OfferedSlot& o : offered)
        if (o.slot == slot) return o.name;
    return nullptr;
}

}  // namespace

void** panel_services() {
    static void** const table = read_only_table();
    return table;
}
void set_service_handler(ServiceHandler* h) { handler = h; }
ServiceHandler* service_handler() { return handler; }
void set_call_log(std::vector<ServiceCall>* log) { call_log = log; }
std::vector<ServiceCall>* current_call_log() { return call_log; }

std::string slot_name(uint32_t slot) {
    if (const char* name = name_of(slot)) return name;
    return "slot " + std::to_string(slot);
}

uint32_t service_call_count() { return calls; }
void set_service_budget(uint32_t calls_allowed) { budget = budget_left = calls_allowed; }
uint32_t last_service_slot() { return last_slot; }

}  // namespace gb
