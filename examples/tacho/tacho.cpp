// The worked example of a gauge of one's own: a small engine-speed dial.
// A face, one needle that follows the host's engine speed over 0 to 3500
// RPM, and a tooltip; no click areas. Everything the host needs is a record
// below; the one routine is the needle's reading. The framework supplies the
// rest of the module (the gauge header, Linkage, ImportTable, the entry
// routine) and takes the gauge's name from the build (tacho).
#include "framework/fpguard.h"
#include "framework/gauge.h"

namespace {

constexpr VariableToken engine_rpm = 390;  // the host's engine speed, in RPM
constexpr HelpId rpm_tooltip = 0xA812;     // the host's tooltip for engine speed

// Where the long ticks of 0, 1000, 2000, 3000 and 3500 RPM end on face.bmp
// (art.py prints them), in face pixels from its top-left corner. The host
// points the needle at the mark of each value and turns it in proportion
// between two marks, so a face drawn anew means new points here, not new
// code. The points run clockwise, less than 75 degrees apart.
constinit NonlinearityPoint rpm_table[] = {
    {.point = {19, 97}, .value = 0},     {.point = {20, 32}, .value = 1000},  {.point = {82, 12}, .value = 2000},
    {.point = {121, 64}, .value = 3000}, {.point = {111, 97}, .value = 3500},
};

}  // namespace

// The needle's reading: the host's value held to the table's ends (a value
// that is not a number reads 0).
extern "C" double tacho_reading(ModuleVariable* v) { return clamp_to_table(v->value, 0, 3500); }
GUARDED_VALUE_CALLBACK(TachoCallback, tacho_reading);

namespace {

// The needle turns about face pixel (65, 65), the centre of the dial; its
// own pivot is pixel (4, 4) of needle.bmp, the middle of its round tail.
constinit NeedleElement needle = needle_element(NeedleBitmap, {65, 65}, {4, 4}, engine_rpm, TachoCallback, rpm_table);

constinit auto face_children = element_list(&needle);

}  // namespace

// What every gauge supplies: its root element (the face, bitmap 0x1000, with
// the needle drawn over it) and its mouse list (here only the tooltip).
constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, face_children.entries);

constinit MouseRect gauge_mouse[] = {mouse_parent(rpm_tooltip), mouse_end_parent, mouse_end_of_list};
