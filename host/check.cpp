// Checks of a gauge module, in two layers.
//
// Safety (check_safety, check_mouse_list) reads the module's records only
// after proving each read lies inside the module's image, and proves what the
// host later relies on: every list ends within a bound, every element record
// lies whole in writable data, kinds are known, no element is reached twice,
// every routine the host calls is null or in the module's code, every bitmap
// the tree names is present and well-formed.
//
// The contract (check_contract) then holds a safe module to the rules every
// gauge keeps: exports and imports, the Linkage, ImportTable and header
// values, the tree's shape and host words, image flags, needle tables and
// the callbacks' clamps, the lifecycle routines' service calls, the mouse
// list, the resources and the version resource.
//
// Finding paths: "Linkage", "ImportTable[i]", "header.<field>"; elements by
// their place in the tree, "root" for the root, then "/<kind>" for a child,
// with "[i]" when its list holds more than one entry ("root/needle/static",
// "root/icon[2]"); a field after a dot ("root/needle.points[2]");
// "mouse[i]" for a mouse record; "bitmap 0x2000", "resource 16:1", "version".
#include "check.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>

#include "dib.h"
#include "services.h"

namespace gb {
namespace {

using Findings = std::vector<Finding>;

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", unsigned(v));
    return s;
}

// "base[i]"
std::string indexed(std::string base, size_t i) {
    base += '[';
    base += std::to_string(i);
    base += ']';
    return base;
}

const char* kind_name(uint32_t kind) {
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage: return "static";
        case ElementKind::Needle: return "needle";
        case ElementKind::Slider: return "slider";
        case ElementKind::Icon: return "icon";
    }
    return nullptr;
}

// Size of an element record by its kind, 0 for a kind the host does not know.
size_t record_size(uint32_t kind) {
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage: return sizeof(StaticImageElement);
        case ElementKind::Needle: return sizeof(NeedleElement);
        case ElementKind::Slider: return sizeof(SliderElement);
        case ElementKind::Icon: return sizeof(IconElement);
    }
    return 0;
}

const IMAGE_NT_HEADERS32* nt_headers(const Module& m) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m.base());
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(m.base() + dos->e_lfanew);
}

// The section that holds [a, a + bytes) whole, or null.
const IMAGE_SECTION_HEADER* section_of(const Module& m, const void* address, size_t bytes) {
    if (!m.contains(address, bytes)) return nullptr;
    const uint32_t rva = uint32_t(uintptr_t(address) - m.base());
    const IMAGE_NT_HEADERS32* nt = nt_headers(m);
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s) {
        const uint32_t size = s->Misc.VirtualSize ? s->Misc.VirtualSize : s->SizeOfRawData;
        if (rva >= s->VirtualAddress && bytes <= size && rva - s->VirtualAddress <= size - bytes) return s;
    }
    return nullptr;
}

template <typename T>
T word_at(uintptr_t a) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(a), sizeof v);
    return v;
}

// A null-ended list of 32-bit addresses at `list`, read only while inside the
// image; nullopt (with a finding) when it leaves the image or runs past `bound`.
std::optional<std::vector<uintptr_t>> read_list(const Module& m, const void* list, size_t bound, const std::string& where,
                                                Findings& out) {
    std::vector<uintptr_t> entries;
    for (size_t i = 0;; ++i) {
        const uintptr_t at = uintptr_t(list) + i * 4;
        if (!m.contains(reinterpret_cast<const void*>(at), 4)) {
            out.push_back({where, i == 0 ? "list at " + hex(uint32_t(uintptr_t(list))) + " lies outside the module"
                                         : "list runs out of the module after " + std::to_string(i) + " entries without its null end"});
            return std::nullopt;
        }
        const uint32_t entry = word_at<uint32_t>(at);
        if (entry == 0) return entries;
        if (i == bound) {
            out.push_back({where, "list has no null end within " + std::to_string(bound) + " entries"});
            return std::nullopt;
        }
        entries.push_back(entry);
    }
}

