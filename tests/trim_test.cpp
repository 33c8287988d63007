// The trim gauge's engage state machine and integrator, as sequences of
// clicks and updates on a freshly loaded module.
#include <climits>

#include "fpprobe.h"
#include "harness.h"

using namespace test;

namespace {

// Each event the gauge sends must carry this id, which sent() checks, so the tests compare only
// the values.
constexpr uint32_t trim_set = 0x100AA;
// Tokens the gauge looks up: the input by each marker update, the position by a click on the lamp.
constexpr uint32_t input_token = 309, position_token = 318;

// Each test gets a freshly loaded module installed in a recording host. The tests write
// host.variables, call the gauge's own callbacks and mouse handlers directly, and read back what
// was sent with sent(). Two pieces of gauge state are followed throughout: whether it is engaged,
// and an integer accumulator. A marker update while engaged adds input / 100 to the accumulator,
// truncates toward zero, limits it to ±16383 and sends it.
class Trim : public ::testing::Test {
protected:
    void SetUp() override {
        module = load("ovtrim");
        ASSERT_TRUE(module);
        auto kids = children_of(root_of(*module));
        ASSERT_EQ(kids.size(), 2u);
        // The casts are unchecked: the icon has to come first and the slider second, and only the
        // count above is verified.
        lamp = reinterpret_cast<IconElement*>(kids[0]);
        marker = reinterpret_cast<SliderElement*>(kids[1]);
        mouse = host.install(module->gauge());
        ASSERT_NE(mouse, nullptr);
        host.calls.clear();
    }

    // One update of each element, as the host makes it.
    double lamp_update() { return lamp->callback(&lamp->variable); }
    // The integrator runs as the callback of the marker's x axis. Its work shows in the events
    // sent; its return value is 0 whatever the input, compared by bits so that -0.0 would not
    // pass.
    void marker_update(double input) {
        host.variables[input_token] = input;
        EXPECT_EQ(bits(marker->x_axis.callback(&marker->x_axis.variable)), bits(0.0));
    }
    // Toggles between engaged and disengaged. The position matters only to the click that
    // re-engages, which sends it.
    int32_t click_lamp(double position) {
        host.variables[position_token] = position;
        return mouse[1].handler(11, 12);
    }
    int32_t click_neutral() { return mouse[2].handler(11, 12); }

    // Events sent since the last call.
    std::vector<int32_t> sent() {
        std::vector<int32_t> v;
        for (auto [e, value] : host.events) {
            // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(e, trim_set);
            v.push_back(value);
        }
        host.events.clear();
        return v;
    }
    // Drives the accumulator to `target` from 0 with one step (|target| * 100 input).
    void accumulate(int32_t target) {
        // The accumulator must be 0, the gauge engaged and no events pending. The target must be
        // nonzero, as a zero input sends nothing, and within ±16383.
        marker_update(target * 100.0);
        ASSERT_EQ(sent(), std::vector<int32_t>{target});
    }

