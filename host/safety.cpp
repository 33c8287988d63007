// The safety checks of a gauge module. They read the module's records only
// after proving each read lies inside the module's image, and prove what the
// host later relies on: every list ends within a bound, every element record
// lies whole in writable data, kinds are known, no element is reached twice,
// every routine the host calls is null or in the module's code, every bitmap
// the tree names is present and well-formed.
//
// Finding paths: "Linkage.<field>", "ImportTable", "header.<field>"; elements by
// their place in the tree, "root" for the root, then "/<kind>" for a child,
// with "[i]" when its list holds more than one entry ("root/needle/static",
// "root/icon[2]"); a field after a dot ("root/needle.points[2]");
// "mouse[i]" for a mouse record; "bitmap 0x2000", "resource 16:1", "version".
#include "safety.h"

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
#include "text.h"

namespace gb {
namespace {

using Findings = std::vector<Finding>;

// The section that holds [a, a + bytes) whole, or null.
const Section* section_of(const Module& m, const void* address, size_t bytes) {
    // The image test comes first because the offset below is address minus base: under the base
    // that would wrap, and the cut to 32 bits could make it look plausible.
    if (!m.contains(address, bytes)) return nullptr;
    return m.file().section_of(uint32_t(uintptr_t(address) - m.base()), uint32_t(bytes));
}

template <typename T>
T word_at(uintptr_t a) {
    T v;
    std::memcpy(&v, reinterpret_cast<const void*>(a), sizeof v);
    return v;
}

// A null-ended list of 32-bit addresses at `list`, read only while inside the
// image; nullopt (with a finding) when it leaves the image or runs past `bound`.
std::optional<std::vector<uintptr_t>> read_list(const Module& m, const void* list, size_t bound,
                                                const std::string& where, Findings& out) {
    std::vector<uintptr_t> entries;
    for (size_t i = 0;; ++i) {
        // Entries are 4 bytes apart, and each slot is tested against the image before it is read.
        const uintptr_t at = uintptr_t(list) + i * 4;
        if (!m.contains(reinterpret_cast<const void*>(at), 4)) {
            out.push_back({where, i == 0 ? "list at " + hex(uint32_t(uintptr_t(list))) + " lies outside the module"
                                         : "list runs out of the module after " + std::to_string(i) +
                                               " entries without its null end"});
            return std::nullopt;
        }
        const uint32_t entry = word_at<uint32_t>(at);
        if (entry == 0) return entries;
        // The null is looked for before the bound, so a list may hold exactly `bound` entries:
        // with a bound of 16, slot 16 is still read and must be the null.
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
    if (!m.contains(routine))
        out.push_back({where, "routine " + hex(uint32_t(uintptr_t(routine))) + " lies outside the module"});
    else if (!in_code(m, routine))
        out.push_back({where, "routine at module offset " + hex(uint32_t(uintptr_t(routine) - m.base())) +
                                  " is not in a code section"});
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

// Checks one element taken off `pending` and queues its children. The caller has already shown
// that the header lies in the image, that the kind is known and that the address is new in `seen`;
// the rest of the record is proved here.
void check_element(const Module& m, const ElementHeader* e, const std::string& path, Findings& out, ProvenGauge& proven,
                   std::set<const void*>& seen, std::vector<std::pair<const ElementHeader*, std::string>>& pending) {
    const uint32_t kind = uint32_t(e->kind);
    const size_t size = element_record_size(kind);
    // The size depends on the kind, so this covers the fields past the common header. An element
    // that fails is left out of proven.tree and its children are not visited.
    if (!in_writable_data(m, e, size)) {
        out.push_back({path, "element record (" + std::to_string(size / 4) +
                                 " words) does not lie whole in the module's writable data"});
        return;
    }
    // The depth is the number of slashes in the path: "root[1]" is 0, "root/needle/static" is 2.
    // The element goes in before its fields are checked, so the tree counts as proven only when
    // the findings end up empty.
    proven.tree.push_back({e, path, int(std::count(path.begin(), path.end(), '/'))});

    const auto needle = reinterpret_cast<const NeedleElement*>(e);
    const auto slider = reinterpret_cast<const SliderElement*>(e);
    const auto icon = reinterpret_cast<const IconElement*>(e);
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage:
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        case ElementKind::Needle: {
            check_routine(m, reinterpret_cast<const void*>(needle->callback), true, path + ".callback", out);
            // The count is judged before the table, so the byte size below is a product of at most
            // 64 points. A bad count skips the table test but not the bitmap test.
            if (needle->point_count < min_points || needle->point_count > max_points)
                out.push_back({path + ".point_count", "point_count " + std::to_string(needle->point_count) +
                                                          " is outside " + std::to_string(min_points) + " to " +
                                                          std::to_string(max_points)});
            else if (!in_writable_data(m, needle->points, size_t(needle->point_count) * sizeof(NonlinearityPoint)))
                out.push_back({path + ".points", "table of " + std::to_string(needle->point_count) +
                                                     " points does not lie whole in the module's writable data"});
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        }
        case ElementKind::Slider:
            check_routine(m, reinterpret_cast<const void*>(slider->x_axis.callback), true, path + ".x_axis.callback",
                          out);
            check_routine(m, reinterpret_cast<const void*>(slider->y_axis.callback), true, path + ".y_axis.callback",
                          out);
            check_bitmap(m, e->resource_id, path + ".resource_id", out);
            break;
        case ElementKind::Icon: {
            check_routine(m, reinterpret_cast<const void*>(icon->callback), true, path + ".callback", out);
            // The range must hold before the count drives the search for state bitmaps. The break
            // leaves the switch only, so the icon's children are still checked.
            if (icon->state_count < 1 || icon->state_count > max_icon_states) {
                out.push_back({path + ".state_count", "state_count " + std::to_string(icon->state_count) +
                                                          " is outside 1 to " + std::to_string(max_icon_states)});
                break;
            }
            const std::vector<uint32_t> ids = icon_state_bitmaps(m, e->resource_id, icon->state_count);
            for (size_t s = 0; s < ids.size(); ++s)
                check_bitmap(m, ids[s], s == 0 ? path + ".resource_id" : indexed(path + ".state", s), out);
            // ids holds at least resource_id, so back() has an entry. With resource_id 0x2000,
            // state_count 4 and only 0x2001 and 0x2002 above it, ids has 3 entries and the finding
            // names state[3], with no bitmap above 0x2002.
            if (int(ids.size()) < icon->state_count)
                out.push_back({indexed(path + ".state", ids.size()), "no bitmap above " + hex(ids.back()) +
                                                                         " for state " + std::to_string(ids.size()) +
                                                                         " of " + std::to_string(icon->state_count)});
            break;
        }
    }

    if (!e->children) return;
    auto children = read_list(m, e->children, max_list_entries, path + ".children", out);
    if (!children) return;
    // Where this element's children start on the shared stack; only that part is reversed at the
    // end. With X waiting and children A, B, C, the stack goes from X A B C to X C B A, so A and
    // its descendants come off before B.
    const size_t first = pending.size();
    for (size_t i = 0; i < children->size(); ++i) {
        const auto* c = reinterpret_cast<const ElementHeader*>((*children)[i]);
        std::string child_path = path + "/";
        // The index is the place in the list as stored, counting entries of other kinds and
        // rejected ones: a needle followed by an icon gives "needle[0]" and "icon[1]".
        const std::string index = children->size() > 1 ? indexed("", i) : "";
        if (!m.contains(c, sizeof(ElementHeader))) {
            out.push_back({indexed(path + ".children", i),
                           "element " + hex(uint32_t(uintptr_t(c))) + " lies outside the module"});
            continue;
        }
        // An unknown kind must stop here: element_record_size would give 0 for it, leaving the
        // later record test no length to prove.
        const char* name = element_kind_name(uint32_t(c->kind));
        if (!name) {
            out.push_back(
                {child_path + "element" + index, "unknown element kind " + std::to_string(uint32_t(c->kind))});
            continue;
        }
        // Addresses are marked when queued, not when visited. That catches a second mention in the
        // same list or under another parent, and keeps a cycle from feeding the stack without end.
        if (!seen.insert(c).second) {
            out.push_back(
                {child_path + name + index, "element is reached twice in the tree (a cycle or a shared element)"});
            continue;
        }
        pending.emplace_back(c, child_path + name + index);
    }
    std::reverse(pending.begin() + first, pending.end());  // a stack: the first child comes off next
}

// Works from the outside in: linkage, import table, gauge list, header, then the tree. It returns
// early where later reads depend on what failed, and otherwise goes on, so one run can collect
// several findings.
Findings safety(const Module& m, ProvenGauge& proven) {
    Findings out;
    const struct Linkage* linkage = m.linkage();
    if (!linkage || !m.contains(linkage, sizeof(struct Linkage)))
        return {{"Linkage", "record lies outside the module"}};
    check_routine(m, reinterpret_cast<const void*>(linkage->module_init), true, "Linkage.module_init", out);
    check_routine(m, reinterpret_cast<const void*>(linkage->module_deinit), true, "Linkage.module_deinit", out);

    // The host stores its service table in the 0x0F entry before anything of the module runs.
    const ImportTableEntry* table = m.import_table();
    bool services_entry = false;
    for (size_t i = 0;; ++i) {
        // The bound is tested before the entry is read, so the end entry itself must be among the
        // first 16. read_list differs: its null may follow a full 16 entries.
        if (i == max_import_entries) {
            out.push_back(
                {"ImportTable", "table has no end entry within " + std::to_string(max_import_entries) + " entries"});
            break;
        }
        // Lying inside the image is not enough, as the host writes into this table. The test also
        // covers the read of table_id below.
        if (!in_writable_data(m, table + i, sizeof *table)) {
            out.push_back({"ImportTable", i == 0 ? "table does not lie in writable data"
                                                 : "table runs out of writable data before its end entry"});
            break;
        }
        if (table[i].table_id == 0) {
            if (!services_entry) out.push_back({"ImportTable", "table has no entry 0x0F for the panel services"});
            break;
        }
        services_entry = services_entry || table[i].table_id == panel_services_table_id;
    }

    auto gauges = read_list(m, linkage->gauges, max_gauges, "Linkage.gauges", out);
    if (!gauges) return out;
    if (gauges->empty()) {
        out.push_back({"Linkage.gauges", "list names no gauge header"});
        return out;
    }
    for (size_t i = 0; i < gauges->size(); ++i)
        if (!m.contains(reinterpret_cast<const void*>((*gauges)[i]), sizeof(GaugeHeader)))
            out.push_back({indexed("Linkage.gauges", i),
                           "gauge header " + hex(uint32_t((*gauges)[i])) + " does not lie whole inside the module"});
    // Stops on a finding from any step so far, including the import table and the module routines,
    // and leaves proven.header unset.
    if (!out.empty()) return out;

    // The host runs the first gauge of the list.
    GaugeHeader* h = reinterpret_cast<GaugeHeader*>((*gauges)[0]);
    proven.header = h;
    // length ends at the first NUL, at the first byte outside the image, or at 65 when neither
    // turns up. "RPM" stops at 3; a name of 64 characters with its NUL at offset 64 still passes.
    size_t length = 0;
    for (; length <= max_name_length; ++length) {
        const char* c = h->name + length;
        if (!m.contains(c)) break;
        if (*c == 0) break;
    }
    // The branches sort out why the loop ended: no first byte, no NUL within the bound, or a stop
    // outside the image. The bound comes before the last test because offset 65 was not examined
    // by the loop.
    if (!h->name || !m.contains(h->name))
        out.push_back({"header.name", "name lies outside the module"});
    else if (length > max_name_length)
        out.push_back({"header.name", "name has no NUL within " + std::to_string(max_name_length) + " characters"});
    else if (!m.contains(h->name + length))
        out.push_back({"header.name", "name runs out of the module without its NUL"});

    const std::pair<const char*, const void*> routines[] = {
        {"query", reinterpret_cast<const void*>(h->query)},
        {"install", reinterpret_cast<const void*>(h->install)},
        {"initialize", reinterpret_cast<const void*>(h->initialize)},
        {"update", reinterpret_cast<const void*>(h->update)},
        {"generate", reinterpret_cast<const void*>(h->generate)},
        {"draw", reinterpret_cast<const void*>(h->draw)},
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
            out.push_back({indexed("header.root_elements", i),
                           "element " + hex(uint32_t(uintptr_t(e))) + " lies outside the module"});
            continue;
        }
        // The host stores its image record in the root's image_record.
        if (e->kind != ElementKind::StaticImage) {
            const char* name = element_kind_name(uint32_t(e->kind));
            out.push_back({path, name ? std::string("root element is a ") + name + ", not a static image"
                                      : "unknown element kind " + std::to_string(uint32_t(e->kind))});
            continue;
        }
        // The roots are all marked before the walk starts, so a child that points at a root is
        // reported at the child's path, even when that root comes later in the list.
        if (!seen.insert(e).second) {
            out.push_back({path, "element is reached twice in the tree (a cycle or a shared element)"});
            continue;
        }
        pending.emplace_back(e, path);
    }
    std::reverse(pending.begin(), pending.end());
    // Depth first in list order, so `proven.tree` is in drawing order: each
    // element before its children, siblings as their list holds them.
    for (size_t count = 0; !pending.empty(); ++count) {
        // This must be a copy, not a reference: pop_back destroys the entry, and check_element
        // pushes onto the same vector while it uses the path.
        const auto [e, path] = pending.back();
        pending.pop_back();
        // count is the number of elements already taken off, so 64 are accepted and a 65th ends
        // the walk.
        if (count == max_elements) {
            out.push_back({path, "tree holds more than " + std::to_string(max_elements) + " elements"});
            break;
        }
        check_element(m, e, path, out, proven, seen, pending);
    }
    return out;
}

}  // namespace

// Sizes are in bytes. A new kind has to be added here, in element_kind_name and in the switch of
// check_element together: the walk admits an element by its name and then relies on this size.
size_t element_record_size(uint32_t kind) {
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage:
            return sizeof(StaticImageElement);
        case ElementKind::Needle:
            return sizeof(NeedleElement);
        case ElementKind::Slider:
            return sizeof(SliderElement);
        case ElementKind::Icon:
            return sizeof(IconElement);
    }
    return 0;
}

