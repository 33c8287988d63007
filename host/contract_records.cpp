/*
 * Holds a gauge module's records, mouse list, exports and resources to the rules a gauge must
 * keep, and reports each breach as a place and a message. The checks only read the module and
 * append to the caller's findings; most go on after a breach, and stop early only where the rest
 * could not be judged. The tree, record and mouse checks follow pointers and list ends without
 * testing them, so they must run on records already proven readable. Variables and image records
 * are expected as the file holds them, so those checks belong before the module's routines have
 * changed anything.
 */
#include "contract_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dib.h"
#include "files.h"
#include "needle.h"
#include "text.h"
#include "version_resource.h"

namespace gb {

using Findings = std::vector<Finding>;

// Ten significant digits, so 0.1 prints as 0.1 and not with its binary tail. Two values that
// differ only beyond the tenth digit print alike, though the checks compare them in full. The
// longest output, with sign and exponent, stays well under 40 characters.
std::string finding_number(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%.10g", v);
    return s;
}

namespace {

using Node = TreeElement;

constexpr uint32_t version_signature = 0xFEEF04BD;

std::string number(double v) { return finding_number(v); }

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// here, which keeps a reserved field from being checked only in part.
template <typename T, size_t N>
bool all_zero(const T (&words)[N]) {
    return std::all_of(std::begin(words), std::end(words), [](T w) { return w == 0; });
}

// Compares the bits, not the number: -0.0 equals 0.0 in C++ but has its sign bit set, so it counts
// as not zero here, as does any NaN.
bool zero_double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits == 0;
}

bool host_words_zero(const ElementHeader& h) {
    return all_zero(h.reserved_a) && h.reserved_b == 0 && h.reserved_c == 0 && all_zero(h.reserved_d);
}

// A variable as the file holds it: token set, everything else 0.
void check_variable(const ModuleVariable& v, const std::string& where, Findings& out) {
    // The value is left to its own check below, so that a wrong one is reported at the field's
    // path and with its number.
    if (v.reserved_a || v.reserved_b || !all_zero(v.reserved_value))
        out.push_back({where, "host words of the variable are not 0"});
    if (!zero_double(v.value))
        out.push_back({where + ".value", "value is " + number(v.value) + ", not 0.0 as the file must hold it"});
}

std::string angle(double d) {
    char s[40];
    std::snprintf(s, sizeof s, "%.1f", d);
    return s;
}

// Walks the table in order and judges each point against the one before it: values must rise, and
// the directions seen from the pivot must turn clockwise in steps above 0 and under 75 degrees.
// The signed steps are summed for the full-turn check at the end.
void check_table(const NeedleElement& n, const std::string& path, Findings& out) {
    const NonlinearityPoint* p = n.points;
    double sweep = 0;
    for (int i = 0; i < n.point_count; ++i) {
        const std::string where = indexed(path + ".points", i);
        if (!zero_double(p[i].degrees))
            out.push_back({where + ".degrees", "degrees is " + number(p[i].degrees) + ", not 0.0"});
        // Ends the whole table check: without a direction for this point, neither the steps on
        // both sides of it nor the sweep can be computed.
        if (p[i].point.x == n.header.position.x && p[i].point.y == n.header.position.y) {
            out.push_back({where, "point lies on the pivot, so it gives no direction"});
            return;
        }
        if (i == 0) continue;
        // Written as a negated "greater than" so that a NaN on either side is reported too; a
        // plain "less or equal" would let it through. Equal neighbours are also a finding.
        if (!(p[i].value > p[i - 1].value))
            out.push_back({where, "value " + number(p[i].value) + " does not rise above the value " +
                                      number(p[i - 1].value) + " before it"});
        const double from = direction_to(n.header.position, p[i - 1].point),
                     to = direction_to(n.header.position, p[i].point);
        // Takes the short way round across north. From 350 to 10: -340 + 540 = 200, less 180 gives
        // 20, clockwise. From 10 to 350: 340 + 540 = 880, which leaves 160, less 180 gives -20.
        // Adding 540 rather than 180 keeps the dividend positive, since fmod takes the dividend's
        // sign. An exact half turn comes out as -180 and so counts as anticlockwise.
        const double step = std::fmod(to - from + 540.0, 360.0) - 180.0;  // clockwise positive, in [-180, 180)
        sweep += step;
        // Zero is refused as well: two points in the same direction at different distances from
        // the pivot would give two values for one needle angle.
        if (step <= 0)
            out.push_back({where, "point turns " + angle(-step) +
                                      " degrees anticlockwise from the point before it; tables run clockwise"});
        else if (step >= 75)
            out.push_back(
                {where,
                 "point lies " + angle(step) +
                     " degrees from the point before it, seen from the pivot; neighbours must be under 75 apart"});
    }
    // Steps that each pass can still close the circle: five of 72 degrees make 360, where the last
    // point has the same direction as the first.
    if (sweep >= 360)
        out.push_back({path + ".points", "table sweeps " + angle(sweep) + " degrees, a full turn or more"});
}

bool zero_box(const MouseBox& b) { return b.x == 0 && b.y == 0 && b.width == 0 && b.height == 0; }

// A record that carries nothing but its kind: Parent (with its tooltip), EndParent, EndOfList.
void check_plain_record(const MouseRect& r, const std::string& where, Findings& out) {
    // The kind's name goes into the messages only; the one rule that depends on the kind is the
    // help id, which the Parent must have and the others must not.
    const std::string kind = mouse_kind_name(r.kind);
    if (!zero_box(r.box)) out.push_back({where + ".box", "box of the " + kind + " record is not 0, 0, 0, 0"});
    if (r.kind == MouseRectKind::Parent) {
        if (r.help_id == 0) out.push_back({where + ".help_id", "Parent record carries no help id"});
    } else if (r.help_id != 0) {
        out.push_back({where + ".help_id",
                       "help id " + hex(r.help_id) + " on the " + kind + " record; only the Parent carries one"});
    }
    if (r.mouse_flags || r.event_id || r.handler || r.rect_reserved)
        out.push_back({where, kind + " record has mouse flags, an event, a handler or a reserved word set"});
}

}  // namespace

