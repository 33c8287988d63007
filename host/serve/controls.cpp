#include "serve/controls.h"

#include <cmath>

namespace gb {
namespace {

// A slider's step: a power of ten giving a few hundred steps over the range;
// whole steps for an on/off variable.
double step_for(double low, double high) {
    const double range = high - low;
    if (!(range > 1)) return 1;
    return std::pow(10.0, std::floor(std::log10(range / 350.0)));
}

}  // namespace

std::vector<Control> controls_for(const std::set<uint32_t>& tokens_read) {
    std::vector<Control> out;
    std::set<uint32_t> named;
    for (const VariableName& v : variables()) {
        if (!tokens_read.count(v.token)) continue;
        named.insert(v.token);
        if (!v.dial_unit && !v.other.empty()) continue;  // its dial-unit name stands for it
        out.push_back({v.name, v.token, v.unit, v.low, v.high, v.start, step_for(v.low, v.high), v.is_switch(), &v});
    }
    for (uint32_t t : tokens_read)
        if (!named.count(t)) out.push_back({std::to_string(t), t, "host units", -100000, 100000, 0, 1, false, nullptr});
    return out;
}

double control_value(const Control& c, Aircraft& aircraft) {
    return c.variable ? aircraft.value_in(*c.variable) : aircraft.get(c.token);
}

void set_control(const Control& c, Aircraft& aircraft, double value) {
    if (c.variable)
        aircraft.set_named(c.name, value);
    else
        aircraft.set(c.token, value);
}

}  // namespace gb
