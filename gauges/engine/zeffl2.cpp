// Fuel flow, 0 to 200 pounds per hour.
#include "engine_gauge.h"

namespace {
constexpr VariableToken fuel_flow = 460;
}

// The host value needs no conversion, only the clamp: 230 reads as 200.
extern "C" double fuel_flow_reading(ModuleVariable* v) { return engine::reading(v->value, dial::fuel_flow); }
GUARDED_VALUE_CALLBACK(FuelFlowCallback, fuel_flow_reading);

// Plain `fuel_flow` is the host token 460; `dial::fuel_flow` is the scale.
constexpr engine::Instance instance = {
    .scale = dial::fuel_flow, .token = fuel_flow, .callback = FuelFlowCallback, .help = 0xAB28};
#include "engine_records.h"
