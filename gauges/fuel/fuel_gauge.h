// The fuel quantity gauge, one design for the left and right modules: a
// face, a needle rising from behind a label plate, and a callback that
// fetches six host variables and shows the side's fuel as a percentage of
// what the side can hold. Half of the shared quantity and half of the shared
// capacity count toward each side. An instance names its side's tokens.
#pragma once
#include "../../framework/fpguard.h"
#include "../../framework/gauge.h"
#include "scale.h"

namespace fuel {

inline constexpr VariableToken unused_token = 1;  // the needle's own variable is never read
inline constexpr VariableToken shared_capacity = 290;
inline constexpr VariableToken shared_quantity = 305;
inline constexpr HelpId help = 0xA813;

// The side's fuel in percent of its capacity, limited to the table's 0 to 99.
inline double percent(ModuleVariable (&side_capacity)[3], ModuleVariable& shared_cap, ModuleVariable& side_qty,
                      ModuleVariable& shared_qty) {
    // Every look-up is made afresh on each call, in this order.
    for (auto& v : side_capacity) call<services::LookupVariable>(&v);
    call<services::LookupVariable>(&shared_cap);
    call<services::LookupVariable>(&side_qty);
    call<services::LookupVariable>(&shared_qty);

    const double n = shared_qty.value / 2 + side_qty.value;
    const double d = ((side_capacity[0].value + side_capacity[1].value) + side_capacity[2].value) + shared_cap.value / 2;
    const double p = (n / d) * 100;
    return clamp_to_table(p, fuelscale::values[0], fuelscale::values[fuelscale::table_size - 1]);
}

}  // namespace fuel

// The records of one side. Both sides share the face, needle, table and tooltip.
#define FUEL_GAUGE(capacity_1, capacity_2, capacity_3, side_quantity)                                      \
    namespace {                                                                                            \
    constinit ModuleVariable SideCapacityVariables[3] = {{.token = capacity_1}, {.token = capacity_2},      \
                                                         {.token = capacity_3}};                           \
    constinit ModuleVariable SharedCapacityVariable = {.token = fuel::shared_capacity};                    \
    constinit ModuleVariable SideQuantityVariable = {.token = side_quantity};                              \
    constinit ModuleVariable SharedQuantityVariable = {.token = fuel::shared_quantity};                    \
    }                                                                                                      \
    extern "C" double fuel_percent_reading(ModuleVariable*) {                                \
        return fuel::percent(SideCapacityVariables, SharedCapacityVariable, SideQuantityVariable,          \
                             SharedQuantityVariable);                                                      \
    }                                                                                                      \
    GUARDED_VALUE_CALLBACK(FuelPercentCallback, fuel_percent_reading);                                     \
    namespace {                                                                                            \
    constinit auto table = needle_table(fuelscale::points, fuelscale::values);                            \
    constinit StaticImageElement label_overlay = static_image(OverlayBitmap, nullptr);                    \
    constinit auto needle_children = element_list(&label_overlay);                                        \
    constinit NeedleElement needle =                                                                       \
        needle_element({fuelscale::pivot.x, fuelscale::pivot.y},                                           \
                       {fuelscale::needle_pivot.x, fuelscale::needle_pivot.y}, fuel::unused_token,         \
                       FuelPercentCallback, table.entries, fuelscale::table_size, needle_children.entries); \
    constinit auto background_children = element_list(&needle);                                           \
    }                                                                                                      \
    constinit StaticImageElement gauge_root = static_image(BackgroundBitmap, background_children.entries); \
    constinit MouseRect gauge_mouse[] = {mouse_parent(fuel::help), mouse_end_parent, mouse_end_of_list}
