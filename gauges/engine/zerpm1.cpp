// Engine speed, 0 to 3500 RPM.
#include "engine_gauge.h"

namespace {
constexpr VariableToken engine_rpm = 390;
}

// Host RPM is used unconverted; 3600 is held at 3500.
extern "C" double rpm_reading(ModuleVariable* v) { return engine::reading(v->value, dial::rpm); }
GUARDED_VALUE_CALLBACK(RpmCallback, rpm_reading);

// Must be defined before the include below, whose records read `instance`.
constexpr engine::Instance instance = {
    .scale = dial::rpm, .token = engine_rpm, .callback = RpmCallback, .help = 0xA812};
#include "engine_records.h"
