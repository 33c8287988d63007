// Left fuel quantity: the left side's three capacities and its quantity.
#include "fuel_gauge.h"

FUEL_GAUGE(292, 294, 296, 304);