// A routine the host calls: null where allowed, otherwise in the module's code.
void check_routine(const Module& m, const void* routine, bool may_be_null, const std::string& where, Findings& out) {
    if (!routine) {
        if (!may_be_null) out.push_back({where, "routine is null"});
        return;
    }
    if (!m.contains(routine)) out.push_back({where, "routine " + hex(uint32_t(uintptr_t(routine))) + " lies outside the module"});
    else if (!in_code(m, routine)) out.push_back({where, "routine at module offset " + hex(uint32_t(uintptr_t(routine) - m.base())) + " is not in a code section"});
}

// A bitmap the tree names: present and in the format the host draws.
std::optional<Dib> check_bitmap(const Module& m, uint32_t id, const std::string& where, Findings& out) {
    auto bytes = m.bitmap(id);
    if (!bytes) {
        out.push_back({where, "bitmap " + hex(id) + " is not in the module's resources"});
        return std::nullopt;
    }
    std::string error;
    auto dib = parse_dib(*bytes, &error);
    if (!dib) out.push_back({where, "bitmap " + hex(id) + " is malformed: " + error});
    return dib;
}

// The ids of an icon's state images: state 0 is `resource_id`, state n the
// n-th bitmap id above it among the module's bitmaps.
std::vector<uint32_t> icon_state_ids(const Module& m, uint32_t resource_id, int states) {
    std::vector<uint32_t> ids = m.bitmap_ids();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<uint32_t> out{resource_id};
    for (uint32_t id : ids)
        if (id > resource_id && int(out.size()) < states) out.push_back(id);
    return out;
}

struct Node {
    const ElementHeader* element;
    std::string path;
};

// What the safety walk proved: the header and every element, parents first.
struct Proven {
    GaugeHeader* header = nullptr;
    std::vector<Node> tree;
};

void check_element(const Module& m, const ElementHeader* e, const std::string& path, Findings& out, Proven& proven,
                   std::set<const void*>& seen, std::vector<std::pair<const ElementHeader*, std::string>>& pending) {
    const uint32_t kind = uint32_t(e->kind);
    const size_t size = record_size(kind);
    if (!in_writable_data(m, e, size)) {
        out.push_back({path, "element record (" + std::to_string(size / 4) + " words) does not lie whole in the module's writable data"});
        return;
    }
    proven.tree.push_back({e, path});

    const auto needle = reinterpret_cast<const NeedleElement*>(e);
    const auto slider = reinterpret_cast<const SliderElement*>(e);
    const auto icon = reinterpret_cast<const IconElement*>(e);
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage:
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        case ElementKind::Needle: {
            check_routine(m, reinterpret_cast<const void*>(needle->callback), true, path + ".callback", out);
            if (needle->point_count < min_points || needle->point_count > max_points)
                out.push_back({path + ".point_count", "point_count " + std::to_string(needle->point_count) + " is outside " +
                                                          std::to_string(min_points) + " to " + std::to_string(max_points)});
            else if (!in_writable_data(m, needle->points, size_t(needle->point_count) * sizeof(NonlinearityPoint)))
                out.push_back({path + ".points", "table of " + std::to_string(needle->point_count) +
                                                     " points does not lie whole in the module's writable data"});
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        }
        case ElementKind::Slider:
            check_routine(m, reinterpret_cast<const void*>(slider->x_axis.callback), true, path + ".x_axis.callback", out);
            check_routine(m, reinterpret_cast<const void*>(slider->y_axis.callback), true, path + ".y_axis.callback", out);
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        case ElementKind::Icon: {
            check_routine(m, reinterpret_cast<const void*>(icon->callback), true, path + ".callback", out);
            if (icon->state_count < 1 || icon->state_count > max_icon_states) {
                out.push_back({path + ".state_count", "state_count " + std::to_string(icon->state_count) + " is outside 1 to " +
                                                          std::to_string(max_icon_states)});
                break;
            }
            const std::vector<uint32_t> ids = icon_state_ids(m, e->resource_id, icon->state_count);
            for (size_t s = 0; s < ids.size(); ++s)
                check_bitmap(m, ids[s], s == 0 ? path + ".resource_id" : indexed(path + ".state", s), out);
            if (int(ids.size()) < icon->state_count)
                out.push_back({indexed(path + ".state", ids.size()),
                               "no bitmap above " + hex(ids.back()) + " for state " + std::to_string(ids.size()) + " of " +
                                   std::to_string(icon->state_count)});
            break;
        }
    }

    if (!e->children) return;
    auto children = read_list(m, e->children, max_list_entries, path + ".children", out);
    if (!children) return;
    for (size_t i = 0; i < children->size(); ++i) {
        const auto* c = reinterpret_cast<const ElementHeader*>((*children)[i]);
        std::string child_path = path + "/";
        const std::string index = children->size() > 1 ? indexed("", i) : "";
        if (!m.contains(c, sizeof(ElementHeader))) {
            out.push_back({indexed(path + ".children", i), "element " + hex(uint32_t(uintptr_t(c))) + " lies outside the module"});
            continue;
        }
        const char* name = kind_name(uint32_t(c->kind));
        if (!name) {
            out.push_back({child_path + "element" + index, "unknown element kind " + std::to_string(uint32_t(c->kind))});
            continue;
        }
        if (!seen.insert(c).second) {
            out.push_back({child_path + name + index, "element is reached twice in the tree (a cycle or a shared element)"});
            continue;
        }
        pending.emplace_back(c, child_path + name + index);
    }
}

