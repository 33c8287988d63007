// Four magneto switches, a left and a right one for each engine. Pure data:
// the host shows each switch from its variable and sends each area's event.
#include "../../framework/gauge.h"

namespace {

// A switch shows its magneto's variable: state 0 (off) draws nothing over the
// face's lever-down art, state 1 (on) shows the lever up.
constexpr IconElement magneto_switch(PixelPoint position, VariableToken magneto) {
    return icon_element(position, switch_image_flags, magneto, nullptr);
}

// Left to right. Within a pair the L switch has the lower token and sends the higher event.
constinit IconElement left_l = magneto_switch({5, 32}, 133);
constinit IconElement left_r = magneto_switch({37, 32}, 134);
constinit IconElement right_l = magneto_switch({76, 32}, 168);
constinit IconElement right_r = magneto_switch({108, 32}, 169);

constinit auto background_children = element_list(&left_l, &left_r, &right_l, &right_r);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries);

// Each area is its switch image narrowed by 2 pixels on either side.
constinit MouseRect gauge_mouse[] = {
    mouse_parent(0xA804),
    mouse_event_area({7, 32, 27, 52}, 0x10189),
    mouse_event_area({39, 32, 27, 52}, 0x10188),
    mouse_event_area({78, 32, 27, 52}, 0x1018F),
    mouse_event_area({110, 32, 27, 52}, 0x1018E),
    mouse_end_parent,
    mouse_end_of_list,
};
