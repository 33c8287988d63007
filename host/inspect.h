// A readable account of every record of a gauge module.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "module.h"

namespace gb {

// Every record of the module as JSON, fields in record order: exports and imports, Linkage,
// ImportTable, the gauge header, the element tree (with needle tables, slider
// axes and icon states), the mouse list, the resources and the version
// resource. Routines and records are given as offsets into the module
// ("+0x1a30"). Records are read only once the safety checks have proven them;
// for an unsafe module the document holds "findings" and only what the
// loader vouches for (exports, imports, resources, version). Installs and
// kills the gauge once with a probing host to learn its mouse list.
nlohmann::ordered_json inspect_module(Module& module);

// The same document laid out for reading, one record per line, the tree indented.
std::string inspect_text(const nlohmann::ordered_json& doc);

}  // namespace gb
