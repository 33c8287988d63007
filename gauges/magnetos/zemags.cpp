// Four magneto switches, a left and a right one for each engine. Pure data:
// the host shows each switch from its variable and sends each area's event.
#include "../../framework/gauge.h"
#include "switches.h"

namespace {

// A switch shows its magneto's variable: state 0 (off) draws nothing over the
// face's lever-down art, state 1 (on) shows the lever up.
constexpr IconElement magneto_switch(int index, VariableToken magneto) {
    return icon_element(IconState0Bitmap, 2, {switches::icon_x[index], switches::icon_y}, switch_image_flags, magneto,
                        nullptr);
}

// A switch's click area: its icon narrowed on either side, over the icon's full height.
constexpr MouseRect switch_area(int index, EventId event) {
    return mouse_event_area({switches::icon_x[index] + switches::area_inset, switches::icon_y,
                             switches::icon_width - 2 * switches::area_inset, switches::icon_height},
                            event);
}

// Left to right. Within a pair the L switch has the lower token and sends the higher event.
constinit IconElement left_l = magneto_switch(0, 133);
constinit IconElement left_r = magneto_switch(1, 134);
constinit IconElement right_l = magneto_switch(2, 168);
constinit IconElement right_r = magneto_switch(3, 169);

constinit auto background_children = element_list(&left_l, &left_r, &right_l, &right_r);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries);

constinit MouseRect gauge_mouse[] = {
    mouse_parent(0xA804),    switch_area(0, 0x10189),  // (7, 32, 27, 52)
    switch_area(1, 0x10188),                           // (39, 32, 27, 52)
    switch_area(2, 0x1018F),                           // (78, 32, 27, 52)
    switch_area(3, 0x1018E),                           // (110, 32, 27, 52)
    mouse_end_parent,        mouse_end_of_list,
};