// Accepts exactly one shape: a Parent, any number of Child records, an EndParent, then EndOfList.
// It returns at the first record of the wrong kind, so it does not step past an EndOfList that
// comes too early. For Parent, Child, EndOfList the loop stops at index 2, and the missing
// EndParent is reported there. The width and height are those of the background the areas must lie
// in.
void check_mouse_contract(const MouseRect* list, int width, int height, Findings& out) {
    size_t i = 0;
    // Captures i by reference, so each call looks at the record the walk has reached and names
    // that index in its finding.
    auto expect = [&](MouseRectKind kind) {
        if (list[i].kind == kind) return true;
        out.push_back({indexed("mouse", i), std::string(mouse_kind_name(list[i].kind)) + " record where the " +
                                                mouse_kind_name(kind) + " record belongs"});
        return false;
    };
    if (!expect(MouseRectKind::Parent)) return;
    check_plain_record(list[0], "mouse[0]", out);
    // The boxes of earlier areas with their list indexes, for the overlap check.
    std::vector<std::pair<size_t, MouseBox>> areas;
    // The first record that is not a Child ends the loop and is left in i for the EndParent check.
    // A list without areas gets there at once, with i at 1.
    for (i = 1; list[i].kind == MouseRectKind::Child; ++i) {
        const MouseRect& r = list[i];
        const std::string where = indexed("mouse", i);
        if (r.help_id != 0)
            out.push_back(
                {where + ".help_id", "help id " + hex(r.help_id) + " on a Child record; only the Parent carries one"});
        if (!(r.mouse_flags & MouseLeftSingle))
            out.push_back({where + ".mouse_flags", "mouse flags " + hex(r.mouse_flags) +
                                                       " lack 0x20000000, so the area never acts on a click"});
        if (r.rect_reserved != 0) out.push_back({where + ".rect_reserved", "reserved word is not 0"});
        // Both sides are true or false alike when the area has both or neither, so equality is the
        // breach.
        if ((r.event_id != 0) == (r.handler != nullptr))
            out.push_back({where, r.event_id ? "area has both an event and a handler; it must have exactly one"
                                             : "area has neither an event nor a handler; it must have exactly one"});
        const MouseBox& b = r.box;
        const std::string box = std::to_string(b.x) + ", " + std::to_string(b.y) + ", " + std::to_string(b.width) +
                                ", " + std::to_string(b.height);
        // The empty case comes first, so the bounds test sees only positive sizes. Subtracting the
        // size from the background keeps a huge x from overflowing a sum. On a background 200
        // wide, a box 50 wide may start at 150 but not at 151.
        if (b.width <= 0 || b.height <= 0)
            out.push_back({where + ".box", "box " + box + " is empty"});
        else if (b.x < 0 || b.y < 0 || b.x > width - b.width || b.y > height - b.height)
            out.push_back({where + ".box", "box " + box + " does not lie inside the " + std::to_string(width) + " x " +
                                               std::to_string(height) + " background"});
        // Strict comparisons let boxes touch: one from 0 with width 10 and one from 10 do not
        // overlap. Each box meets only those before it, so a pair is reported once, at the later
        // box.
        for (const auto& [j, o] : areas)
            if (b.x < o.x + o.width && o.x < b.x + b.width && b.y < o.y + o.height && o.y < b.y + b.height)
                out.push_back({where + ".box", "box " + box + " overlaps the box of " + indexed("mouse", j)});
        // Empty boxes are kept out, since they cover nothing that a later area could overlap. A
        // box that reaches outside the background still goes in.
        if (b.width > 0 && b.height > 0) areas.emplace_back(i, b);
    }
    if (!expect(MouseRectKind::EndParent)) return;
    check_plain_record(list[i], indexed("mouse", i), out);
    ++i;
    if (!expect(MouseRectKind::EndOfList)) return;
    check_plain_record(list[i], indexed("mouse", i), out);
}

