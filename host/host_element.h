// The host's own record of one element of an installed gauge: the module's
// element record, the images it draws, and what the last update gave it.
// The host's units (host.h) share it; nothing else reads it.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "draw.h"
#include "framework/elements.h"
#include "needle.h"
#include "turn.h"

namespace gb {

// The host's record for a static image, whose address goes into the
// element's image_record. Its second and third words are the image's width
// and height: MouseListInstall is handed the second word's address and reads
// the gauge's size there.
struct ImageRecord {
    static constexpr uint32_t magic_value = 0x474D4948;  // "HIMG"
    uint32_t magic = magic_value;
    int32_t width = 0, height = 0;
    uint32_t element = 0;  // index in the gauge's element list
};

// Image records are handed to modules, so they live in pages of their own,
// apart from the host's heap: a module that writes past its record reaches
// other image records at worst, never what the heap keeps of itself.
ImageRecord* take_image_record();
void give_image_record(ImageRecord*);

struct GiveImageRecord {
    void operator()(ImageRecord* r) const { give_image_record(r); }
};

struct HostElement {
    ElementHeader* e = nullptr;
    const Image* image = nullptr;                           // static image, needle, slider
    const TurnImage* turn_image = nullptr;                  // needle: its image framed for turning
    std::vector<std::pair<uint32_t, const Image*>> states;  // icon: bitmap id and image of each state
    std::unique_ptr<ImageRecord, GiveImageRecord> record;   // static image
    NeedleTable table;
    double direction = 0.0;           // needle: unwrapped degrees, as drawn
    double reading = 0.0;             // needle reading, icon value, slider y value
    double x_reading = 0.0;           // slider x value
    double dx = 0.0, dy = 0.0;        // slider offsets in background pixels
    std::vector<uint32_t> looked_up;  // tokens its callbacks looked up in the last update, each once
    int state = 0;                    // icon
    bool updated = false;
};

}  // namespace gb
