// Checks of a loaded module against the gauge contract. The safety checks
// run before anything of a module is installed: the host reads only what
// they have proven to lie inside the module. The contract checks add the
// rules a well-formed gauge keeps.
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
// "EndOfList", "Parent", "Child", "EndParent", or "unknown".
const char* mouse_kind_name(MouseRectKind kind);

// Every pointer inside the module image, every list ended within a bound,
// kinds known, every named bitmap present and well-formed. Empty when safe.
std::vector<Finding> check_safety(const Module& module);

// The safety checks, then the contract: exports, resources, version,
// terminated lists, gauge pointers, tables rising and clockwise, clamps at the
// table ends, mouse boxes inside the background and apart, one action per area.
// Runs the gauge's routines once with a probing host (install, the other
// lifecycle routines, kill, the needle callbacks), so call it on a freshly
// loaded module that no host has installed.
std::vector<Finding> check_contract(const Module& module);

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

// Installs the gauge once with a probing host and kills it again, to learn
// the mouse list that install hands to MouseListInstall. Null, with the
// reasons in *findings, when the module is not safe to run or the list is not
// safe to read. Call it on a module that no host has installed.
const MouseRect* find_mouse_list(const Module& module, std::vector<Finding>* findings);

// The bitmap ids of an icon's states: state 0 is `resource_id`, state n the
// n-th bitmap id above it among the module's bitmaps. Shorter than
// `state_count` when the module holds too few.
std::vector<uint32_t> icon_state_bitmaps(const Module& module, uint32_t resource_id, int state_count);

// Where an address range lies in the module's image: in a section that holds
// code, or in a section the host may write.
bool in_code(const Module& module, const void* address);
bool in_writable_data(const Module& module, const void* address, size_t bytes);

// Bounds the safety checks hold a module to.
inline constexpr size_t max_gauges = 16;         // entries of Linkage.gauges before its null
inline constexpr size_t max_list_entries = 16;   // entries of a root or children list before its null
inline constexpr size_t max_elements = 64;       // elements in the whole tree
inline constexpr size_t max_name_length = 64;    // characters of the gauge name before its NUL
inline constexpr int min_points = 2, max_points = 64;  // entries of a needle table
inline constexpr int max_icon_states = 16;
inline constexpr size_t max_mouse_records = 64;  // records of a mouse list, EndOfList included

}  // namespace gb
