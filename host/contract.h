// The contract a gauge module keeps, as gaugebench check holds it to it.
#pragma once
#include <vector>

#include "framework/mouse.h"
#include "module.h"
#include "safety.h"

namespace gb {

// The safety checks, then the contract: exports, resources, version,
// terminated lists, gauge pointers, tables rising and clockwise, clamps at the
// table ends, mouse boxes inside the background and apart, one action per area.
// Runs the gauge's routines once with a probing host (install, the other
// lifecycle routines, kill, the needle callbacks), so call it on a freshly
// loaded module that no host has installed.
std::vector<Finding> check_contract(const Module& module);

// Installs the gauge once with a probing host and kills it again, to learn
// the mouse list that install hands to MouseListInstall. Null, with the
// reasons in *findings, when the module is not safe to run or the list is not
// safe to read. Call it on a module that no host has installed.
const MouseRect* find_mouse_list(const Module& module, std::vector<Finding>* findings);

}  // namespace gb