// Checks the elements in tree order, where entry 0 is the background. The rules for all kinds come
// first, then those of the element's own kind. Besides the findings it gathers in `named` every
// resource id the tree refers to, icon state images included; being a set, it holds an id shared
// by several elements once.
void check_tree(const Module& m, const ProvenGauge& p, std::set<uint32_t>& named, Findings& out) {
    for (size_t i = 0; i < p.tree.size(); ++i) {
        const Node& node = p.tree[i];
        const ElementHeader& e = *node.element;
        const std::string& path = node.path;
        const bool root = i == 0;
        named.insert(e.resource_id);

        if (e.gauge != p.header)
            out.push_back(
                {path + ".gauge", "gauge is " + hex(uint32_t(uintptr_t(e.gauge))) + ", not the module's gauge header"});
        if (!host_words_zero(e)) out.push_back({path, "host words of the element header are not 0"});
        // Masks off the three known bits and reports whatever is left: flags of 5 pass, flags of 9
        // leave 8.
        if (e.image_flags & ~(ImageTransparent | ImageFlag2 | ImageFlag4))
            out.push_back(
                {path + ".image_flags", "image flags " + std::to_string(e.image_flags) +
                                            " set bits other than 1, 2 and 4, which mean nothing to the host"});
        // Needles are exempt, as the one kind that may carry an offset.
        if (e.kind != ElementKind::Needle && (e.offset.x != 0 || e.offset.y != 0))
            out.push_back({path + ".offset", "offset (" + std::to_string(e.offset.x) + ", " +
                                                 std::to_string(e.offset.y) + ") is not (0, 0)"});
        if (root && (e.position.x != 0 || e.position.y != 0))
            out.push_back({path + ".position", "background stands at (" + std::to_string(e.position.x) + ", " +
                                                   std::to_string(e.position.y) + "), not (0, 0)"});
        // The null test must come first, since the second half reads the list's first entry. Null
        // means no children; a list that ends at once is a breach.
        if (e.children && *e.children == nullptr)
            out.push_back({path + ".children", "children list is empty; an element without children holds null"});
        if (e.children && (e.kind == ElementKind::Slider || e.kind == ElementKind::Icon))
            out.push_back(
                {path + ".children", std::string("a ") + element_kind_name(uint32_t(e.kind)) + " has no children"});

        // The kind is what makes each cast below valid, as the fields after the header differ from
        // kind to kind.
        switch (e.kind) {
            case ElementKind::StaticImage: {
                const auto& s = reinterpret_cast<const StaticImageElement&>(e);
                // Install is what sets this pointer, so the check holds only for a module that is
                // not installed.
                if (s.image_record) out.push_back({path + ".image_record", "image record is set before install"});
                if (!all_zero(s.image_reserved)) out.push_back({path + ".image_reserved", "host words are not 0"});
                break;
            }
            case ElementKind::Needle: {
                const auto& n = reinterpret_cast<const NeedleElement&>(e);
                check_variable(n.variable, path + ".variable", out);
                // Only reported, and the needle's other checks go on, as none of them calls it.
                if (!n.callback) out.push_back({path + ".callback", "needle has no callback"});
                if (!all_zero(n.needle_reserved) || !all_zero(n.needle_reserved_tail))
                    out.push_back({path, "reserved words of the needle are not 0"});
                if (n.max_rate <= 0)
                    out.push_back({path + ".max_rate", "max_rate " + std::to_string(n.max_rate) +
                                                           "; a needle turns only at a rate above 0"});
                check_table(n, path, out);
                break;
            }
            case ElementKind::Slider: {
                const auto& s = reinterpret_cast<const SliderElement&>(e);
                check_variable(s.x_axis.variable, path + ".x_axis.variable", out);
                check_variable(s.y_axis.variable, path + ".y_axis.variable", out);
                if (s.axis_reserved || !all_zero(s.slider_reserved))
                    out.push_back({path, "reserved words of the slider are not 0"});
                break;
            }
            case ElementKind::Icon: {
                const auto& c = reinterpret_cast<const IconElement&>(e);
                check_variable(c.variable, path + ".variable", out);
                if (!all_zero(c.icon_reserved) || !all_zero(c.icon_reserved_tail))
                    out.push_back({path, "reserved words of the icon are not 0"});
                // One bitmap id for each state. All of them go into `named`, even those whose
                // image cannot be read.
                const std::vector<uint32_t> ids = icon_state_bitmaps(m, e.resource_id, c.state_count);
                std::optional<std::pair<int, int>> size;
                for (uint32_t id : ids) {
                    named.insert(id);
                    auto bytes = m.bitmap(id);
                    // An image that is absent or does not parse is skipped here, so it neither
                    // sets the common size nor is compared with it.
                    auto dib = bytes ? parse_dib(*bytes, nullptr) : std::nullopt;
                    if (!dib) continue;
                    // Compares each image with the first one that parsed. Images of 32 x 32, 32 x
                    // 32 and 32 x 30 give one finding, for the third.
                    if (size && *size != std::pair(dib->width, dib->height))
                        out.push_back({path, "state images differ in size: bitmap " + hex(id) + " is " +
                                                 std::to_string(dib->width) + " x " + std::to_string(dib->height) +
                                                 ", state 0 is " + std::to_string(size->first) + " x " +
                                                 std::to_string(size->second)});
                    if (!size) size = std::pair(dib->width, dib->height);
                }
                break;
            }
        }
    }
}

