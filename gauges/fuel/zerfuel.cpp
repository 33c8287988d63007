// Right fuel quantity: the right side's three capacities and its quantity.
#include "fuel_gauge.h"

FUEL_GAUGE(298, 300, 302, 303);
