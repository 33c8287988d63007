// How to move a gauge for timing it: for each needle the variable and the
// two values that sweep it across its dial, for each slider axis bound to a
// variable the values that step it a whole pixel at a time, within the gauge
// and within the range the aircraft holds the variable to. Found by trying
// values on every variable the gauge reads, on a host of the finder's own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "aircraft.h"

namespace gb {

// How the bench moves a gauge: a variable set between two values so that a
// needle sweeps its dial end to end, or stepped so that a slider moves one
// pixel per frame.
struct Driver {
    uint32_t token = 0;
    // needle: lo, hi and the frames one sweep takes
    double lo = 0, hi = 0;
    long period = 1;
    // slider: value = k / scale for whole pixel offsets k in [k0, k1]
    double scale = 0;
    int k0 = 0, k1 = 0;

    double value_at(long frame) const {
        if (scale != 0.0) {
            const int span = k1 - k0;
            if (span <= 0) return k0 / scale;
            const long p = frame % (2L * span);
            return (k0 + (p <= span ? p : 2 * span - p)) / scale;
        }
        return (frame / period) % 2 == 0 ? hi : lo;
    }
    bool changes_at(long frame) const { return scale != 0.0 || frame % period == 0; }
};

struct Drivers {
    std::vector<Driver> list;
    std::vector<std::string> notes;  // what could not be moved, and why

    void apply(Aircraft& a, long frame) const {
        for (const Driver& d : list)
            if (d.changes_at(frame)) a.set(d.token, d.value_at(frame));
    }
    void rest(Aircraft& a) const {
        for (const Driver& d : list) a.set(d.token, d.scale != 0.0 ? 0.0 : d.lo);
    }
};

// The drivers of the gauges of these module files, each tried on a host of
// its own, which is gone (and the module unloaded) when this returns. A
// variable drives one element only: the first that it moves.
Drivers find_drivers(const std::vector<std::string>& modules, double rate_hz);

}  // namespace gb
