// Manifold pressure, 0 to 40: the host's value in units of which 1040 make one dial unit.
#include "engine_gauge.h"

namespace {
constexpr VariableToken manifold_pressure = 187;
constexpr double host_units_per_dial_unit = 1040.0;
}  // namespace

extern "C" double manifold_pressure_reading(ModuleVariable* v) {
    return engine::reading(v->value / host_units_per_dial_unit, dial::manifold);
}
GUARDED_VALUE_CALLBACK(ManifoldPressureCallback, manifold_pressure_reading);

constexpr engine::Instance instance = {
    .scale = dial::manifold, .token = manifold_pressure, .callback = ManifoldPressureCallback, .help = 0xA86E};
#include "engine_records.h"