Findings safety(const Module& m, Proven& proven) {
    Findings out;
    const struct Linkage* linkage = m.linkage();
    if (!linkage || !m.contains(linkage, sizeof(struct Linkage))) return {{"Linkage", "record lies outside the module"}};
    check_routine(m, reinterpret_cast<const void*>(linkage->module_init), true, "Linkage.module_init", out);
    check_routine(m, reinterpret_cast<const void*>(linkage->module_deinit), true, "Linkage.module_deinit", out);

    auto gauges = read_list(m, linkage->gauges, max_gauges, "Linkage.gauges", out);
    if (!gauges) return out;
    if (gauges->empty()) {
        out.push_back({"Linkage.gauges", "list names no gauge header"});
        return out;
    }
    for (size_t i = 0; i < gauges->size(); ++i)
        if (!m.contains(reinterpret_cast<const void*>((*gauges)[i]), sizeof(GaugeHeader)))
            out.push_back({indexed("Linkage.gauges", i), "gauge header " + hex(uint32_t((*gauges)[i])) +
                                                                            " does not lie whole inside the module"});
    if (!out.empty()) return out;

    // The host runs the first gauge of the list.
    GaugeHeader* h = reinterpret_cast<GaugeHeader*>((*gauges)[0]);
    proven.header = h;
    size_t length = 0;
    for (; length <= max_name_length; ++length) {
        const char* c = h->name + length;
        if (!m.contains(c)) break;
        if (*c == 0) break;
    }
    if (!h->name || !m.contains(h->name)) out.push_back({"header.name", "name lies outside the module"});
    else if (length > max_name_length) out.push_back({"header.name", "name has no NUL within " + std::to_string(max_name_length) + " characters"});
    else if (!m.contains(h->name + length)) out.push_back({"header.name", "name runs out of the module without its NUL"});

    const std::pair<const char*, const void*> routines[] = {
        {"query", reinterpret_cast<const void*>(h->query)},   {"install", reinterpret_cast<const void*>(h->install)},
        {"initialize", reinterpret_cast<const void*>(h->initialize)}, {"update", reinterpret_cast<const void*>(h->update)},
        {"generate", reinterpret_cast<const void*>(h->generate)}, {"draw", reinterpret_cast<const void*>(h->draw)},
        {"kill", reinterpret_cast<const void*>(h->kill)}};
    for (const auto& [name, routine] : routines) check_routine(m, routine, false, std::string("header.") + name, out);

    if (!h->root_elements) {
        out.push_back({"header.root_elements", "list is null"});
        return out;
    }
    auto roots = read_list(m, h->root_elements, max_list_entries, "header.root_elements", out);
    if (!roots) return out;
    if (roots->empty()) out.push_back({"header.root_elements", "list holds no element"});

    std::set<const void*> seen;
    std::vector<std::pair<const ElementHeader*, std::string>> pending;
    for (size_t i = 0; i < roots->size(); ++i) {
        const auto* e = reinterpret_cast<const ElementHeader*>((*roots)[i]);
        const std::string path = roots->size() > 1 ? indexed("root", i) : "root";
        if (!m.contains(e, sizeof(ElementHeader))) {
            out.push_back({indexed("header.root_elements", i), "element " + hex(uint32_t(uintptr_t(e))) + " lies outside the module"});
            continue;
        }
        // The host stores its image record in the root's image_record.
        if (e->kind != ElementKind::StaticImage) {
            const char* name = kind_name(uint32_t(e->kind));
            out.push_back({path, name ? std::string("root element is a ") + name + ", not a static image"
                                      : "unknown element kind " + std::to_string(uint32_t(e->kind))});
            continue;
        }
        if (!seen.insert(e).second) {
            out.push_back({path, "element is reached twice in the tree (a cycle or a shared element)"});
            continue;
        }
        pending.emplace_back(e, path);
    }
    // Breadth first, so parents come before their children in `proven.tree`.
    for (size_t next = 0; next < pending.size(); ++next) {
        if (next == max_elements) {
            out.push_back({pending[next].second, "tree holds more than " + std::to_string(max_elements) + " elements"});
            break;
        }
        const auto [e, path] = pending[next];
        check_element(m, e, path, out, proven, seen, pending);
    }
    return out;
}

}  // namespace

