// The fuel quantity gauge, one design for the left and right modules: a
// callback that fetches six host variables and shows the side's fuel as a
// percentage of what the side can hold. Half of the shared quantity and half
// of the shared capacity count toward each side. An instance file writes a
// `fuel::Side` record named `side`, then includes fuel_records.h, which
// declares the records both sides share.
#pragma once
#include "../../framework/fpguard.h"
#include "../../framework/gauge.h"
#include "scale.h"

namespace fuel {

inline constexpr VariableToken unused_token = 1;  // the needle's own variable is never read
inline constexpr VariableToken shared_capacity = 290;
inline constexpr VariableToken shared_quantity = 305;
inline constexpr HelpId help = 0xA813;

// The host variables that set one side apart from the other.
struct Side {
    VariableToken capacities[3];  // the side's three capacity inputs, summed
    VariableToken quantity;       // the side's fuel quantity
};

// The side's fuel in percent of its capacity, limited to the table's 0 to 99.
inline double percent(ModuleVariable (&side_capacity)[3], ModuleVariable& shared_cap, ModuleVariable& side_qty,
                      ModuleVariable& shared_qty) {
    // Every look-up is made afresh on each call, in this order.
    for (auto& v : side_capacity) call<services::LookupVariable>(&v);
    call<services::LookupVariable>(&shared_cap);
    call<services::LookupVariable>(&side_qty);
    call<services::LookupVariable>(&shared_qty);

    const double n = shared_qty.value / 2 + side_qty.value;
    const double d =
        ((side_capacity[0].value + side_capacity[1].value) + side_capacity[2].value) + shared_cap.value / 2;
    const double p = (n / d) * 100;
    return clamp_to_table(p, fuelscale::values[0], fuelscale::values[fuelscale::table_size - 1]);
}

}  // namespace fuel
