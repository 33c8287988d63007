// The records of one engine dial: a face, one needle turning about the
// dial's centre, and a mouse list that carries only the tooltip. Included
// once, at the end of an instance file, after its `instance` record: these
// declarations are the same for the three dials, and only `instance` differs.
#pragma once
#include "engine_gauge.h"

namespace {

constinit auto table = needle_table(instance.scale.points, instance.scale.values);

constinit NeedleElement needle =
    needle_element(NeedleBitmap, {dial::pivot.x, dial::pivot.y}, {dial::needle_pivot.x, dial::needle_pivot.y},
                   instance.token, instance.callback, table.entries);

constinit auto background_children = element_list(&needle);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries);

constinit MouseRect gauge_mouse[] = {mouse_parent(instance.help), mouse_end_parent, mouse_end_of_list};
