// A module's records as the safety checks proved them, copied once: from
// then on the host works from the copies alone (the tree, positions,
// tables, callbacks, names) and never follows a pointer the module could
// have changed since. The module's own records are held to the copies: a
// record that no longer matches is named by `changed`.
//
// The words the host or the module may write stay out of the comparison:
// every variable's `value` (the host refreshes it; the trim gauge writes
// its lamp's), a static image's `image_record` and `image_reserved`, and
// the tables' `degrees`.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "safety.h"

namespace gb {

struct FrozenElement {
    const ElementHeader* live = nullptr;  // the module's record, in the process that maps it
    std::string path;                     // as the safety checks name it: "root/needle"
    int depth = 0;
    union {
        ElementHeader header;
        StaticImageElement image;
        NeedleElement needle;
        SliderElement slider;
        IconElement icon;
    } record{};
    std::vector<NonlinearityPoint> points;  // a needle's table
    std::vector<uint32_t> children;         // the words of its children list, null end included
    ElementKind kind() const { return record.header.kind; }
};

struct FrozenGauge {
    const GaugeHeader* live = nullptr;
    GaugeHeader header{};
    std::string name;                 // the header's name as the bytes stand, without its NUL
    std::vector<uint32_t> roots;      // the words of root_elements, null end included
    std::vector<FrozenElement> tree;  // drawing order, each element before its children

    // The first part of the module's records that differs from the copy, as
    // a path ("root/needle.callback", "header.name"); empty when none does.
    std::string changed() const;

    // The stretches of the module's records held to the copy, made by
    // freeze: compared whole, and named field by field only when one differs.
    struct Stretch {
        enum Part : uint8_t { header_part, name_part, roots_part, record_part, points_part, children_part };
        const void* live;
        uint32_t bytes;
        uint32_t offset;  // in the copy of its part
        int32_t element;  // in `tree`, for the parts of an element
        Part part;
    };
    std::vector<Stretch> stretches;
};

// The records prove_safe proved, copied; before anything of the module runs.
FrozenGauge freeze(const ProvenGauge& proven);

// Whether `bytes` at `a` and `b` are alike. Inline and without early exits:
// the stretches held to their copies after every run of a module's calls
// are many and short, where a call to the C library's memcmp costs more
// than the comparing.
inline bool same_bytes(const void* a, const void* b, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    uint32_t differ = 0;
    for (; bytes >= 4; p += 4, q += 4, bytes -= 4) {
        uint32_t x, y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        differ |= x ^ y;
    }
    for (; bytes > 0; --bytes) differ |= uint32_t(*p++ ^ *q++);
    return differ == 0;
}

}  // namespace gb
