// The records of one fuel gauge: the side's own copies of its six host
// variables, the callback that reads them, a face, a needle rising from
// behind the label overlay, and a mouse list that carries only the tooltip.
// Included once, at the end of an instance file, after its `side` record:
// these declarations are the same for both sides, and only `side` differs.
#pragma once
#include "fuel_gauge.h"

namespace {

constinit ModuleVariable SideCapacityVariables[3] = {
    {.token = side.capacities[0]}, {.token = side.capacities[1]}, {.token = side.capacities[2]}};
constinit ModuleVariable SharedCapacityVariable = {.token = fuel::shared_capacity};
constinit ModuleVariable SideQuantityVariable = {.token = side.quantity};
constinit ModuleVariable SharedQuantityVariable = {.token = fuel::shared_quantity};

}  // namespace

extern "C" double fuel_percent_reading(ModuleVariable*) {
    return fuel::percent(SideCapacityVariables, SharedCapacityVariable, SideQuantityVariable, SharedQuantityVariable);
}
GUARDED_VALUE_CALLBACK(FuelPercentCallback, fuel_percent_reading);

namespace {

constinit auto table = needle_table(fuelscale::points, fuelscale::values);

constinit StaticImageElement label_overlay = static_image(OverlayBitmap, nullptr);
constinit auto needle_children = element_list(&label_overlay);

constinit NeedleElement needle = needle_element(
    NeedleBitmap, {fuelscale::pivot.x, fuelscale::pivot.y}, {fuelscale::needle_pivot.x, fuelscale::needle_pivot.y},
    fuel::unused_token, FuelPercentCallback, table.entries, needle_children.entries);

constinit auto background_children = element_list(&needle);

}  // namespace

constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries);

constinit MouseRect gauge_mouse[] = {mouse_parent(fuel::help), mouse_end_parent, mouse_end_of_list};