// Cuts at the last dot only, so "a.b.dll" gives "a.b"; a name without a dot stays whole.
std::string file_stem(const Module& m) {
    std::string stem = file_name(m.path());
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    return stem;
}

// Reads the linkage record without a null test, so the module's records must be proven before this
// runs.
void check_records(const Module& m, const ProvenGauge& p, Findings& out) {
    const struct Linkage& l = *m.linkage();
    if (l.module_tag != module_tag_value)
        out.push_back({"Linkage.module_tag", "module tag " + hex(l.module_tag) + ", not 0x13"});
    if (!all_zero(l.reserved)) out.push_back({"Linkage.reserved", "reserved words are not 0"});
    if (!l.module_init || !l.module_deinit) out.push_back({"Linkage", "module init or deinit routine is null"});
    // The list ends with null, so a second entry that is not null means another gauge.
    if (l.gauges[1] != nullptr) out.push_back({"Linkage.gauges", "list names more than one gauge header"});

    // ImportTable: the 0x0F entry, then the end.
    const ImportTableEntry* t = m.import_table();
    // Counts the entries before the end entry, whose id is 0. Each entry is proven to lie in the
    // module before it is read, and 16 bounds the walk through a table that has no end.
    size_t count = 0;
    while (count < 16 && m.contains(t + count, sizeof *t) && t[count].table_id != 0) ++count;
    // Two entries must fit, the services entry and the end; testing this first makes the reads of
    // t[0] and t[1] in the later branches valid. An empty table counts 0 and one with an extra
    // entry 2, so only a count of 1 passes. The null table pointer is asked for only before the
    // module is started, since the host fills it in.
    if (!m.contains(t, 2 * sizeof *t))
        out.push_back({"ImportTable", "table lies outside the module"});
    else if (count != 1 || t[0].table_id != panel_services_table_id || t[1].table != nullptr)
        out.push_back({"ImportTable", "table must hold exactly the entry 0x0F and then the end entry (0, null)"});
    else if (!m.started() && t[0].table != nullptr)
        out.push_back({"ImportTable", "entry 0x0F holds " + hex(uint32_t(uintptr_t(t[0].table))) +
                                          "; the file holds null there, for the host to fill"});

    const GaugeHeader& h = *p.header;
    const std::string stem = file_stem(m);
    if (h.header_version != header_version_value)
        out.push_back({"header.header_version", "header version " + std::to_string(h.header_version) + ", not 610"});
    // An exact comparison, so a difference in letter case alone is a finding.
    if (stem != h.name)
        out.push_back(
            {"header.name", "name \"" + printable(h.name) + "\" is not the file's name \"" + printable(stem) + "\""});
    if (h.reserved != 0 || !all_zero(h.reserved_tail)) out.push_back({"header.reserved", "reserved words are not 0"});
    if (h.host_setting != host_setting_value)
        out.push_back({"header.host_setting", "host setting " + std::to_string(h.host_setting) + ", not 100"});

    size_t roots = 0;
    while (h.root_elements[roots]) ++roots;  // proven to end within its bound
    if (roots != 1)
        out.push_back({"header.root_elements",
                       "list holds " + std::to_string(roots) + " elements; it holds exactly the background"});
}