// Sorting and dropping duplicates makes gaps harmless: bitmaps 0x2003, 0x2001, 0x2001 and 0x2000
// with resource_id 0x2000 and state_count 3 give 0x2000, 0x2001, 0x2003. resource_id goes in
// without a look at the module, so the result has at least one entry.
std::vector<uint32_t> icon_state_bitmaps(const Module& m, uint32_t resource_id, int state_count) {
    std::vector<uint32_t> ids = m.bitmap_ids();
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<uint32_t> out{resource_id};
    for (uint32_t id : ids)
        if (id > resource_id && int(out.size()) < state_count) out.push_back(id);
    return out;
}

bool in_code(const Module& m, const void* address) {
    // One byte is tested: this shows where the routine starts, not how far it runs.
    const Section* s = section_of(m, address, 1);
    return s && s->code();
}

bool in_writable_data(const Module& m, const void* address, size_t bytes) {
    const Section* s = section_of(m, address, bytes);
    return s && s->writable();
}

std::vector<Finding> prove_safe(const Module& module, ProvenGauge* proven) {
    // Lets a caller pass null. The checks append to proven.tree without clearing it, so a caller
    // with its own ProvenGauge should hand in a fresh one.
    ProvenGauge scratch;
    return safety(module, proven ? *proven : scratch);
}

