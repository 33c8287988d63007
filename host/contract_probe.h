// The live probing of gaugebench check: the module's own routines run
// through the guard against a probing host. contract.cpp puts it together
// with the static checks (contract_records.h).
#pragma once
#include <vector>

#include "framework/mouse.h"
#include "module.h"
#include "safety.h"

namespace gb {

// Runs the routines of a module whose records are proven (`proven`): the
// entry and init routines (when no host has started the module), install,
// the other lifecycle routines, kill, every mouse handler, every value
// callback (the needles' over a range of inputs, for their clamps), then
// the deinit and entry routines. A fault of any is a finding, and so is a
// service call that the routine may not make; the mouse list that install
// hands over is held to check_mouse_contract. The module's writable data is
// put back as it was. Returns that mouse list where it is safe to read,
// else null.
const MouseRect* probe_contract(Module& module, const ProvenGauge& proven, std::vector<Finding>& out);

// Whether every heap of the process is whole, as the system validates them:
// the heaps as the first call found them (listing them takes a lock that a
// damaged heap may hold for ever), each checked under its own lock, since a
// thread a module started may be at work in one meanwhile.
bool process_heaps_whole();

}  // namespace gb
