// A module's routines run to examine it, in a module process of its own:
// check's live probing, and the mouse list that inspect shows, which only
// install hands over. The host keeps the findings and a copy of the list;
// a process that ends or hangs is a finding at the routine it was in.
#pragma once
#include <optional>
#include <vector>

#include "framework/mouse.h"
#include "module.h"
#include "safety.h"

namespace gb {

struct Examination {
    std::vector<Finding> findings;
    std::optional<std::vector<MouseRect>> mouse;  // the list install handed over, EndOfList last
    uint32_t mouse_rva = 0;                       // where it lies in the module's image
};

// check's live probing of `module` (proven and mapped here, nothing of it
// run), as probe_contract runs it, in a module process.
Examination probe_apart(const Module& module, const ProvenGauge& proven);
// find_mouse_list, in a module process.
Examination mouse_list_apart(const Module& module, const ProvenGauge& proven);

}  // namespace gb
