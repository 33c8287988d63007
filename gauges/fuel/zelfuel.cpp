// Left fuel quantity: the left side's three capacities and its quantity.
#include "fuel_gauge.h"

constexpr fuel::Side side = {.capacities = {292, 294, 296}, .quantity = 304};
#include "fuel_records.h"
