// Element records: the tree of images, needles, sliders and icons that a
// gauge hands to the host. The host reads them in place and fills the words
// marked "host"; the module never touches those.
#pragma once
#include "contract.h"

#pragma pack(push, 4)

enum class ElementKind : uint32_t { StaticImage = 0, Needle = 1, Slider = 3, Icon = 4 };

// image_flags bits
inline constexpr uint32_t ImageTransparent = 1;  // pure black (0,0,0) is not drawn
inline constexpr uint32_t ImageFlag2 = 2;        // host-defined
inline constexpr uint32_t ImageFlag4 = 4;        // host-defined
inline constexpr uint32_t static_image_flags = ImageTransparent;
inline constexpr uint32_t moving_image_flags = ImageTransparent | ImageFlag2 | ImageFlag4;
inline constexpr uint32_t switch_image_flags = ImageTransparent | ImageFlag2;

// Bitmap resource ids of this project's seven gauges, by role. The host
// takes any id an element names; check --conventions holds the seven to these.
inline constexpr uint32_t BackgroundBitmap = 0x1000;
inline constexpr uint32_t NeedleBitmap = 0x2000;
inline constexpr uint32_t IconState0Bitmap = 0x2000;
inline constexpr uint32_t IconState1Bitmap = 0x2003;
inline constexpr uint32_t OverlayBitmap = 0x3000;  // fuel label overlay, trim marker

struct PixelPoint {
    int32_t x, y;
};

struct ElementHeader {
    ElementKind kind;
    uint32_t resource_id;
    PixelPoint position;     // on the background, where `offset` is placed
    uint32_t reserved_a[2];  // host
    PixelPoint offset;       // pixel of the element's own bitmap placed on `position`
    GaugeHeader* gauge;
    uint32_t reserved_b;       // host
    ElementHeader** children;  // null-ended list, or null
    uint32_t reserved_c;       // host
    uint32_t image_flags;
    uint32_t reserved_d[2];  // host
};

struct StaticImageElement {
    ElementHeader header;
    void* image_record;          // stored by the host's ElementListInstall
    uint32_t image_reserved[4];  // host
};

using VariableToken = uint32_t;

struct ModuleVariable {
    VariableToken token;
    uint32_t reserved_a;         // host
    uint32_t reserved_b;         // host
    double value;                // written by the host (token != 0) or by the module (token 0)
    uint32_t reserved_value[2];  // host
};

using ValueCallback = double(__stdcall*)(ModuleVariable*);

struct NonlinearityPoint {
    PixelPoint point;  // on the background
    double value;
    double degrees;  // host
};

struct NeedleElement {
    ElementHeader header;
    ModuleVariable variable;
    ValueCallback callback;
    uint32_t needle_reserved[5];
    NonlinearityPoint* points;
    int32_t point_count;
    int32_t max_rate;  // degrees per unit of host time
    uint32_t needle_reserved_tail[25];
};

struct SliderAxis {
    ModuleVariable variable;
    ValueCallback callback;  // or null: the variable's value is used
    double scale;            // background pixels per unit of value
};

struct SliderElement {
    ElementHeader header;
    SliderAxis x_axis;
    uint32_t axis_reserved;
    SliderAxis y_axis;
    uint32_t slider_reserved[6];
};

struct IconElement {
    ElementHeader header;
    ModuleVariable variable;
    ValueCallback callback;  // or null: the variable's value is the state
    uint32_t icon_reserved[5];
    int32_t state_count;
    uint32_t icon_reserved_tail[5];
};

#pragma pack(pop)

inline constexpr int32_t needle_max_rate = 360;

#define WORD_AT(type, field, word) static_assert(offsetof(type, field) == (word)*4, #type "." #field)

static_assert(sizeof(ElementHeader) == 15 * 4);
WORD_AT(ElementHeader, resource_id, 1);
WORD_AT(ElementHeader, position, 2);
WORD_AT(ElementHeader, reserved_a, 4);
WORD_AT(ElementHeader, offset, 6);
WORD_AT(ElementHeader, gauge, 8);
WORD_AT(ElementHeader, reserved_b, 9);
WORD_AT(ElementHeader, children, 10);
WORD_AT(ElementHeader, reserved_c, 11);
WORD_AT(ElementHeader, image_flags, 12);
WORD_AT(ElementHeader, reserved_d, 13);

static_assert(sizeof(StaticImageElement) == 20 * 4);
WORD_AT(StaticImageElement, image_record, 15);
WORD_AT(StaticImageElement, image_reserved, 16);

static_assert(sizeof(ModuleVariable) == 7 * 4);
WORD_AT(ModuleVariable, reserved_a, 1);
WORD_AT(ModuleVariable, reserved_b, 2);
WORD_AT(ModuleVariable, value, 3);
WORD_AT(ModuleVariable, reserved_value, 5);

static_assert(sizeof(NonlinearityPoint) == 6 * 4);
WORD_AT(NonlinearityPoint, value, 2);
WORD_AT(NonlinearityPoint, degrees, 4);

static_assert(sizeof(NeedleElement) == (15 + 7 + 1 + 5 + 1 + 1 + 1 + 25) * 4);
WORD_AT(NeedleElement, variable, 15);
WORD_AT(NeedleElement, callback, 22);
WORD_AT(NeedleElement, needle_reserved, 23);
WORD_AT(NeedleElement, points, 28);
WORD_AT(NeedleElement, point_count, 29);
WORD_AT(NeedleElement, max_rate, 30);
WORD_AT(NeedleElement, needle_reserved_tail, 31);

static_assert(sizeof(SliderAxis) == (7 + 1 + 2) * 4);
WORD_AT(SliderAxis, callback, 7);
WORD_AT(SliderAxis, scale, 8);
static_assert(sizeof(SliderElement) == (15 + 10 + 1 + 10 + 6) * 4);
WORD_AT(SliderElement, x_axis, 15);
WORD_AT(SliderElement, axis_reserved, 25);
WORD_AT(SliderElement, y_axis, 26);
WORD_AT(SliderElement, slider_reserved, 36);

static_assert(sizeof(IconElement) == (15 + 7 + 1 + 5 + 1 + 5) * 4);
WORD_AT(IconElement, variable, 15);
WORD_AT(IconElement, callback, 22);
WORD_AT(IconElement, icon_reserved, 23);
WORD_AT(IconElement, state_count, 28);
WORD_AT(IconElement, icon_reserved_tail, 29);
