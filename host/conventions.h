// This project's conventions for its seven gauges, which gaugebench check
// holds a module to with --conventions, on top of the panel system's
// contract (contract.h). They keep the seven alike; no host needs them, and
// a gauge of one's own need not keep them:
// - nothing imported: no C runtime, no library;
// - bitmaps by role: 0x1000 the background, 0x2000 a needle or an icon's
//   first state, 0x2003 an icon's second, 0x3000 any other image; every
//   bitmap named by an element;
// - needle tables of 5 points, turning at 360; icons of 2 states;
// - image flags 1 on static images, 7 on needles and sliders, 7 or 3 on
//   icons;
// - cursor -1 on the mouse list's Parent, EndParent and EndOfList, 5 on
//   every area, whose mouse flags are exactly 0x20000000;
// - resources in US English (0x0409), only bitmaps and the version
//   resource, every palette entry's fourth byte 0;
// - the version resource as the seven carry it: file and product version
//   1.0.0.0, flags mask 0x3F, flags 0, operating system 0x10004, file type
//   1, subtype 0, one string block "040904b0" with exactly CompanyName (not
//   empty) and ProductName, translation 0x0409 with code page 1200.
#pragma once
#include <cstdint>
#include <set>
#include <vector>

#include "framework/mouse.h"
#include "module.h"
#include "safety.h"

namespace gb {

// The conventions above. `proven` (the tree), `named` (the bitmap ids the
// tree names) and `list` (the mouse list install hands over) may be null
// where they are not known; what rests on them is then not checked.
void check_conventions(const Module& m, const ProvenGauge* proven, const std::set<uint32_t>* named,
                       const MouseRect* list, std::vector<Finding>& out);

}  // namespace gb