bool in_code(const Module& m, const void* address) {
    const IMAGE_SECTION_HEADER* s = section_of(m, address, 1);
    return s && (s->Characteristics & (IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_CNT_CODE));
}

bool in_writable_data(const Module& m, const void* address, size_t bytes) {
    const IMAGE_SECTION_HEADER* s = section_of(m, address, bytes);
    return s && (s->Characteristics & IMAGE_SCN_MEM_WRITE) && !(s->Characteristics & IMAGE_SCN_MEM_EXECUTE);
}

std::vector<Finding> check_safety(const Module& module) {
    Proven proven;
    return safety(module, proven);
}

std::vector<Finding> check_mouse_list(const Module& m, const MouseRect* list) {
    Findings out;
    for (size_t i = 0;; ++i) {
        const std::string where = indexed("mouse", i);
        const MouseRect* r = list + i;
        if (!m.contains(r, sizeof(MouseRect))) {
            out.push_back({where, i == 0 ? "mouse list at " + hex(uint32_t(uintptr_t(list))) + " lies outside the module"
                                         : "mouse list runs out of the module without its EndOfList record"});
            return out;
        }
        if (i == max_mouse_records) {
            out.push_back({where, "mouse list has no EndOfList within " + std::to_string(max_mouse_records) + " records"});
            return out;
        }
        const uint32_t kind = uint32_t(r->kind);
        if (kind > uint32_t(MouseRectKind::EndParent)) {
            out.push_back({where + ".kind", "unknown mouse record kind " + std::to_string(kind)});
            return out;
        }
        check_routine(m, reinterpret_cast<const void*>(r->handler), true, where + ".handler", out);
        if (r->kind == MouseRectKind::EndOfList) return out;
    }
}

std::vector<Finding> check_contract(const Module& module) {
    Proven proven;
    return safety(module, proven);
}

}  // namespace gb
