// A gauge that uses the C runtime: engine power in per cent of the rated
// power, worked out in its reading from the engine speed it is bound to and
// the manifold pressure it looks up, with the runtime's pow. The estimate
// is the example's own: power grows with speed to the power 1.2 and in
// proportion to the pressure above 6 inches, 100 per cent at 2700 RPM and
// 29 inches.
#include <cmath>

#include "framework/fpguard.h"
#include "framework/gauge.h"

namespace {

constexpr VariableToken engine_rpm = 390;
constinit ModuleVariable manifold = {.token = 187};  // inches of mercury times 1040, looked up
constexpr HelpId rpm_tooltip = 0xA812;

constinit NonlinearityPoint power_table[] = {
    {.point = {19, 97}, .value = 0},    {.point = {9, 58}, .value = 20},   {.point = {28, 23}, .value = 40},
    {.point = {65, 9}, .value = 60},    {.point = {102, 23}, .value = 80}, {.point = {121, 58}, .value = 100},
    {.point = {111, 97}, .value = 120},
};

}  // namespace

extern "C" double power_reading(ModuleVariable* rpm) {
    call<services::LookupVariable>(&manifold);
    const double inches = manifold.value / 1040;
    const double percent = 100 * std::pow(rpm->value / 2700, 1.2) * (inches - 6) / (29 - 6);
    return clamp_to_table(percent, 0, 120);  // a speed below 0 gives NaN, which reads 0
}
GUARDED_VALUE_CALLBACK(PowerCallback, power_reading);

namespace {

constinit NeedleElement needle = needle_element(NeedleBitmap, {65, 65}, {4, 4}, engine_rpm, PowerCallback, power_table);
constinit auto face_children = element_list(&needle);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, face_children.entries);

constinit MouseRect gauge_mouse[] = {mouse_parent(rpm_tooltip), mouse_end_parent, mouse_end_of_list};
