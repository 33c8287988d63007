// The host's panel service table. The twelve slots that gauges use dispatch
// to one ServiceHandler; every other slot fails the guarded call it came
// from (outside one it reports a fault and ends the program), since nothing
// is known about its arguments. Every call can be recorded with its
// arguments.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/services.h"

namespace gb {

class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;
    virtual uint32_t element_list_query(ElementHeader* root) = 0;
    virtual void element_list_install(ElementHeader* root, uint32_t resource_handle) = 0;
    virtual void element_list_initialize(ElementHeader* root) = 0;
    virtual void element_list_update(ElementHeader* root) = 0;
    virtual void element_list_generate(ElementHeader* root, uint32_t value) = 0;
    virtual void element_list_draw(ElementHeader* root) = 0;
    virtual void element_list_kill(ElementHeader* root) = 0;
    virtual void mouse_list_install(MouseRect* list, GaugeHeader* gauge, void* image_word) = 0;
    virtual void mouse_list_register(MouseRect* list, GaugeHeader* gauge) = 0;
    virtual void mouse_list_unregister(MouseRect* list, GaugeHeader* gauge) = 0;
    virtual uint32_t trigger_key_event(EventId event, int32_t value) = 0;
    virtual void lookup_variable(ModuleVariable* variable) = 0;
};

struct ServiceCall {
    uint32_t slot;
    std::vector<uint32_t> args;  // 32-bit arguments in order
    bool operator==(const ServiceCall&) const = default;
};

inline constexpr int service_slot_count = 64;

// The table to store in a module's ImportTable entry 0x0F.
void** panel_services();

// The handler that the used slots call; null makes them do nothing and return 0.
void set_service_handler(ServiceHandler* handler);
ServiceHandler* service_handler();

// While set, every call of a used slot is appended to *log before it is handled.
void set_call_log(std::vector<ServiceCall>* log);
std::vector<ServiceCall>* current_call_log();

std::string slot_name(uint32_t slot);

// Calls of any slot so far, and the slot of the last one: how the host
// learns that a routine that may call no service called one.
uint32_t service_call_count();
uint32_t last_service_slot();

// Bounds the service calls of the routine about to be called (its inner
// calls included): one more fails the chain, as a routine that calls
// without end. 0 lifts the bound.
void set_service_budget(uint32_t calls_allowed);

}  // namespace gb
