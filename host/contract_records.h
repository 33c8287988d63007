// The static checks of gaugebench check: what a module's exports,
// records, tree, mouse list and resources hold, read without running
// anything of the module. contract.cpp puts them together with the live
// probing (contract_probe.h); nothing else includes this.
//
// Finding paths are those of the safety checks (safety.cpp).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "framework/mouse.h"
#include "module.h"
#include "safety.h"

namespace gb {

// A number as a finding quotes it: up to ten significant digits.
std::string finding_number(double v);

// The module's file name without folder and extension: the gauge's name.
std::string file_stem(const Module& m);

// Exactly Linkage and ImportTable exported, in writable data.
void check_exports(const Module& m, std::vector<Finding>& out);
// The Linkage, ImportTable and gauge header values.
void check_records(const Module& m, const ProvenGauge& p, std::vector<Finding>& out);
// Records of the tree; collects the bitmap ids the tree names.
void check_tree(const Module& m, const ProvenGauge& p, std::set<uint32_t>& named, std::vector<Finding>& out);
// The mouse list's records: a Parent, its areas (inside the width x height
// background, apart, one action each), EndParent and EndOfList.
void check_mouse_contract(const MouseRect* list, int width, int height, std::vector<Finding>& out);
// Resources: one version resource, id 1, whose ProductName is the gauge's
// name. (The safety checks prove the bitmaps the tree names.)
void check_resources(const Module& m, const std::string& gauge_name, std::vector<Finding>& out);

}  // namespace gb
