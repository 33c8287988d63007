/*
 * Compares a module with fixed expected values and appends a finding for what differs, without
 * stopping at the first. check_conventions is the entry: it takes the imports, then the element
 * tree, the mouse list and the resources, and skips the tree or the list when its pointer is null.
 * The checks share nothing but the findings vector, so their order decides just the order of the
 * report. They follow the tree and list pointers without testing bounds, so both must have been
 * proven well formed beforehand.
 */
#include "conventions.h"

#include <algorithm>

#include "dib.h"
#include "text.h"
#include "version_resource.h"

namespace gb {
namespace {

using Findings = std::vector<Finding>;

// Serves twice: as the language a resource must carry and as the low word of the version
// resource's translation.
constexpr uint32_t english_us = 0x0409;

// A static image is the background only at the root and an overlay anywhere else. A kind outside
// the switch gives 0, which check_tree then reports against a nonzero id.
uint32_t role_bitmap(ElementKind kind, bool root) {
    switch (kind) {
        case ElementKind::StaticImage:
            return root ? BackgroundBitmap : OverlayBitmap;
        case ElementKind::Needle:
        case ElementKind::Icon:
            return NeedleBitmap;
        case ElementKind::Slider:
            return OverlayBitmap;
    }
    return 0;
}

// Icons have two accepted values, so the actual flags come in as well. An icon with 3 gets 3 back
// and matches; one with 7 gets 7 and matches; one with 1 also gets 7 and is reported.
uint32_t role_flags(ElementKind kind, uint32_t actual) {
    switch (kind) {
        case ElementKind::StaticImage:
            return static_image_flags;
        case ElementKind::Needle:
        case ElementKind::Slider:
            return moving_image_flags;
        case ElementKind::Icon:
            return actual == switch_image_flags ? switch_image_flags : moving_image_flags;
    }
    return 0;
}

// Walks by index because entry 0 is taken as the root, which changes both the bitmap expected of a
// static image and the wording of the finding.
void check_tree(const Module& m, const ProvenGauge& p, Findings& out) {
    for (size_t i = 0; i < p.tree.size(); ++i) {
        const ElementHeader& e = *p.tree[i].element;
        const std::string& path = p.tree[i].path;
        const char* kind = element_kind_label(e.kind);
        const uint32_t bitmap = role_bitmap(e.kind, i == 0);
        if (e.resource_id != bitmap)
            out.push_back({path + ".resource_id", "bitmap " + hex(e.resource_id) + ", not " + hex(bitmap) + " for a " +
                                                      (i == 0 ? "background" : kind)});
        const uint32_t flags = role_flags(e.kind, e.image_flags);
        if (e.image_flags != flags)
            out.push_back({path + ".image_flags",
                           "image flags " + std::to_string(e.image_flags) + ", not " +
                               (e.kind == ElementKind::Icon ? std::string("7 or 3") : std::to_string(flags)) +
                               " for a " + kind +
                               (e.image_flags & ImageTransparent ? "" : " (ImageTransparent is not set)")});
        if (e.kind == ElementKind::Needle) {
            // The cast rests on kind: the header is read as the start of a larger record, so the
            // fields beyond it may be touched only inside the branch for the matching kind.
            const auto& n = reinterpret_cast<const NeedleElement&>(e);
            if (n.point_count != 5)
                out.push_back({path + ".point_count", "point_count " + std::to_string(n.point_count) + ", not 5"});
            // The message spells out 360 itself, so it has to be edited together with
            // needle_max_rate.
            if (n.max_rate != needle_max_rate)
                out.push_back({path + ".max_rate", "max_rate " + std::to_string(n.max_rate) + ", not 360"});
        }
        if (e.kind == ElementKind::Icon) {
            const auto& c = reinterpret_cast<const IconElement&>(e);
            if (c.state_count != 2)
                out.push_back({path + ".state_count", "state_count " + std::to_string(c.state_count) + ", not 2"});
            const std::vector<uint32_t> ids = icon_state_bitmaps(m, e.resource_id, c.state_count);
            // State 1 is judged only with two states and two bitmaps found. A wrong count already
            // has its own finding, and a shorter result would make ids[1] read past the end.
            if (c.state_count == 2 && ids.size() == 2 && ids[1] != IconState1Bitmap)
                out.push_back({path + ".state[1]", "state 1 shows bitmap " + hex(ids[1]) + ", not " +
                                                       hex(IconState1Bitmap) + " (no bitmap may lie between " +
                                                       hex(NeedleBitmap) + " and " + hex(IconState1Bitmap) + ")"});
        }
    }
}

// The loop has no upper bound and stops at EndOfList alone, so a list without that record must not
// be passed in.
void check_mouse(const MouseRect* list, Findings& out) {
    for (size_t i = 0;; ++i) {
        const MouseRect& r = list[i];
        const std::string where = indexed("mouse", i);
        if (r.kind == MouseRectKind::Child) {
            if (r.cursor != CursorHand)
                out.push_back({where + ".cursor", "cursor " + std::to_string(r.cursor) + ", not 5"});
            if (r.mouse_flags != MouseLeftSingle)
                out.push_back({where + ".mouse_flags", "mouse flags " + hex(r.mouse_flags) + ", not 0x20000000"});
        } else if (r.cursor != CursorNone) {
            out.push_back({where + ".cursor", std::string("cursor of the ") + mouse_kind_name(r.kind) + " record is " +
                                                  std::to_string(r.cursor) + ", not -1"});
        }
        // Tested last so that the closing record's own cursor is checked before the walk stops.
        if (r.kind == MouseRectKind::EndOfList) return;  // the safety checks proved it ends
    }
}

// Fields are compared independently, so one resource can give several findings, all under the path
// "version".
void check_version(const Resource& r, Findings& out) {
    auto v = parse_version(r.bytes, nullptr);
    if (!v) return;  // the contract's finding
    if (version_text(v->file_version) != "1.0.0.0")
        out.push_back({"version", "file version " + version_text(v->file_version) + ", not 1.0.0.0"});
    if (version_text(v->product_version) != "1.0.0.0")
        out.push_back({"version", "product version " + version_text(v->product_version) + ", not 1.0.0.0"});
    if (v->flags_mask != 0x3F) out.push_back({"version", "flags mask " + hex(v->flags_mask) + ", not 0x3F"});
    if (v->flags != 0) out.push_back({"version", "flags " + hex(v->flags) + ", not 0"});
    if (v->os != 0x10004) out.push_back({"version", "operating system " + hex(v->os) + ", not 0x10004"});
    if (v->file_type != 1)
        out.push_back({"version", "file type " + std::to_string(v->file_type) + ", not 1 (application)"});
    if (v->file_subtype != 0) out.push_back({"version", "file subtype " + std::to_string(v->file_subtype) + ", not 0"});
    const auto block = v->strings.find("040904b0");
    // With two blocks the strings are not looked at, even when "040904b0" is one of them. The else
    // branch may dereference the iterator because the block is known to exist there.
    if (v->strings.size() != 1 || block == v->strings.end()) {
        out.push_back({"version", "string table must be exactly one block \"040904b0\""});
    } else {
        const auto& s = block->second;
        const auto company = s.find("CompanyName");
        // A size of 2 with both names present leaves no room for anything else, so a third string
        // fails here just as a missing name does.
        if (s.size() != 2 || company == s.end() || !s.count("ProductName"))
            out.push_back({"version", "string block must hold exactly CompanyName and ProductName"});
        // A missing CompanyName was reported above; this catches one that is present without text.
        if (company != s.end() && company->second.empty()) out.push_back({"version", "CompanyName is empty"});
    }
    // The shift binds before the or: 1200 is 0x04B0, so the expected value is 0x04B00409, code
    // page high and language low. Comparing whole vectors also rejects an empty list or a second
    // translation.
    if (v->translations != std::vector<uint32_t>{english_us | 1200u << 16})
        out.push_back({"version", "translation must be exactly language 0x0409 with code page 1200"});
}

void check_resources(const Module& m, const std::set<uint32_t>* named, Findings& out) {
    for (const Resource& r : m.resources()) {
        const std::string where = r.type == bitmap_resource_type
                                      ? "bitmap " + hex(r.id)
                                      : "resource " + std::to_string(r.type) + ":" + std::to_string(r.id);
        // Comes before the split by type, so the language is checked on resources of an unexpected
        // type too.
        if (r.language != english_us) out.push_back({where, "language " + hex(r.language) + ", not 0x0409"});
        if (r.type == version_resource_type) {
            check_version(r, out);
            continue;
        }
        if (r.type != bitmap_resource_type) {
            out.push_back({where, "resource of type " + std::to_string(r.type) +
                                      "; a module holds only bitmaps and one version resource"});
            continue;
        }
        // A bitmap that does not parse gets no finding here; its palette is skipped, but the test
        // of its id below still runs.
        auto dib = parse_dib(r.bytes, nullptr);
        if (dib &&
            std::any_of(dib->palette_reserved.begin(), dib->palette_reserved.end(), [](uint8_t b) { return b != 0; }))
            out.push_back({where, "palette entries have a fourth byte that is not 0"});
        // Without the null test, an unknown tree would make each bitmap look unused.
        if (named && !named->count(r.id)) out.push_back({where, "bitmap is not named by any element"});
    }
}

}  // namespace

void check_conventions(const Module& m, const ProvenGauge* proven, const std::set<uint32_t>* named,
                       const MouseRect* list, Findings& out) {
    for (const auto& dll : m.imported_dlls())
        out.push_back({"imports", "module imports " + dll + "; it must import nothing"});
    if (proven) check_tree(m, *proven, out);
    if (list) check_mouse(list, out);
    check_resources(m, named, out);
}

}  // namespace gb
