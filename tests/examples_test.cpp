// The examples, the kinds of gauge their authors write, driven by the host
// as built: two needles of two bitmaps, a switch of icons clicked, a
// reading worked out with the C runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "harness.h"
#include "host.h"

namespace {

// One example placed at (0, 0) and installed.
struct Example {
    gb::Aircraft aircraft;
    gb::Host host{aircraft};
    gb::Gauge* gauge = nullptr;

    explicit Example(const std::string& name) {
        std::string error;
        gauge = host.place(std::string(SOURCE_DIR) + "/build/examples/" + name + ".gau", {}, &error);
        if (!gauge)
            ADD_FAILURE() << error;
        else
            host.install(*gauge);
    }
    void set(const std::string& name, double value) {
        auto token = gb::Aircraft::token_of(name);
        ASSERT_TRUE(token) << name;
        aircraft.set(*token, value);
    }
    gb::ElementReport after(int ticks, size_t element) {
        for (int i = 0; i < ticks; ++i) host.tick();
        return gauge->report().at(element);
    }
};

}  // namespace

// Each needle reads its own variable over its own table and is drawn from
// its own bitmap.
TEST(Examples, TwoNeedlesOfTwoBitmapsReadTheirOwnVariables) {
    Example e("mpff");
    ASSERT_TRUE(e.gauge);
    e.set("manifold", 24 * 1040);  // host units: inches of mercury times 1040
    e.set("fuel_flow", 120);
    const gb::ElementReport flow = e.after(40, 1), pressure = e.gauge->report().at(2);
    EXPECT_EQ(flow.bitmap, 0x2001u);
    EXPECT_EQ(pressure.bitmap, 0x2000u);
    EXPECT_EQ(flow.table_points.size(), 5u);
    EXPECT_EQ(pressure.table_points.size(), 7u);
    EXPECT_DOUBLE_EQ(*flow.reading, 120);
    EXPECT_DOUBLE_EQ(*pressure.reading, 24);
    EXPECT_NE(*flow.direction, *pressure.direction);
}

// A click in the lever's area has the host send the magneto's event, which
// turns the variable on; the lever then shows its second image.
TEST(Examples, TheSwitchTurnsOnWhenClicked) {
    Example e("switch");
    ASSERT_TRUE(e.gauge);
    EXPECT_EQ(*e.after(1, 1).icon_state, 0);
    const gb::ClickResult click = e.host.click(*e.gauge, 30, 40);
    EXPECT_EQ(click.at.help_id, 0xA804u);
    EXPECT_EQ(click.event_sent, 0x10189u);
    EXPECT_EQ(e.aircraft.get(133), 1.0);
    const gb::ElementReport lever = e.after(1, 1);
    EXPECT_EQ(*lever.icon_state, 1);
    EXPECT_EQ(lever.bitmap, 0x2001u);
    EXPECT_FALSE(e.host.click(*e.gauge, 2, 2).event_sent) << "outside the area";
}

// The reading comes from the C runtime's pow, in the module: the one with
// the same figures here.
TEST(Examples, ThePowerGaugeWorksItOutWithTheCRuntime) {
    Example e("power");
    ASSERT_TRUE(e.gauge);
    EXPECT_EQ(e.gauge->module().imported_dlls(), (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    const struct {
        double rpm, inches, percent;
    } cases[] = {
        {2700, 29, 100},
        {2450, 25, 100 * std::pow(2450.0 / 2700, 1.2) * 19 / 23},
        {3500, 40, 120},  // beyond the table: its last value
        {-10, 25, 0},     // pow of a negative speed is NaN: its first value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rpm);
        e.set("rpm", c.rpm);
        e.set("manifold", c.inches * 1040);
        EXPECT_NEAR(*e.after(40, 1).reading, c.percent, 1e-9);
    }
}
