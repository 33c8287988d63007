// The round engine dial, one design for the three engine modules: a face,
// one needle turning about the dial's centre, and a mouse list that carries
// only the tooltip. An instance names its scale, the needle's variable, its
// callback and its tooltip.
#pragma once
#include "../../framework/fpguard.h"
#include "../../framework/gauge.h"
#include "dial.h"

namespace engine {

inline double reading(double x, const dial::Scale& scale) {
    return clamp_to_table(x, scale.values[0], scale.values[dial::table_size - 1]);
}

}  // namespace engine

#define ENGINE_GAUGE(scale, token, callback, help_id)                                                   \
    namespace {                                                                                         \
    constinit auto table = needle_table((scale).points, (scale).values);                      \
    constinit NeedleElement needle =                                                                    \
        needle_element({dial::pivot.x, dial::pivot.y}, {dial::needle_pivot.x, dial::needle_pivot.y},    \
                       token, callback, table.entries, dial::table_size, nullptr);                      \
    constinit auto background_children = element_list(&needle);                                        \
    }                                                                                                   \
    constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries); \
    constinit MouseRect gauge_mouse[] = {mouse_parent(help_id), mouse_end_parent, mouse_end_of_list}
