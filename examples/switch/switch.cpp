// A switch of icons with a click area and a tooltip: the left engine's
// left magneto. The lever shows the host's variable (down off, up on), and
// a click on it has the host send the magneto's key event, which toggles
// the variable. No routine of the gauge's own runs.
#include "framework/gauge.h"

namespace {

constexpr VariableToken left_magneto = 133;  // 0 off, 1 on
constexpr EventId toggle_left_magneto = 0x10189;
constexpr HelpId magneto_tooltip = 0xA804;
constexpr uint32_t LeverOffBitmap = 0x2000;  // state 0; state 1 is the next id, 0x2001

// The lever's two states, 24 x 40, over the slot of plate.bmp.
constinit IconElement lever = icon_element(LeverOffBitmap, 2, {18, 22}, switch_image_flags, left_magneto, nullptr);
constinit auto plate_children = element_list(&lever);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, plate_children.entries);

// The click area: the lever's slot, a little wider than the lever.
constinit MouseRect gauge_mouse[] = {
    mouse_parent(magneto_tooltip),
    mouse_event_area({16, 20, 28, 44}, toggle_left_magneto),
    mouse_end_parent,
    mouse_end_of_list,
};
