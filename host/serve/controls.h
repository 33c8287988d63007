// The page's controls: one for each variable the placed gauges read, from
// the aircraft's variables table, in the unit its dial shows where the table
// has a dial-unit name for it (manifold_inhg), else in host units.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "aircraft.h"

namespace gb {

struct Control {
    std::string name;  // as --set takes it
    uint32_t token = 0;
    std::string unit;
    double min = 0, max = 0, start = 0;      // in `unit`
    double step = 1;                         // a slider's step
    bool is_switch = false;                  // 0 (off) or 1 (on) only
    const VariableName* variable = nullptr;  // null for a token the table does not name
};

// Controls for the tokens read, in the table's order; tokens it does not
// name come last, as bare numbers in host units.
std::vector<Control> controls_for(const std::set<uint32_t>& tokens_read);

// The control's variable as it stands, in the control's unit.
double control_value(const Control& c, Aircraft& aircraft);
// Sets it from a value in the control's unit.
void set_control(const Control& c, Aircraft& aircraft, double value);

}  // namespace gb
