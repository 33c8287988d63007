// The host's panel service table, reached only through the ImportTable
// entry 0x0F. Every call reads the table's address afresh.
#pragma once
#include "elements.h"
#include "mouse.h"

namespace services {

// Slots of the table; modules call these twelve and no other.
enum Slot : uint32_t {
    ElementListQuery = 24,
    ElementListInstall = 25,
    ElementListInitialize = 26,
    ElementListUpdate = 27,
    ElementListGenerate = 28,
    ElementListDraw = 29,
    ElementListKill = 31,
    MouseListInstall = 32,
    MouseListRegister = 33,
    MouseListUnregister = 34,
    TriggerKeyEvent = 36,
    LookupVariable = 40,
};

// The signature of each slot.
template <Slot>
struct Signature;
template <>
struct Signature<ElementListQuery> {
    using type = uint32_t(__stdcall*)(ElementHeader*);
};
template <>
struct Signature<ElementListInstall> {
    using type = void(__stdcall*)(ElementHeader*, uint32_t resource_handle);
};
template <>
struct Signature<ElementListInitialize> {
    using type = void(__stdcall*)(ElementHeader*);
};
template <>
struct Signature<ElementListUpdate> {
    using type = void(__stdcall*)(ElementHeader*);
};
template <>
struct Signature<ElementListGenerate> {
    using type = void(__stdcall*)(ElementHeader*, uint32_t value);
};
template <>
struct Signature<ElementListDraw> {
    using type = void(__stdcall*)(ElementHeader*);
};
template <>
struct Signature<ElementListKill> {
    using type = void(__stdcall*)(ElementHeader*);
};
template <>
struct Signature<MouseListInstall> {
    using type = void(__stdcall*)(MouseRect*, GaugeHeader*, void* image_word);
};
template <>
struct Signature<MouseListRegister> {
    using type = void(__stdcall*)(MouseRect*, GaugeHeader*);
};
template <>
struct Signature<MouseListUnregister> {
    using type = void(__stdcall*)(MouseRect*, GaugeHeader*);
};
template <>
struct Signature<TriggerKeyEvent> {
    using type = uint32_t(__stdcall*)(EventId, int32_t value);
};
template <>
struct Signature<LookupVariable> {
    using type = void(__stdcall*)(ModuleVariable*);
};

template <Slot S>
using Fn = typename Signature<S>::type;

}  // namespace services

#ifndef GAUGE_HOST
// Inside a module: the table entry the host fills (entry 0 is the 0x0F
// entry), and the one way to reach a service. The table's address is read
// afresh on every call.
extern "C" __declspec(dllexport) ImportTableEntry ImportTable[2];

template <services::Slot S, typename... Args>
inline auto call(Args... args) {
    auto* slots = static_cast<void* const*>(*static_cast<void* volatile*>(&ImportTable[0].table));
    return reinterpret_cast<services::Fn<S>>(slots[S])(args...);
}
#endif
