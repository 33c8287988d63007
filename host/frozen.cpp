/*
 * Copies a gauge's proven records and later tells whether the module's own bytes still match them.
 * Tables of fields say which bytes count, and two paths read them: freeze fills the copies and has
 * stretch flatten the tables into byte ranges, while changed compares those ranges and goes back
 * to the tables to name the first mismatch. The comparison takes the addresses of lists, tables
 * and text from the copies, so the live records must stay mapped at the same place for as long as
 * changed is called.
 */
#include "frozen.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "text.h"

namespace gb {
namespace {

// One field of a record, for naming what changed; `kept` fields are held
// to the copy, the others (written by the host or the module) are not.
struct Field {
    // Counted from the start of the record type itself; a record nested in a larger one is reached
    // through the `base` that first_change and add_stretches add.
    size_t offset, size;
    const char* name;
    bool kept = true;
};

// A field's bytes: the size of its type, or of an address.
template <typename T, typename Record>
constexpr size_t bytes_of(T Record::*) {
    if constexpr (std::is_pointer_v<T>)
        return sizeof(void*);
    else
        return sizeof(T);
}

#define FIELD(type, field) \
    Field { offsetof(type, field), bytes_of(&type::field), #field }
// A written field stays out of the comparison, and the gap it leaves keeps add_stretches from
// joining the fields on its two sides.
#define WRITTEN(type, field) \
    Field { offsetof(type, field), bytes_of(&type::field), #field, false }

// Table order decides which name is reported when several fields differ, and fields are joined
// into one stretch only if they follow each other both here and in memory. For name and
// root_elements the entries hold the addresses alone; what those point to is compared separately.
constexpr Field header_fields[] = {
    FIELD(GaugeHeader, header_version), FIELD(GaugeHeader, name),     FIELD(GaugeHeader, root_elements),
    FIELD(GaugeHeader, query),          FIELD(GaugeHeader, install),  FIELD(GaugeHeader, initialize),
    FIELD(GaugeHeader, update),         FIELD(GaugeHeader, generate), FIELD(GaugeHeader, draw),
    FIELD(GaugeHeader, kill),           FIELD(GaugeHeader, reserved), FIELD(GaugeHeader, host_setting),
    FIELD(GaugeHeader, reserved_tail),
};

constexpr Field element_fields[] = {
    FIELD(ElementHeader, kind),        FIELD(ElementHeader, resource_id), FIELD(ElementHeader, position),
    FIELD(ElementHeader, reserved_a),  FIELD(ElementHeader, offset),      FIELD(ElementHeader, gauge),
    FIELD(ElementHeader, reserved_b),  FIELD(ElementHeader, children),    FIELD(ElementHeader, reserved_c),
    FIELD(ElementHeader, image_flags), FIELD(ElementHeader, reserved_d),
};

constexpr Field variable_fields[] = {
    FIELD(ModuleVariable, token),   FIELD(ModuleVariable, reserved_a),     FIELD(ModuleVariable, reserved_b),
    WRITTEN(ModuleVariable, value), FIELD(ModuleVariable, reserved_value),
};

// Both entries are written ones, so first_change finds nothing here: a static image is held by its
// ElementHeader fields and its children list.
constexpr Field static_fields[] = {WRITTEN(StaticImageElement, image_record),
                                   WRITTEN(StaticImageElement, image_reserved)};

constexpr Field needle_fields[] = {
    FIELD(NeedleElement, callback), FIELD(NeedleElement, needle_reserved),
    FIELD(NeedleElement, points),   FIELD(NeedleElement, point_count),
    FIELD(NeedleElement, max_rate), FIELD(NeedleElement, needle_reserved_tail),
};

constexpr Field axis_fields[] = {FIELD(SliderAxis, callback), FIELD(SliderAxis, scale)};
constexpr Field slider_fields[] = {FIELD(SliderElement, axis_reserved), FIELD(SliderElement, slider_reserved)};

constexpr Field icon_fields[] = {
    FIELD(IconElement, callback),
    FIELD(IconElement, icon_reserved),
    FIELD(IconElement, state_count),
    FIELD(IconElement, icon_reserved_tail),
};

constexpr Field point_fields[] = {FIELD(NonlinearityPoint, point), FIELD(NonlinearityPoint, value),
                                  WRITTEN(NonlinearityPoint, degrees)};

#undef FIELD
#undef WRITTEN

void stretch(FrozenGauge& g);  // below

// The first kept field of `fields` (at `base` within both records) that
// differs, as "PREFIXname"; empty when none does.
template <size_t N>
std::string first_change(const void* live, const void* copy, size_t base, const Field (&fields)[N],
                         const std::string& prefix) {
    for (const Field& f : fields)
        if (f.kept && std::memcmp(static_cast<const char*>(live) + base + f.offset,
                                  static_cast<const char*>(copy) + base + f.offset, f.size) != 0)
            return prefix + f.name;
    return {};
}

std::string words_changed(const uint32_t* live, const std::vector<uint32_t>& copy, const std::string& where) {
    // The length comes from the copy, so the live list is read no further than it reached at
    // freezing. Its null is among the compared words, so a list that has grown differs there.
    return std::memcmp(live, copy.data(), copy.size() * 4) == 0 ? std::string() : where;
}

// A null-ended list of addresses as proven: its words, the null included.
std::vector<uint32_t> list_words(const void* list) {
    std::vector<uint32_t> words;
    // Nothing but the null ends this loop, so the list must be proven to have one. Two elements
    // give three words; an empty list gives the null alone, so the result is never empty.
    for (const uint32_t* w = static_cast<const uint32_t*>(list);; ++w) {
        words.push_back(*w);
        if (*w == 0) return words;
    }
}

// Looks at the header fields, then at what the kind adds, then at the children list, and keeps the
// first mismatch. It must cover whatever stretch lists for an element, or changed would find a
// difference and still return an empty string.
std::string element_changed(const FrozenElement& f) {
    const void* live = f.live;
    const void* copy = &f.record;
    const std::string& p = f.path;
    std::string c = first_change(live, copy, 0, element_fields, p + ".");
    if (!c.empty()) return c;
    // The kind is the copy's; a live kind that differs has already been reported by the header
    // check above.
    switch (f.kind()) {
        case ElementKind::StaticImage:
            c = first_change(live, copy, 0, static_fields, p + ".");
            break;
        case ElementKind::Needle:
            c = first_change(live, copy, offsetof(NeedleElement, variable), variable_fields, p + ".variable.");
            if (c.empty()) c = first_change(live, copy, 0, needle_fields, p + ".");
            // Reads the live table at the copied address and for the copied count; the module's
            // own pointer and count were compared just before.
            for (size_t i = 0; c.empty() && i < f.points.size(); ++i)
                c = first_change(f.record.needle.points + i, &f.points[i], 0, point_fields,
                                 indexed(p + ".points", i) + ".");
            break;
        case ElementKind::Slider:
            for (const auto& [at, name] : {std::pair{offsetof(SliderElement, x_axis), ".x_axis."},
                                           std::pair{offsetof(SliderElement, y_axis), ".y_axis."}}) {
                // The axis's offset is the base for its variable as well, which is right only
                // while the ModuleVariable lies at the start of a SliderAxis.
                if (c.empty()) c = first_change(live, copy, at, variable_fields, p + name + "variable.");
                if (c.empty()) c = first_change(live, copy, at, axis_fields, p + name);
            }
            if (c.empty()) c = first_change(live, copy, 0, slider_fields, p + ".");
            break;
        case ElementKind::Icon:
            c = first_change(live, copy, offsetof(IconElement, variable), variable_fields, p + ".variable.");
            if (c.empty()) c = first_change(live, copy, 0, icon_fields, p + ".");
            break;
    }
    // No words here means the children pointer was null at freezing, since list_words returns at
    // least the null.
    if (c.empty() && !f.children.empty())
        c = words_changed(reinterpret_cast<const uint32_t*>(f.record.header.children), f.children, p + ".children");
    return c;
}

}  // namespace

// The live header is read again after it has been copied, so nothing may write to the records
// until this returns.
FrozenGauge freeze(const ProvenGauge& proven) {
    FrozenGauge g;
    g.live = proven.header;
    std::memcpy(&g.header, proven.header, sizeof g.header);
    g.name = proven.header->name;
    g.roots = list_words(proven.header->root_elements);
    for (const TreeElement& t : proven.tree) {
        FrozenElement& f = g.tree.emplace_back();
        f.live = t.element;
        f.path = t.path;
        f.depth = t.depth;
        const size_t bytes = element_record_size(uint32_t(t.element->kind));
        // When element_record_size gives 0, the ElementHeader is still copied, because kind() and
        // the children pointer are read from it.
        std::memcpy(&f.record, t.element, bytes ? bytes : sizeof(ElementHeader));
        if (f.kind() == ElementKind::Needle) {
            const NeedleElement& n = f.record.needle;
            f.points.assign(n.points, n.points + n.point_count);
        }
        if (f.record.header.children) f.children = list_words(f.record.header.children);
    }
    // Comes last because it takes kinds, lengths and addresses from the finished copies.
    stretch(g);
    return g;
}

namespace {

using Stretch = FrozenGauge::Stretch;

// The kept fields of `fields` (at `base` in a record at `live`) as
// stretches of `part`, neighbours joined.
template <size_t N>
void add_stretches(std::vector<Stretch>& out, const void* live, size_t base, const Field (&fields)[N],
                   Stretch::Part part, int32_t element = -1) {
    for (const Field& f : fields) {
        if (!f.kept) continue;
        const auto* l = static_cast<const char*>(live) + base + f.offset;
        Stretch* last = out.empty() ? nullptr : &out.back();
        // A field joins the last stretch only if it follows it both in the module and in the copy,
        // so that one comparison can run across the two. Fields of 4 bytes at offsets 0 and 4 make
        // one stretch of 8; a next kept field at 12 opens a new one.
        if (last && last->part == part && last->element == element &&
            static_cast<const char*>(last->live) + last->bytes == l && last->offset + last->bytes == base + f.offset)
            last->bytes += uint32_t(f.size);
        else
            out.push_back({l, uint32_t(f.size), uint32_t(base + f.offset), element, part});
    }
}

// Where a stretch's copy lies now (the copies move with the gauge).
const void* copy_of(const FrozenGauge& g, const Stretch& s) {
    // Worked out at each call because the header, and possibly a short name, lie inside the gauge
    // object: an address stored by freeze could be stale once the gauge has moved.
    const char* base = nullptr;
    switch (s.part) {
        case Stretch::header_part:
            base = reinterpret_cast<const char*>(&g.header);
            break;
        case Stretch::name_part:
            base = g.name.c_str();
            break;
        case Stretch::roots_part:
            base = reinterpret_cast<const char*>(g.roots.data());
            break;
        case Stretch::record_part:
            base = reinterpret_cast<const char*>(&g.tree[size_t(s.element)].record);
            break;
        case Stretch::points_part:
            base = reinterpret_cast<const char*>(g.tree[size_t(s.element)].points.data());
            break;
        case Stretch::children_part:
            base = reinterpret_cast<const char*>(g.tree[size_t(s.element)].children.data());
            break;
    }
    return base + s.offset;
}

// Stretches for the header, name and roots carry element -1, which tells changed to name them from
// the header. A field added here needs its match in element_changed or changed.
void stretch(FrozenGauge& g) {
    auto& out = g.stretches;
    out.clear();
    add_stretches(out, g.live, 0, header_fields, Stretch::header_part);
    // The extra byte is the NUL: a name of 6 letters is held for 7 bytes, so a longer one that
    // begins alike differs at the seventh.
    out.push_back({g.header.name, uint32_t(g.name.size() + 1), 0, -1, Stretch::name_part});
    out.push_back({g.header.root_elements, uint32_t(g.roots.size() * 4), 0, -1, Stretch::roots_part});
    for (size_t i = 0; i < g.tree.size(); ++i) {
        const FrozenElement& f = g.tree[i];
        const int32_t e = int32_t(i);
        const auto record = Stretch::record_part;
        add_stretches(out, f.live, 0, element_fields, record, e);
        switch (f.kind()) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle:
                add_stretches(out, f.live, offsetof(NeedleElement, variable), variable_fields, record, e);
                add_stretches(out, f.live, 0, needle_fields, record, e);
                // The same base serves as the point's distance in the module's table and as its
                // offset in f.points. The gap at degrees breaks the run within the table.
                for (size_t k = 0; k < f.points.size(); ++k)
                    add_stretches(out, f.record.needle.points, k * sizeof(NonlinearityPoint), point_fields,
                                  Stretch::points_part, e);
                break;
            case ElementKind::Slider:
                for (size_t at : {offsetof(SliderElement, x_axis), offsetof(SliderElement, y_axis)}) {
                    add_stretches(out, f.live, at, variable_fields, record, e);
                    add_stretches(out, f.live, at, axis_fields, record, e);
                }
                add_stretches(out, f.live, 0, slider_fields, record, e);
                break;
            case ElementKind::Icon:
                add_stretches(out, f.live, offsetof(IconElement, variable), variable_fields, record, e);
                add_stretches(out, f.live, 0, icon_fields, record, e);
                break;
        }
        if (!f.children.empty())
            out.push_back({f.record.header.children, uint32_t(f.children.size() * 4), 0, e, Stretch::children_part});
    }
}

}  // namespace

std::string FrozenGauge::changed() const {
    const Stretch* differs = nullptr;
    // When nothing differs, this pass is all the work done, and no path is built.
    for (const Stretch& s : stretches)
        if (!same_bytes(s.live, copy_of(*this, s), s.bytes)) {
            differs = &s;
            break;
        }
    if (!differs) return {};
    // The search by name starts again from the element's first field, so it reports the first
    // mismatch in the order of element_changed.
    if (differs->element >= 0) return element_changed(tree[size_t(differs->element)]);
    std::string c = first_change(live, &header, 0, header_fields, "header.");
    // Reached only if the header's fields match, so the name still lies at the copied address and
    // its text is what changed.
    if (c.empty() && std::memcmp(header.name, name.c_str(), name.size() + 1) != 0) c = "header.name";
    if (c.empty())
        c = words_changed(reinterpret_cast<const uint32_t*>(header.root_elements), roots, "header.root_elements");
    return c;
}

}  // namespace gb
