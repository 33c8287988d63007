// What moves each gauge, as the bench finds it: for the seven, a variable
// and two values for every needle that swing it across its dial, and a
// variable that steps the trim marker a pixel a frame.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drivers.h"
#include "harness.h"
#include "host.h"
#include "needle.h"
#include "text.h"

using namespace test;

namespace {

// Where the needles and sliders stand after `ticks` updates: each needle's
// direction with the span of its dial (first table point to last,
// clockwise), each slider's top.
struct Positions {
    std::vector<double> directions, spans, sliders;
};
Positions positions(gb::Host& host, int ticks) {
    for (int i = 0; i < ticks; ++i) host.tick();
    Positions out;
    for (const gb::Gauge* g : host.gauges())
        for (const gb::ElementReport& e : g->report()) {
            if (e.direction && e.pivot && e.table_points.size() >= 2) {
                out.directions.push_back(*e.direction);
                const double first = gb::direction_to(*e.pivot, e.table_points.front()),
                             last = gb::direction_to(*e.pivot, e.table_points.back());
                out.spans.push_back(std::fmod(last - first + 720.0, 360.0));
            }
            if (e.slider_top_left) out.sliders.push_back(e.slider_top_left->second);
        }
    return out;
}

TEST(Drivers, SwingEveryNeedleOfTheSevenAndStepTheTrimMarker) {
    std::vector<std::string> modules;
    for (const std::string& name : all_modules) modules.push_back(gau_path(name));
    const gb::Drivers drivers = gb::find_drivers(modules, 18);
    EXPECT_TRUE(drivers.notes.empty()) << gb::join(drivers.notes);
    const auto sliders =
        std::count_if(drivers.list.begin(), drivers.list.end(), [](const gb::Driver& d) { return d.scale != 0.0; });
    EXPECT_EQ(sliders, 1);
    EXPECT_EQ(drivers.list.size(), 6u) << "five needles of their own variables, and the marker";

    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    for (const std::string& m : modules) {
        gb::Gauge* g = host.place(m);
        ASSERT_TRUE(g) << m;
        host.install(*g);
    }
    drivers.rest(aircraft);
    positions(host, 40);  // everything at rest
    for (const gb::Driver& d : drivers.list) {
        SCOPED_TRACE(gb::Aircraft::name_of(d.token));
        if (d.scale != 0.0) {
            // Whole pixels, one a frame, from k0 to k1 and back.
            ASSERT_LT(d.k0, d.k1);
            aircraft.set(d.token, d.value_at(0));
            std::vector<double> at = positions(host, 1).sliders;
            for (long frame = 1; frame <= 3; ++frame) {
                aircraft.set(d.token, d.value_at(frame));
                const std::vector<double> next = positions(host, 1).sliders;
                double moved = 0;
                for (size_t i = 0; i < at.size(); ++i) moved = std::max(moved, std::abs(next[i] - at[i]));
                EXPECT_DOUBLE_EQ(moved, 1.0) << "frame " << frame;
                at = next;
            }
            continue;
        }
        // The two values, each settled: one needle swings across most of its
        // dial (a fuel needle stops short of empty while the centre tank,
        // half of it counted to each side, is full).
        aircraft.set(d.token, d.lo);
        const Positions low = positions(host, 40);
        aircraft.set(d.token, d.hi);
        const Positions high = positions(host, 40);
        size_t swung = 0;
        for (size_t i = 0; i < low.directions.size(); ++i)
            swung += std::abs(high.directions[i] - low.directions[i]) > low.spans[i] / 2;
        EXPECT_EQ(swung, 1u) << "one needle, across most of its dial";
        EXPECT_GE(d.period, 1);
        aircraft.set(d.token, d.lo);
        positions(host, 40);
    }
    host.finish();
}

}  // namespace
