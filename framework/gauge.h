// What a gauge supplies to the module contract: its root element and its
// mouse list. The gauge's name comes from the build (GAUGE_NAME), and the
// contract records themselves are written once, in module.cpp.
#pragma once
#include "elements.h"
#include "mouse.h"
#include "services.h"

extern GaugeHeader gauge_header;       // the module's one header (module.cpp)
extern StaticImageElement gauge_root;  // the background, root of the tree (the gauge)
extern MouseRect gauge_mouse[];        // Parent, children, EndParent, EndOfList (the gauge)

// Element lists are null-ended arrays of element addresses.
template <typename... E>
struct ElementList {
    ElementHeader* entries[sizeof...(E) + 1];
};

template <typename... E>
constexpr ElementList<E...> element_list(E*... elements) {
    return {{&elements->header..., nullptr}};
}

// The header every element starts with; the host words stay zero.
constexpr ElementHeader element_header(ElementKind kind, uint32_t resource_id, PixelPoint position, PixelPoint offset,
                                       uint32_t image_flags, ElementHeader** children = nullptr) {
    return {.kind = kind,
            .resource_id = resource_id,
            .position = position,
            .offset = offset,
            .gauge = &gauge_header,
            .children = children,
            .image_flags = image_flags};
}

// A fixed image on the gauge at (0,0): the background, or the fuel gauges' label overlay.
constexpr StaticImageElement static_image(uint32_t resource_id, ElementHeader** children) {
    return {.header =
                element_header(ElementKind::StaticImage, resource_id, {0, 0}, {0, 0}, static_image_flags, children)};
}

// A needle: bitmap `bitmap` (drawn pointing right) turned about its pixel
// `pivot`, which is placed on the background's pixel `position`; its
// reading from `callback` (or, with none, `token`'s value) over `table`,
// whose size is the needle's point count.
template <int N>
constexpr NeedleElement needle_element(uint32_t bitmap, PixelPoint position, PixelPoint pivot, VariableToken token,
                                       ValueCallback callback, NonlinearityPoint (&table)[N],
                                       ElementHeader** children = nullptr, int32_t max_rate = needle_max_rate) {
    return {.header = element_header(ElementKind::Needle, bitmap, position, pivot, moving_image_flags, children),
            .variable = {.token = token},
            .callback = callback,
            .points = table,
            .point_count = N,
            .max_rate = max_rate};
}

// An icon of `state_count` images: state 0 is bitmap `bitmap`, each further
// state the next bitmap id above it that the module holds.
constexpr IconElement icon_element(uint32_t bitmap, int32_t state_count, PixelPoint position, uint32_t image_flags,
                                   VariableToken token, ValueCallback callback) {
    return {.header = element_header(ElementKind::Icon, bitmap, position, {0, 0}, image_flags),
            .variable = {.token = token},
            .callback = callback,
            .state_count = state_count};
}

// A needle table built from plain geometry: points and the values they read.
template <int N>
struct NeedleTable {
    NonlinearityPoint entries[N];
};

template <int N, typename P>
constexpr NeedleTable<N> needle_table(const P (&points)[N], const double (&values)[N]) {
    NeedleTable<N> t{};
    for (int i = 0; i < N; ++i)
        t.entries[i] = {.point = {points[i].x, points[i].y}, .value = values[i], .degrees = 0.0};
    return t;
}

// A needle's reading: above the last table value gives the last (the strict
// test comes first); below the first, or NaN, gives the first; otherwise the
// value itself.
inline double clamp_to_table(double x, double first, double last) {
    if (x > last) return last;
    if (!(x >= first)) return first;
    return x;
}