    // Declared before the module so that it is destroyed after it. The three raw pointers below do
    // not own what they point to and are good only while the module stays loaded.
    RecordingHost host;
    std::unique_ptr<gb::Module> module;
    IconElement* lamp = nullptr;
    SliderElement* marker = nullptr;
    MouseRect* mouse = nullptr;
};

using V = std::vector<int32_t>;

TEST_F(Trim, StartsEngagedWithTheLampLitAndStepsFromZero) {
    EXPECT_EQ(lamp->variable.value, 0.0);
    EXPECT_EQ(lamp_update(), 1.0);
    EXPECT_EQ(lamp->variable.value, 1.0);
    host.variables[position_token] = 5000;  // whatever the trim was
    marker_update(150);
    EXPECT_EQ(sent(), V{1});
}

TEST_F(Trim, ZeroOrNaNInputSendsNothing) {
    accumulate(7);
    // Exactly one lookup and no event for each value; the 8 sent afterwards is 7 + 1, so NaN did
    // not get into the accumulator.
    for (double u : {0.0, -0.0, qnan}) {
        host.lookups.clear();
        marker_update(u);
        EXPECT_EQ(host.lookups, std::vector<uint32_t>{input_token}) << "the input is looked up on every update";
    }
    EXPECT_TRUE(sent().empty());
    marker_update(100);
    EXPECT_EQ(sent(), V{8}) << "the accumulator held";
}

TEST_F(Trim, DeadBandBiasesTowardNeutral) {
    struct Case {
        int32_t start;
        double input;
        int32_t sent;
    };
    // The sum is truncated, not the step: 10 + 2.5 gives 12, but 10 - 0.01 gives 9, so the
    // smallest input toward neutral moves a whole unit while one away from it needs 100.
    const Case cases[] = {
        {0, 50, 0},  {0, -99.9, 0}, {10, 250, 12}, {10, 99, 10}, {-10, -250, -12},
        {10, -1, 9}, {-10, 1, -9},  {1, -150, 0},  {-1, 150, 0}, {5, -1e-10, 4},
    };
    for (const Case& c : cases) {
        // Neutral puts the accumulator back to 0 for the next case, and sent() discards the 0 it
        // sends.
        click_neutral();
        sent();
        if (c.start) accumulate(c.start);
        marker_update(c.input);
        EXPECT_EQ(sent(), V{c.sent}) << c.start << " + " << c.input << "/100";
    }
    // Held at neutral: 0 is sent on every update.
    click_neutral();
    sent();
    // The fraction is dropped on each update: three times 0.5 stays 0 and never adds up to 1.
    for (int i = 0; i < 3; ++i) marker_update(50);
    EXPECT_EQ(sent(), (V{0, 0, 0}));
}

TEST_F(Trim, LimitsHoldHoweverLargeTheSum) {
    accumulate(16383);
    marker_update(500);
    marker_update(500);
    EXPECT_EQ(sent(), (V{16383, 16383}));
    // No excess is stored beyond the limit: 16383 - 0.01 truncates to 16382 at once, despite the
    // two steps of 5 before it.
    marker_update(-1);
    EXPECT_EQ(sent(), V{16382});
    // 1e300 / 100 does not fit an int32_t, so the sum has to be limited before it is converted.
    for (double u : {1e9, 1e300, inf}) marker_update(u);
    EXPECT_EQ(sent(), (V{16383, 16383, 16383}));
    for (double u : {-1e9, -500.0, -1e300, -inf}) marker_update(u);
    EXPECT_EQ(sent(), (V{-16383, -16383, -16383, -16383}));
    marker_update(1);
    EXPECT_EQ(sent(), V{-16382});
}

TEST_F(Trim, DisengagedDoesNothingAndKeepsTheAccumulator) {
    accumulate(40);
    host.lookups.clear();
    EXPECT_EQ(click_lamp(1234), 0);
    EXPECT_EQ(host.lookups, std::vector<uint32_t>{position_token});
    EXPECT_TRUE(sent().empty()) << "nothing is sent on disengaging";
    // Checked before any lamp update: the click itself clears the value.
    EXPECT_EQ(lamp->variable.value, 0.0);
    EXPECT_EQ(lamp_update(), 0.0);
    for (double u : {500.0, -3000.0, inf}) marker_update(u);
    EXPECT_TRUE(sent().empty());
    // One lookup of the position by the click and three of the input by the updates.
    EXPECT_EQ(host.lookups.size(), 4u) << "the input is still looked up while disengaged";

    EXPECT_EQ(click_lamp(812.6), 0);
    EXPECT_EQ(sent(), V{812}) << "re-engaging sends the trim position, truncated";
    EXPECT_EQ(lamp_update(), 1.0);
    marker_update(100);
    EXPECT_EQ(sent(), V{41}) << "the accumulator, not the position sent, takes the next step";
}

TEST_F(Trim, ReEngagingSendsThePositionTruncatedAndLimited) {
    struct Case {
        double position;
        V sent;
    };
    // The position is limited to the range of int32_t, not to the accumulator's ±16383.
    // 2147483647.9 reaches INT_MAX by truncation alone, 1e10 by the limit.
    const Case cases[] = {
        {812.6, {812}},
        {-812.6, {-812}},
        {0.9, {0}},
        {2147483647.9, {INT_MAX}},
        {1e10, {INT_MAX}},
        {inf, {INT_MAX}},
        {-2147483648.9, {INT_MIN}},
        {-1e300, {INT_MIN}},
        {-inf, {INT_MIN}},
        {qnan, {}},  // not a number: nothing is sent, the state still changes
    };
    for (const Case& c : cases) {
        // Each case must end engaged, or this click would re-engage and send 0.
        click_lamp(0);  // disengage
        EXPECT_TRUE(sent().empty());
        click_lamp(c.position);
        EXPECT_EQ(sent(), c.sent) << c.position;
        EXPECT_EQ(lamp->variable.value, 1.0) << c.position;
        EXPECT_EQ(lamp_update(), 1.0);
    }
}

TEST_F(Trim, TwoLampClicksSendOneEvent) {
    accumulate(3);
    click_lamp(-20.5);
    click_lamp(-20.5);
    EXPECT_EQ(sent(), V{-20});
    marker_update(100);
    EXPECT_EQ(sent(), V{4}) << "a click on the lamp never changes the accumulator";
}

TEST_F(Trim, NeutralBandResetsInEitherState) {
    accumulate(90);
    EXPECT_EQ(click_neutral(), 0);
    EXPECT_EQ(sent(), V{0});
    marker_update(150);
    EXPECT_EQ(sent(), V{1}) << "one step from 0 after neutral";

    click_lamp(0);  // disengage
    host.lookups.clear();
    click_neutral();
    EXPECT_EQ(sent(), V{0});
    EXPECT_TRUE(host.lookups.empty()) << "neutral looks nothing up";
    EXPECT_EQ(lamp_update(), 0.0) << "neutral leaves the state disengaged and the lamp dark";
    // Re-engaging sends the position 0, which is discarded so that only the step from the
    // accumulator is compared.
    click_lamp(0);
    sent();
    marker_update(-250);
    EXPECT_EQ(sent(), V{-2}) << "the accumulator was reset while disengaged";
}

TEST_F(Trim, LampValueNotANumberShowsDark) {
    click_lamp(0);  // disengaged: the callback no longer writes the value
    lamp->variable.value = qnan;
    EXPECT_EQ(lamp_update(), 0.0);
    lamp->variable.value = 0.5;
    EXPECT_EQ(lamp_update(), 1.0);
}

TEST_F(Trim, StateOutlivesKillAndInstallButNotUnloading) {
    accumulate(5);
    click_lamp(0);
    module->gauge()->kill();
    host.install(module->gauge());
    EXPECT_EQ(lamp_update(), 0.0) << "still disengaged";
    click_lamp(0);
    sent();
    marker_update(100);
    EXPECT_EQ(sent(), V{6});

    // Unloaded before SetUp loads again; otherwise the old module would still be loaded during the
    // new load. SetUp also replaces lamp, marker and mouse, which pointed into the old one.
    module.reset();
    SetUp();
    EXPECT_EQ(lamp_update(), 1.0) << "a fresh load starts engaged";
    marker_update(100);
    EXPECT_EQ(sent(), V{1}) << "a fresh load starts at 0";
}

TEST_F(Trim, MarkerAxesAndLamp) {
    EXPECT_EQ(marker->x_axis.scale, 0.0);
    // The position drives this axis with no callback: 16383 scales to about -50.997.
    EXPECT_EQ(marker->y_axis.scale, -51.0 / 16384.0);
    EXPECT_EQ(marker->y_axis.callback, nullptr);
    EXPECT_EQ(marker->y_axis.variable.token, position_token);
    EXPECT_EQ(lamp->variable.token, 0u);
}

// The routines under unmasked exceptions: limits and conversions never trap,
// and the host's floating-point state comes back unchanged.
TEST_F(Trim, RoutinesUnderHostileMasks) {
    auto check = [](const FpProbe& p, const char* what) {
        // The whole register is compared, so a sticky exception flag left set fails as a changed
        // mask would.
        EXPECT_EQ(p.mxcsr_out, hostile_mxcsr) << what;
        EXPECT_EQ(p.cw_out, hostile_x87) << what;
        // The low byte of the x87 status word holds the exception flags, the stack fault and the
        // error summary.
        EXPECT_EQ(p.sw_out & 0xFF, 0) << what;
    };
    for (double u : {inf, -1e300, 12345.678, qnan}) {
        host.variables[input_token] = u;
        FpProbe p{.mxcsr_in = hostile_mxcsr, .cw_in = hostile_x87};
        probe_value(marker->x_axis.callback, &marker->x_axis.variable, &p);
        EXPECT_EQ(bits(p.result), bits(0.0));
        check(p, "AutoTrimCallback");
    }
    EXPECT_EQ(sent(), (V{16383, -16383, -16259}));  // -16383 + 123.45678, toward zero
    for (double position : {qnan, 1e300, -2.5e9, 812.6}) {
        host.variables[position_token] = position;
        // Both probes are set up before either runs. The gauge is engaged at the start of each
        // pass, so the first click disengages and the second sends the position.
        FpProbe off{.mxcsr_in = hostile_mxcsr, .cw_in = hostile_x87}, on = off;
        probe_handler(mouse[1].handler, &off);
        probe_handler(mouse[1].handler, &on);
        EXPECT_EQ(off.handler_result, 0);
        EXPECT_EQ(on.handler_result, 0);
        check(off, "ToggleEngageHandler");
        check(on, "ToggleEngageHandler");
    }
    // Three events for four positions, as NaN sends none.
    EXPECT_EQ(sent(), (V{INT_MAX, INT_MIN, 812}));
    FpProbe p{.mxcsr_in = hostile_mxcsr, .cw_in = hostile_x87};
    probe_value(lamp->callback, &lamp->variable, &p);
    EXPECT_EQ(p.result, 1.0);
    check(p, "EngageLampCallback");
    probe_handler(mouse[2].handler, &p);
    check(p, "NeutralTrimHandler");
    EXPECT_EQ(sent(), V{0});
}

}  // namespace
