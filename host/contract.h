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
// Runs the module's routines through the guard with a probing host: the
// entry and init routines (when no host has started the module), install,
// the other lifecycle routines, kill, every value callback (the needles'
// over a range of inputs), every mouse handler, then the deinit and entry
// routines; a fault of any is a finding, and so is a service call that the
// routine may not make. The module's writable data is put back as it was,
// so call it on a freshly loaded module that no host has installed.
// WithConventions adds this project's conventions for its seven gauges
// (conventions.h), after the contract's findings.
enum class Rules { Contract, WithConventions };
std::vector<Finding> check_contract(Module& module, Rules rules = Rules::Contract);
// The same, with the module's routines run in a module process of their own
// (isolation/examine.h), where nothing they do reaches this process: what
// gaugebench check does. The module is only proven and mapped here.
std::vector<Finding> check_contract_apart(const Module& module, Rules rules = Rules::Contract);

// Installs the gauge once with a probing host and kills it again, to learn
// the mouse list that install hands to MouseListInstall. Null, with the
// reasons in *findings, when the module is not safe to run or the list is not
// safe to read. Call it on a module that no host has installed. (It is the
// probing host's, contract_probe.cpp.)
const MouseRect* find_mouse_list(Module& module, std::vector<Finding>* findings);

}  // namespace gb