std::vector<Finding> check_safety(const Module& module) { return prove_safe(module, nullptr); }

std::vector<Finding> check_mouse_list(const Module& m, const MouseRect* list) {
    Findings out;
    for (size_t i = 0;; ++i) {
        const std::string where = indexed("mouse", i);
        const MouseRect* r = list + i;
        if (!m.contains(r, sizeof(MouseRect))) {
            out.push_back({where, i == 0
                                      ? "mouse list at " + hex(uint32_t(uintptr_t(list))) + " lies outside the module"
                                      : "mouse list runs out of the module without its EndOfList record"});
            return out;
        }
        // The end record must be among the first 64, so at most 63 others can come before it.
        if (i == max_mouse_records) {
            out.push_back(
                {where, "mouse list has no EndOfList within " + std::to_string(max_mouse_records) + " records"});
            return out;
        }
        // The unsigned comparison takes EndParent as the highest kind and also refuses negative
        // values, which turn into large ones. A kind added after EndParent needs this limit
        // raised.
        const uint32_t kind = uint32_t(r->kind);
        if (kind > uint32_t(MouseRectKind::EndParent)) {
            out.push_back({where + ".kind", "unknown mouse record kind " + std::to_string(kind)});
            return out;
        }
        // Checked before the end test, so the handler of the EndOfList record counts too. A bad
        // handler does not stop the walk.
        check_routine(m, reinterpret_cast<const void*>(r->handler), true, where + ".handler", out);
        if (r->kind == MouseRectKind::EndOfList) return out;
    }
}

std::vector<TreeElement> safe_tree(const Module& module, std::vector<Finding>* findings) {
    ProvenGauge proven;
    const Findings out = prove_safe(module, &proven);
    if (findings) findings->insert(findings->end(), out.begin(), out.end());
    // A failed run may have filled part of the tree; that part is dropped, so the caller gets the
    // full tree or nothing.
    return out.empty() ? proven.tree : std::vector<TreeElement>{};
}

// These names become parts of the element paths, where check_element counts slashes to get the
// depth, so a name must not contain one.
const char* element_kind_name(uint32_t kind) {
    switch (ElementKind(kind)) {
        case ElementKind::StaticImage:
            return "static";
        case ElementKind::Needle:
            return "needle";
        case ElementKind::Slider:
            return "slider";
        case ElementKind::Icon:
            return "icon";
    }
    return nullptr;
}

const char* mouse_kind_name(MouseRectKind kind) {
    switch (kind) {
        case MouseRectKind::EndOfList:
            return "EndOfList";
        case MouseRectKind::Parent:
            return "Parent";
        case MouseRectKind::Child:
            return "Child";
        case MouseRectKind::EndParent:
            return "EndParent";
    }
    return "unknown";
}

}  // namespace gb