void check_exports(const Module& m, Findings& out) {
    // Sorted so that the order of the export table does not matter. Comparing whole lists then
    // catches a missing name, an extra one and a duplicate alike.
    std::vector<std::string> names = m.exports();
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"ImportTable", "Linkage"}) {
        const std::string list = join(names);
        out.push_back({"exports", "module exports " + (list.empty() ? std::string("nothing") : list) +
                                      "; it must export exactly Linkage and ImportTable"});
    }
    const std::pair<const char*, const void*> records[] = {{"Linkage", m.linkage()}, {"ImportTable", m.import_table()}};
    // A record that is not there is skipped, as the name comparison above speaks for missing
    // exports. The size tested is that of one import table entry, for both records.
    for (const auto& [name, p] : records)
        if (p && !in_writable_data(m, p, sizeof(ImportTableEntry)))
            out.push_back({"exports", std::string(name) + " does not lie in writable data"});
    // An export by ordinal alone takes a slot but adds no name: three slots for two names mean one
    // such export.
    if (m.file().export_slots != m.file().exports.size())
        out.push_back({"exports", "export address table holds " + std::to_string(m.file().export_slots) +
                                      " entries for " + std::to_string(m.file().exports.size()) +
                                      " names; every export is one of the two records, by name"});
}

void check_resources(const Module& m, const std::string& gauge_name, Findings& out) {
    // Points at the last version resource seen. It is used only after the count has proved to be
    // exactly one, so it is then neither null nor ambiguous.
    const Resource* version = nullptr;
    size_t versions = 0;
    for (const Resource& r : m.resources())
        if (r.type == version_resource_type) {
            ++versions;
            version = &r;
            if (r.id != 1)
                out.push_back({"resource 16:" + std::to_string(r.id),
                               "version resource has id " + std::to_string(r.id) + ", not 1"});
        }
    if (versions != 1) {
        out.push_back({"version", "module holds " + std::to_string(versions) + " version resources, not one"});
        return;
    }
    std::string error;
    // A block that does not parse ends the check with the parser's own words, as there is no
    // signature or string left to judge.
    auto v = parse_version(version->bytes, &error);
    if (!v) {
        out.push_back({"version", error});
        return;
    }
    if (v->signature != version_signature)
        out.push_back({"version", "fixed file info signature " + hex(v->signature) + ", not 0xFEEF04BD"});
    // The first string block with a ProductName decides, and later blocks are not consulted. An
    // empty optional thus means that no block has the key, which is reported apart from a name
    // that differs.
    std::optional<std::string> product;
    for (const auto& [block, strings] : v->strings)
        if (auto it = strings.find("ProductName"); it != strings.end() && !product) product = it->second;
    if (!product)
        out.push_back({"version", "string table holds no ProductName; it is the gauge name"});
    else if (*product != gauge_name)
        out.push_back({"version", "ProductName \"" + *product + "\" is not the gauge name \"" + gauge_name + "\""});
}

}  // namespace gb
