// The safety checks of a loaded module, which run before anything of it is
// installed: the host reads only what they have proven to lie inside the
// module. The contract checks (contract.h) build on them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "module.h"
#include "framework/elements.h"
#include "framework/mouse.h"

namespace gb {

struct Finding {
    std::string where;    // e.g. "root/needle.points[2]", "mouse[3]", "bitmap 0x2000"
    std::string message;  // one line, no trailing period
};

// "static", "needle", "slider", "icon"; null for a kind the host does not know.
const char* element_kind_name(uint32_t kind);
inline const char* element_kind_label(ElementKind kind) {
    const char* name = element_kind_name(uint32_t(kind));
    return name ? name : "unknown";
}
// The size of an element record of this kind; 0 for a kind the host does
// not know.
size_t element_record_size(uint32_t kind);
// "EndOfList", "Parent", "Child", "EndParent", or "unknown".
const char* mouse_kind_name(MouseRectKind kind);

// Every pointer inside the module image, every list ended within a bound,
// kinds known, every named bitmap present and well-formed. Empty when safe.
std::vector<Finding> check_safety(const Module& module);

// The mouse list that install handed to MouseListInstall: every record inside
// the module, ended by EndOfList within a bound, kinds known, handlers null or
// in the module's code. Empty when the host may read and serve it.
std::vector<Finding> check_mouse_list(const Module& module, const MouseRect* list);

// An element as the safety checks reached it: its path ("root/needle") and
// its depth below the root.
struct TreeElement {
    const ElementHeader* element;
    std::string path;
    int depth;
};

// The element tree in drawing order, each element before its children.
// Empty, with the reasons in *findings, when the module is not safe.
std::vector<TreeElement> safe_tree(const Module& module, std::vector<Finding>* findings);

// What the safety checks proved of a module: its gauge header and every
// element, in drawing order.
struct ProvenGauge {
    GaugeHeader* header = nullptr;
    std::vector<TreeElement> tree;
};

// The safety checks; when they find nothing, *proven (if given) holds what
// they proved.
std::vector<Finding> prove_safe(const Module& module, ProvenGauge* proven);

// The bitmap ids of an icon's states: state 0 is `resource_id`, state n the
// n-th bitmap id above it among the module's bitmaps. Shorter than
// `state_count` when the module holds too few.
std::vector<uint32_t> icon_state_bitmaps(const Module& module, uint32_t resource_id, int state_count);

// Where an address range lies in the module's image: in a section that holds
// code, or in a section the host may write.
bool in_code(const Module& module, const void* address);
bool in_writable_data(const Module& module, const void* address, size_t bytes);

// Bounds the safety checks hold a module to.
inline constexpr size_t max_gauges = 16;               // entries of Linkage.gauges before its null
inline constexpr size_t max_list_entries = 16;         // entries of a root or children list before its null
inline constexpr size_t max_elements = 64;             // elements in the whole tree
inline constexpr size_t max_name_length = 64;          // characters of the gauge name before its NUL
inline constexpr int min_points = 2, max_points = 64;  // entries of a needle table
inline constexpr int max_icon_states = 16;
inline constexpr size_t max_mouse_records = 64;   // records of a mouse list, EndOfList included
inline constexpr size_t max_import_entries = 16;  // entries of ImportTable, its end entry included

}  // namespace gb
