// Checks of a loaded module against the gauge contract. The safety checks
// run before anything of a module is installed: the host reads only what
// they have proven to lie inside the module. The contract checks add the
// rules a well-formed gauge keeps.
#pragma once
#include <string>
#include <vector>

#include "module.h"

namespace gb {

struct Finding {
    std::string where;    // e.g. "root/needle.points[2]", "mouse[3]", "bitmap 0x2000"
    std::string message;  // one line, no trailing period
};

// Every pointer inside the module image, every list ended within a bound,
// kinds known, every named bitmap present and well-formed. Empty when safe.
std::vector<Finding> check_safety(const Module& module);

// The safety checks, then the contract: exports, resources, version,
// terminated lists, gauge pointers, tables rising and clockwise, clamps at the
// table ends, mouse boxes inside the background and apart, one action per area.
std::vector<Finding> check_contract(const Module& module);

}  // namespace gb
