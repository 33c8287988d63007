// gaugebench inspect: every record of a module, as JSON and as text. The
// JSON document is the one account; the text is laid out from it.
#include "inspect.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "aircraft.h"
#include "contract.h"
#include "dib.h"
#include "isolation/examine.h"
#include "needle.h"
#include "safety.h"
#include "services.h"
#include "text.h"
#include "version_resource.h"

namespace gb {
namespace {

using json = nlohmann::ordered_json;

// An address as an offset into the module, or as itself when it lies outside.
json address(const Module& m, const void* p) {
    // Null becomes JSON null, which the text side prints as such. With a base of 0x10000000 the
    // pointer 0x10001234 is given as a plus sign and the hex of 0x1234, so the result does not
    // change with the load address.
    if (!p) return nullptr;
    if (!m.contains(p)) return hex(uintptr_t(p)) + " (outside the module)";
    std::string offset = "+";
    return offset += hex(uintptr_t(p) - m.base());
}

// Takes the array by reference so that its length N comes from the type; a bare pointer would not
// compile here.
template <typename T, size_t N>
json words(const T (&w)[N]) {
    json a = json::array();
    for (T x : w) a.push_back(x);
    return a;
}

json point(PixelPoint p) { return json::array({p.x, p.y}); }

json variable(const ModuleVariable& v) {
    json j = {{"token", v.token}, {"value", v.value}};
    const std::string name = Aircraft::name_of(v.token);
    // A name equal to the token's own digits adds nothing, so the key is left out. Both name and
    // reserved are therefore optional, and var() tests for each before reading it.
    if (name != std::to_string(v.token)) j["name"] = name;
    if (v.reserved_a || v.reserved_b || v.reserved_value[0] || v.reserved_value[1])
        j["reserved"] = json::array({v.reserved_a, v.reserved_b, v.reserved_value[0], v.reserved_value[1]});
    return j;
}

json element(const Module& m, const TreeElement& t) {
    const ElementHeader& e = *t.element;
    // The fields that the kinds share. A gauge pointer equal to m.gauge() is written as the word
    // header and another value as an address, so an element that points elsewhere stands out.
    json j = {{"path", t.path},
              {"depth", t.depth},
              {"address", address(m, &e)},
              {"kind", element_kind_label(e.kind)},
              {"bitmap", hex(e.resource_id)},
              {"position", point(e.position)},
              {"offset", point(e.offset)},
              {"image_flags", e.image_flags},
              {"gauge", e.gauge == m.gauge() ? json("header") : address(m, e.gauge)},
              {"children", address(m, e.children)}};
    // The six words are written together or not at all: one non-zero word brings out all six in a
    // fixed order, so its place in the array tells which word it was.
    const bool host_zero =
        !e.reserved_a[0] && !e.reserved_a[1] && !e.reserved_b && !e.reserved_c && !e.reserved_d[0] && !e.reserved_d[1];
    if (!host_zero)
        j["host_words"] = json::array(
            {e.reserved_a[0], e.reserved_a[1], e.reserved_b, e.reserved_c, e.reserved_d[0], e.reserved_d[1]});
    // The kind decides which larger record this header is the start of, so each cast is right only
    // under its own case. A kind without a case here would still be listed, with the shared fields
    // alone.
    switch (e.kind) {
        case ElementKind::StaticImage: {
            const auto& s = reinterpret_cast<const StaticImageElement&>(e);
            j["image_record"] = address(m, s.image_record);
            break;
        }
        case ElementKind::Needle: {
            const auto& n = reinterpret_cast<const NeedleElement&>(e);
            j["variable"] = variable(n.variable);
            j["callback"] = address(m, reinterpret_cast<const void*>(n.callback));
            j["points"] = address(m, n.points);
            j["point_count"] = n.point_count;
            j["max_rate"] = n.max_rate;
            json table = json::array();
            for (int i = 0; i < n.point_count; ++i) {  // proven inside by the safety checks
                const NonlinearityPoint& p = n.points[i];
                // Screen y grows downward, so dy is turned round to be positive upward. For an
                // element at (50, 50) and a point at (53, 46), dx is 3, dy is 4 and the distance
                // is 5 pixels.
                const double dx = p.point.x - e.position.x, dy = e.position.y - p.point.y;
                table.push_back({{"point", point(p.point)},
                                 {"value", p.value},
                                 {"degrees", p.degrees},
                                 {"direction", direction_to(e.position, p.point)},
                                 {"distance", std::hypot(dx, dy)}});
            }
            j["table"] = table;
            break;
        }
        case ElementKind::Slider: {
            const auto& s = reinterpret_cast<const SliderElement&>(e);
            // Both axes have the same record type, so one lambda writes them under the same three
            // keys, and inspect_text can print them in one loop.
            auto axis = [&](const SliderAxis& a) {
                return json{{"variable", variable(a.variable)},
                            {"callback", address(m, reinterpret_cast<const void*>(a.callback))},
                            {"scale", a.scale}};
            };
            j["x_axis"] = axis(s.x_axis);
            j["y_axis"] = axis(s.y_axis);
            break;
        }
        case ElementKind::Icon: {
            const auto& c = reinterpret_cast<const IconElement&>(e);
            j["variable"] = variable(c.variable);
            j["callback"] = address(m, reinterpret_cast<const void*>(c.callback));
            j["state_count"] = c.state_count;
            json states = json::array();
            // The place of an id in this list is the state number that inspect_text prints beside
            // it, so the order must be kept.
            for (uint32_t id : icon_state_bitmaps(m, e.resource_id, c.state_count)) states.push_back(hex(id));
            j["states"] = states;
            break;
        }
    }
    return j;
}

json resources(const Module& m) {
    json a = json::array();
    for (const Resource& r : m.resources()) {
        json j = {{"type", r.type}, {"id", hex(r.id)}, {"language", r.language}, {"size", r.bytes.size()}};
        // Only bitmaps are decoded. One that does not parse keeps its type, id and size and gets
        // an error key in place of width and height, so a bad picture does not stop the listing.
        if (r.type == bitmap_resource_type) {
            std::string error;
            if (auto d = parse_dib(r.bytes, &error)) {
                j["width"] = d->width;
                j["height"] = d->height;
            } else {
                j["error"] = error;
            }
        }
        a.push_back(j);
    }
    return a;
}

json version(const Module& m) {
    // Ends at the first version resource, whether it parses or not. The result has three shapes
    // that inspect_text tells apart: null for none, an object with just an error, or the full
    // record.
    for (const Resource& r : m.resources()) {
        if (r.type != version_resource_type) continue;
        std::string error;
        auto v = parse_version(r.bytes, &error);
        if (!v) return {{"error", error}};
        json translations = json::array();
        // The low half is the language and the high half the code page: 0x04B00409 gives language
        // 0x0409 and code page 0x04B0, which is 1200.
        for (uint32_t t : v->translations) translations.push_back({{"language", t & 0xFFFF}, {"code_page", t >> 16}});
        return {{"file_version", version_text(v->file_version)},
                {"product_version", version_text(v->product_version)},
                {"flags_mask", v->flags_mask},
                {"flags", v->flags},
                {"os", v->os},
                {"file_type", v->file_type},
                {"file_subtype", v->file_subtype},
                {"strings", v->strings},
                {"translations", translations}};
    }
    return nullptr;
}

}  // namespace

nlohmann::ordered_json inspect_module(Module& m) {
    // An ordered_json object keeps its keys in the order they are inserted, so the order of the
    // steps in this function is the order of the JSON output.
    json doc = {{"file", m.path()},
                {"base", hex(m.base())},
                {"image_size", m.image_size()},
                {"exports", m.exports()},
                {"imports", m.imported_dlls()}};

    std::vector<Finding> findings;
    const std::vector<TreeElement> tree = safe_tree(m, &findings);
    // The list install hands over, found with the module's routines run in a
    // module process of their own.
    Examination found;
    // The module's own routines are run only when safe_tree has reported nothing. findings is
    // empty at this point, so taking over the examination's findings loses none.
    if (findings.empty()) {
        ProvenGauge proven;
        prove_safe(m, &proven);
        found = mouse_list_apart(m, proven);
        findings = found.findings;
    }
    // Points into found, which has to live until the records below are written. It is null when
    // the examination gave no list, and the mouse key is then absent.
    const MouseRect* list = found.mouse ? found.mouse->data() : nullptr;
    // Findings can come from the examination after the tree was accepted, so this key may stand
    // beside the full linkage and element records.
    if (!findings.empty()) {
        json f = json::array();
        for (const Finding& x : findings) f.push_back({{"where", x.where}, {"message", x.message}});
        doc["findings"] = f;
    }

    if (!tree.empty()) {  // the safety checks have proven Linkage, the header and the tree
        const struct Linkage& l = *m.linkage();
        json gauges = json::array();
        // The array ends with a null pointer, which is not listed; inspect_text adds the words
        // "then null" for it. The root elements below are walked the same way.
        for (GaugeHeader* const* g = l.gauges; *g; ++g) gauges.push_back(address(m, *g));
        doc["linkage"] = {{"address", address(m, &l)},
                          {"module_tag", l.module_tag},
                          {"module_init", address(m, reinterpret_cast<const void*>(l.module_init))},
                          {"module_deinit", address(m, reinterpret_cast<const void*>(l.module_deinit))},
                          {"reserved", words(l.reserved)},
                          {"gauges", gauges}};

        json imports = json::array();
        // The walk is bounded three ways: an entry must lie wholly within the module, at most 16
        // are taken, and a table_id of 0 ends it. The test for 0 comes after the push, so the
        // closing entry is listed as well.
        for (const ImportTableEntry* e = m.import_table(); m.contains(e, sizeof *e) && imports.size() < 16; ++e) {
            imports.push_back({{"table_id", hex(e->table_id, 2)},
                               {"table", e->table == panel_services() ? json("host services") : address(m, e->table)}});
            if (e->table_id == 0) break;
        }
        doc["import_table"] = {{"address", address(m, m.import_table())}, {"entries", imports}};

        const GaugeHeader& h = *m.gauge();
        json roots = json::array();
        for (ElementHeader* const* r = h.root_elements; *r; ++r) roots.push_back(address(m, *r));
        doc["header"] = {{"address", address(m, &h)},
                         {"header_version", h.header_version},
                         {"name", printable(h.name)},
                         {"root_elements", address(m, h.root_elements)},
                         {"roots", roots},
                         {"query", address(m, reinterpret_cast<const void*>(h.query))},
                         {"install", address(m, reinterpret_cast<const void*>(h.install))},
                         {"initialize", address(m, reinterpret_cast<const void*>(h.initialize))},
                         {"update", address(m, reinterpret_cast<const void*>(h.update))},
                         {"generate", address(m, reinterpret_cast<const void*>(h.generate))},
                         {"draw", address(m, reinterpret_cast<const void*>(h.draw))},
                         {"kill", address(m, reinterpret_cast<const void*>(h.kill))},
                         {"reserved", h.reserved},
                         {"host_setting", h.host_setting},
                         {"reserved_tail", words(h.reserved_tail)}};

        json elements = json::array();
        // The tree is written as a flat list in the order safe_tree gives. depth and path carry
        // the nesting, and inspect_text turns depth back into indentation.
        for (const TreeElement& t : tree) elements.push_back(element(m, t));
        doc["elements"] = elements;
    }

    if (list) {
        json records = json::array();
        // The loop has no test of its own: the break comes after the push, so the EndOfList record
        // is part of the output.
        for (const MouseRect* r = list;; ++r) {  // held to end with EndOfList
            records.push_back({{"kind", mouse_kind_name(r->kind)},
                               {"box", json::array({r->box.x, r->box.y, r->box.width, r->box.height})},
                               {"cursor", r->cursor},
                               {"help_id", hex(r->help_id)},
                               {"mouse_flags", r->mouse_flags},
                               {"event_id", hex(r->event_id)},
                               {"handler", address(m, reinterpret_cast<const void*>(r->handler))},
                               {"reserved", r->rect_reserved}});
            if (r->kind == MouseRectKind::EndOfList) break;
        }
        // list points at records held by found, so the address shown is built from the module's
        // base and mouse_rva, not from list itself.
        doc["mouse"] = {{"address", address(m, reinterpret_cast<const void*>(m.base() + found.mouse_rva))},
                        {"records", records}};
    }

    // Both keys are written even for a module with findings, because inspect_text reads them
    // without testing that they exist.
    doc["resources"] = resources(m);
    doc["version_resource"] = version(m);
    return doc;
}

// --- Text ----------------------------------------------------------------

namespace {

// Strings come back without the quotes that dump() would add. Floating-point values get up to 15
// significant digits and no padding, so 1.0 prints as 1 and 0.1 as 0.1; integers, arrays and the
// rest fall through to dump().
std::string num(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) {
        char s[40];
        std::snprintf(s, sizeof s, "%.15g", v.get<double>());
        return s;
    }
    return v.dump();
}

// Numbers are shown in hex here while the document keeps them as plain numbers. A value already
// stored as text, such as a bitmap id, passes through num unchanged.
std::string hexj(const json& v, int digits = 0) { return v.is_number() ? hex(v.get<uint64_t>(), digits) : num(v); }

std::string pair(const json& p) {
    std::string s = "(";
    s += num(p[0]);
    s += ", ";
    s += num(p[1]);
    return s += ")";
}

// Unlike num, this keeps a set number of decimals: 12 with one decimal gives 12.0. A value too
// long for the buffer is cut by snprintf, not written past its end.
std::string fixed(double v, int decimals) {
    char s[40];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

std::string var(const json& v) {
    std::string s = "token " + num(v["token"]);
    // Optional keys are tested with contains first, because operator[] on a const json object must
    // not be given a key that is missing.
    if (v.contains("name")) s += " (" + v["name"].get<std::string>() + ")";
    s += "  value " + num(v["value"]);
    if (v.contains("reserved")) s += "  host words " + v["reserved"].dump();
    return s;
}

// The separator goes in once s has text, so a.dll and b.dll give "a.dll, b.dll" with nothing
// before the first or after the last.
std::string list_of(const json& a) {
    if (a.empty()) return "none";
    std::string s;
    for (const auto& x : a) s += (s.empty() ? "" : ", ") + num(x);
    return s;
}

std::string type_name(uint32_t type) {
    switch (type) {
        case bitmap_resource_type:
            return "bitmap";
        case version_resource_type:
            return "version";
    }
    return "type " + std::to_string(type);
}

}  // namespace

// Works from the document alone and never touches the module, so a key renamed or dropped where
// the JSON is built has to be changed here too.
std::string inspect_text(const nlohmann::ordered_json& d) {
    std::ostringstream o;
    o << d["file"].get<std::string>() << ": image of " << hexj(d["image_size"]) << " bytes at " << num(d["base"])
      << "\n";
    o << "exports  " << list_of(d["exports"]) << "\n";
    o << "imports  " << list_of(d["imports"]) << "\n";
    if (d.contains("findings")) {
        o << "unsafe: the host will not install this module\n";
        for (const auto& f : d["findings"]) o << "  " << num(f["where"]) << ": " << num(f["message"]) << "\n";
    }

    // This one key stands for import_table, header and elements as well: inspect_module writes the
    // four under a single condition, so the block reads them without further tests.
    if (d.contains("linkage")) {
        const json& l = d["linkage"];
        o << "Linkage " << num(l["address"]) << "\n"
          << "  module_tag " << hexj(l["module_tag"]) << "  module_init " << num(l["module_init"]) << "  module_deinit "
          << num(l["module_deinit"]) << "  reserved " << l["reserved"].dump() << "\n"
          << "  gauges " << list_of(l["gauges"]) << ", then null\n";
        o << "ImportTable " << num(d["import_table"]["address"]) << "\n";
        for (const auto& e : d["import_table"]["entries"])
            o << "  table_id " << hexj(e["table_id"], 2) << "  table " << num(e["table"]) << "\n";

        const json& h = d["header"];
        o << "GaugeHeader " << num(h["address"]) << "\n"
          << "  header_version " << num(h["header_version"]) << "  name \"" << h["name"].get<std::string>()
          << "\"  host_setting " << num(h["host_setting"]) << "  reserved " << num(h["reserved"]) << "  reserved_tail "
          << h["reserved_tail"].dump() << "\n"
          << "  root_elements " << num(h["root_elements"]) << ": " << list_of(h["roots"]) << ", then null\n";
        // One space here and one before each name in the loop make the two-space indent of the
        // lines above.
        o << " ";
        for (const char* r : {"query", "install", "initialize", "update", "generate", "draw", "kill"})
            o << " " << r << " " << num(h[r]);
        o << "\n";

        o << "elements (drawing order)\n";
        for (const json& e : d["elements"]) {
            // A root at depth 0 is indented 2 spaces and an element at depth 2 by 6. Its detail
            // lines go 4 further in.
            const std::string pad(2 + 2 * e["depth"].get<size_t>(), ' ');
            o << pad << num(e["path"]) << "  " << num(e["kind"]) << " " << num(e["address"]) << "  bitmap "
              << hexj(e["bitmap"]) << "  position " << pair(e["position"]) << "  offset " << pair(e["offset"])
              << "  image_flags " << num(e["image_flags"]) << "  gauge " << num(e["gauge"]) << "  children "
              << num(e["children"]);
            if (e.contains("image_record")) o << "  image_record " << num(e["image_record"]);
            if (e.contains("host_words")) o << "  host words " << e["host_words"].dump();
            o << "\n";
            const std::string in = pad + "    ";
            // These strings must match the labels that element() stored under kind. A static image
            // has no branch, as its one extra field is printed on the shared line.
            if (e["kind"] == "needle") {
                o << in << "variable " << var(e["variable"]) << "\n"
                  << in << "callback " << num(e["callback"]) << "  max_rate " << num(e["max_rate"]) << "  table "
                  << num(e["points"]) << ", " << num(e["point_count"]) << " points:\n";
                int i = 0;
                // direction and distance were worked out by element() and are rounded to one
                // decimal; value and degrees are the module's own numbers and go through num with
                // their digits kept.
                for (const json& p : e["table"])
                    o << in << "  [" << i++ << "] point " << pair(p["point"]) << "  value " << num(p["value"])
                      << "  direction " << fixed(p["direction"].get<double>(), 1) << " deg  distance "
                      << fixed(p["distance"].get<double>(), 1) << " px  degrees " << num(p["degrees"]) << "\n";
            } else if (e["kind"] == "slider") {
                // The two strings serve both as keys into the element and as the printed labels.
                for (const char* axis : {"x_axis", "y_axis"}) {
                    const json& a = e[axis];
                    o << in << axis << "  variable " << var(a["variable"]) << "  callback " << num(a["callback"])
                      << "  scale " << num(a["scale"]) << " px per unit\n";
                }
            } else if (e["kind"] == "icon") {
                o << in << "variable " << var(e["variable"]) << "  callback " << num(e["callback"]) << "\n"
                  << in << "state_count " << num(e["state_count"]) << ":";
                int i = 0;
                for (const json& s : e["states"]) o << "  state " << i++ << " bitmap " << hexj(s);
                o << "\n";
            }
        }
    }

    if (d.contains("mouse")) {
        o << "mouse list " << num(d["mouse"]["address"]) << "\n";
        int i = 0;
        for (const json& r : d["mouse"]["records"]) {
            const json& b = r["box"];
            char kind[16];
            // Pads the kind to nine characters so that the boxes line up. The buffer holds 15
            // characters and the closing null, and snprintf cuts a longer name to fit.
            std::snprintf(kind, sizeof kind, "%-9s", r["kind"].get<std::string>().c_str());
            o << "  [" << i++ << "] " << kind << "  box " << num(b[0]) << ", " << num(b[1]) << ", " << num(b[2]) << ", "
              << num(b[3]) << "  cursor " << num(r["cursor"]) << "  help_id " << hexj(r["help_id"]) << "  mouse_flags "
              << hexj(r["mouse_flags"]) << "  event_id " << hexj(r["event_id"]) << "  handler " << num(r["handler"]);
            if (r["reserved"] != 0) o << "  reserved " << num(r["reserved"]);
            o << "\n";
        }
    }

    o << "resources\n";
    for (const json& r : d["resources"]) {
        const uint32_t type = r["type"].get<uint32_t>();
        o << "  " << type_name(type) << " " << (type == 2 ? hexj(r["id"]) : num(r["id"])) << "  language "
          << hexj(r["language"], 4) << "  " << num(r["size"]) << " bytes";
        // For a bitmap resources() stored either its width and height or an error, and for other
        // types neither, so at most one of these two lines adds text.
        if (r.contains("width")) o << "  " << num(r["width"]) << " x " << num(r["height"]);
        if (r.contains("error")) o << "  malformed: " << num(r["error"]);
        o << "\n";
    }

    const json& v = d["version_resource"];
    // Null has to be tested first: it has no error key either, and would otherwise reach the last
    // branch, which reads fields it does not have.
    if (v.is_null()) {
        o << "version: none\n";
    } else if (v.contains("error")) {
        o << "version: " << num(v["error"]) << "\n";
    } else {
        o << "version\n"
          << "  file " << num(v["file_version"]) << "  product " << num(v["product_version"]) << "  flags_mask "
          << hexj(v["flags_mask"]) << "  flags " << hexj(v["flags"]) << "  os " << hexj(v["os"]) << "  file_type "
          << num(v["file_type"]) << "  file_subtype " << num(v["file_subtype"]) << "\n";
        // strings is two levels deep: the outer key names a block, and the inner pairs are that
        // block's keys and values. The values are read as strings, so another JSON type here would
        // throw.
        for (const auto& [block, strings] : v["strings"].items()) {
            o << "  strings " << block << ":";
            for (const auto& [key, value] : strings.items())
                o << "  " << key << " \"" << value.get<std::string>() << "\"";
            o << "\n";
        }
        // version() has already split each pair, so the halves are only formatted here: the
        // language in hex with four digits, the code page in decimal.
        for (const json& t : v["translations"])
            o << "  translation language " << hexj(t["language"], 4) << " code page " << num(t["code_page"]) << "\n";
    }
    return o.str();
}

}  // namespace gb
