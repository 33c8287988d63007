// Right fuel quantity: the right side's three capacities and its quantity.
#include "fuel_gauge.h"

constexpr fuel::Side side = {.capacities = {298, 300, 302}, .quantity = 303};
#include "fuel_records.h"
