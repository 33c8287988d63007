// A gauge of one's own with two needles that look different: manifold
// pressure (the long white needle, bitmap 0x2000) and fuel flow (the short
// orange one, bitmap 0x2001) on one face, about one pivot. Each needle has
// its own table, of the size its scale needs, and its own reading.
#include "framework/fpguard.h"
#include "framework/gauge.h"

namespace {

constexpr VariableToken manifold = 187;   // inches of mercury times 1040
constexpr VariableToken fuel_flow = 460;  // pounds per hour
constexpr HelpId manifold_tooltip = 0xA86E;
constexpr uint32_t PressureNeedleBitmap = 0x2000, FlowNeedleBitmap = 0x2001;

// The tick ends on face.bmp (art.py prints them), clockwise: every 5 inches
// of pressure on the outer scale, every 50 pounds per hour on the inner.
constinit NonlinearityPoint pressure_table[] = {
    {.point = {24, 127}, .value = 10},  {.point = {12, 76}, .value = 15},  {.point = {36, 30}, .value = 20},
    {.point = {85, 11}, .value = 25},   {.point = {134, 30}, .value = 30}, {.point = {158, 76}, .value = 35},
    {.point = {146, 127}, .value = 40},
};
constinit NonlinearityPoint flow_table[] = {
    {.point = {51, 109}, .value = 0},   {.point = {48, 66}, .value = 50},    {.point = {85, 43}, .value = 100},
    {.point = {122, 66}, .value = 150}, {.point = {119, 109}, .value = 200},
};

}  // namespace

extern "C" double pressure_reading(ModuleVariable* v) { return clamp_to_table(v->value / 1040, 10, 40); }
GUARDED_VALUE_CALLBACK(PressureCallback, pressure_reading);
extern "C" double flow_reading(ModuleVariable* v) { return clamp_to_table(v->value, 0, 200); }
GUARDED_VALUE_CALLBACK(FlowCallback, flow_reading);

namespace {

// Both turn about the face's centre (85, 85); each needle's own pivot is the
// middle of its round tail. The pressure needle comes last, over the other.
constinit NeedleElement flow_needle =
    needle_element(FlowNeedleBitmap, {85, 85}, {5, 5}, fuel_flow, FlowCallback, flow_table);
constinit NeedleElement pressure_needle =
    needle_element(PressureNeedleBitmap, {85, 85}, {4, 4}, manifold, PressureCallback, pressure_table);

constinit auto face_children = element_list(&flow_needle, &pressure_needle);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, face_children.entries);

constinit MouseRect gauge_mouse[] = {mouse_parent(manifold_tooltip), mouse_end_parent, mouse_end_of_list};
