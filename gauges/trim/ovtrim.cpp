// Trim indicator with an engage lamp and an automatic trim. The background is
// all black, so only the lamp and the marker show over the panel. While
// engaged, every update of the marker adds a hundredth of the host's
// automatic-trim input to the commanded trim and sends it to the host.
#include "../../framework/fpguard.h"
#include "../../framework/gauge.h"
#include "indicator.h"

namespace {

constexpr VariableToken trim_input = 309;
constexpr VariableToken trim_position = 318;
constexpr VariableToken unused_token = 1;    // the marker's x axis only clocks the integrator
constexpr VariableToken module_storage = 0;  // the lamp's value is the module's own
constexpr EventId TrimSetEvent = 0x100AA;
constexpr int32_t trim_limit = 16383;

enum : int32_t { Engaged = 0, Disengaged = 1 };

// Module-wide state, one set per loaded module.
int32_t EngageState = Engaged;
int32_t TrimAccumulator = 0;
constinit ModuleVariable TrimInputVariable = {.token = trim_input};
constinit ModuleVariable TrimPositionVariable = {.token = trim_position};

// A double truncated toward zero into the event's signed 32-bit value; beyond
// the range it gives the nearest limit.
int32_t event_value(double x) {
    if (x >= 2147483648.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

}  // namespace

extern "C" IconElement engage_lamp;

extern "C" int32_t toggle_engage(uint32_t, uint32_t) {
    call<services::LookupVariable>(&TrimPositionVariable);
    EngageState = EngageState + 1 == 2 ? Engaged : EngageState + 1;
    if (EngageState == Engaged) {
        engage_lamp.variable.value = 1.0;
        const double position = TrimPositionVariable.value;
        if (position == position)  // a position that is not a number commands nothing
            call<services::TriggerKeyEvent>(TrimSetEvent, event_value(position));
    } else {
        engage_lamp.variable.value = 0.0;
    }
    return 0;
}
GUARDED_MOUSE_HANDLER(ToggleEngageHandler, toggle_engage);

extern "C" int32_t neutral_trim(uint32_t, uint32_t) {
    call<services::TriggerKeyEvent>(TrimSetEvent, 0);
    TrimAccumulator = 0;
    return 0;
}
GUARDED_MOUSE_HANDLER(NeutralTrimHandler, neutral_trim);

extern "C" double engage_lamp_state(ModuleVariable* lamp) {
    if (EngageState == Engaged) lamp->value = 1.0;
    const double v = lamp->value;
    return v == 0.0 || v != v ? 0.0 : 1.0;
}
GUARDED_VALUE_CALLBACK(EngageLampCallback, engage_lamp_state);

// The clock of the automatic trim: one step per update of the marker.
extern "C" double auto_trim_step(ModuleVariable*) {
    call<services::LookupVariable>(&TrimInputVariable);
    if (EngageState == Disengaged) return 0.0;
    const double u = TrimInputVariable.value;
    if (u == 0.0 || u != u) return 0.0;
    // Truncated toward zero and limited; a sum beyond a limit, of any size, gives the limit.
    const double s = TrimAccumulator + u / 100;
    TrimAccumulator = s >= trim_limit + 1.0      ? trim_limit
                      : s <= -(trim_limit + 1.0) ? -trim_limit
                                                 : static_cast<int32_t>(s);
    call<services::TriggerKeyEvent>(TrimSetEvent, TrimAccumulator);
    return 0.0;
}
GUARDED_VALUE_CALLBACK(AutoTrimCallback, auto_trim_step);

constinit IconElement engage_lamp = icon_element(IconState0Bitmap, 2, {indicator::lamp.x, indicator::lamp.y},
                                                 moving_image_flags, module_storage, EngageLampCallback);

namespace {

// +16384 units of trim position move the marker 51 pixels up.
constexpr double marker_pixels_per_unit = -indicator::marker_travel / indicator::travel_units;
static_assert(marker_pixels_per_unit == -0.00311279296875);

constinit SliderElement trim_marker = {
    .header = element_header(ElementKind::Slider, OverlayBitmap, {indicator::marker.x, indicator::marker.y}, {0, 0},
                             moving_image_flags),
    .x_axis = {.variable = {.token = unused_token}, .callback = AutoTrimCallback, .scale = 0.0},
    .axis_reserved = 0,
    .y_axis = {.variable = {.token = trim_position}, .callback = nullptr, .scale = marker_pixels_per_unit},
};

constinit auto background_children = element_list(&engage_lamp, &trim_marker);

constexpr MouseBox mouse_box(indicator::Box b) { return {b.x, b.y, b.width, b.height}; }

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries);

constinit MouseRect gauge_mouse[] = {
    mouse_parent(0xAB54),
    mouse_handler_area(mouse_box(indicator::lamp_area), ToggleEngageHandler),    // (8, 4, 41, 24)
    mouse_handler_area(mouse_box(indicator::neutral_band), NeutralTrimHandler),  // (0, 60, 59, 30)
    mouse_end_parent,
    mouse_end_of_list,
};
