// Mouse areas: the gauge's tooltip record, its clickable areas and the two
// closing records, handed to the host by install and withdrawn by kill.
#pragma once
#include "contract.h"

#pragma pack(push, 4)

// A list is a flat array: Parent opens it, Child records follow, EndParent closes the group, and
// EndOfList ends the array, since the mouse services are passed no count.
enum class MouseRectKind : uint32_t { EndOfList = 0, Parent = 1, Child = 2, EndParent = 3 };

using HelpId = uint32_t;
using EventId = uint32_t;
using MouseHandler = int32_t(__stdcall*)(uint32_t, uint32_t);

// Corner plus size, not two corners: {16, 20, 28, 44} in switch.cpp spans x 16 to 43 and y 20 to
// 63, two pixels beyond its lever on each side.
struct MouseBox {
    int32_t x, y, width, height;
};

struct MouseRect {
    MouseRectKind kind;
    MouseBox box;
    int32_t cursor;
    HelpId help_id;
    uint32_t mouse_flags;
    // For a Child the builders below set either this or handler and leave the other zero.
    EventId event_id;
    MouseHandler handler;
    uint32_t rect_reserved;
};

#pragma pack(pop)

inline constexpr int32_t CursorNone = -1;
inline constexpr int32_t CursorHand = 5;
inline constexpr uint32_t MouseLeftSingle = 0x20000000;

// Also the stride between records of a list: 1 + 4 + 6 words, 44 bytes.
static_assert(sizeof(MouseRect) == 11 * 4);
static_assert(offsetof(MouseRect, box) == 1 * 4);
static_assert(offsetof(MouseRect, cursor) == 5 * 4);
static_assert(offsetof(MouseRect, help_id) == 6 * 4);
static_assert(offsetof(MouseRect, mouse_flags) == 7 * 4);
static_assert(offsetof(MouseRect, event_id) == 8 * 4);
static_assert(offsetof(MouseRect, handler) == 9 * 4);
static_assert(offsetof(MouseRect, rect_reserved) == 10 * 4);

// The records every list carries besides its clickable areas.
constexpr MouseRect mouse_parent(HelpId help) {
    return {.kind = MouseRectKind::Parent, .box = {}, .cursor = CursorNone, .help_id = help};
}
constexpr MouseRect mouse_event_area(MouseBox box, EventId event) {
    return {.kind = MouseRectKind::Child,
            .box = box,
            .cursor = CursorHand,
            .mouse_flags = MouseLeftSingle,
            .event_id = event};
}
// GUARDED_MOUSE_HANDLER defines a handler of this signature for bodies that use floating point.
constexpr MouseRect mouse_handler_area(MouseBox box, MouseHandler handler) {
    return {.kind = MouseRectKind::Child,
            .box = box,
            .cursor = CursorHand,
            .mouse_flags = MouseLeftSingle,
            .handler = handler};
}
// The cursor is spelled out because an omitted one would be 0, not -1.
inline constexpr MouseRect mouse_end_parent{.kind = MouseRectKind::EndParent, .box = {}, .cursor = CursorNone};
inline constexpr MouseRect mouse_end_of_list{.kind = MouseRectKind::EndOfList, .box = {}, .cursor = CursorNone};
