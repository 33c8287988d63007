// The needle callbacks on the values that matter, bit for bit, also with the
// host's floating-point exceptions unmasked.
#include <array>

#include "fpprobe.h"
#include "harness.h"

using namespace test;

namespace {

NeedleElement* needle_of(const gb::Module& m) { return elements_of<NeedleElement>(m, ElementKind::Needle).at(0); }

struct EngineCase {
    const char* module;
    double input;
    double expected;
};

// The largest reading is the table's last value, read from the module itself.
constexpr double U = -1;

const EngineCase engine_cases[] = {
    {"zemap2", 0.0, 0.0},
    {"zemap2", 1040.0, 1.0},
    {"zemap2", 40 * 1040.0, 40.0},
    {"zemap2", 40 * 1040.0 + 0.001, U},
    {"zemap2", 1e300, U},
    {"zemap2", -1.0, 0.0},
    {"zemap2", 1234.5, 1.1870192307692307},  // a true division: times 1/1040 would give ...309
    {"zemap2", 10000.0, 9.615384615384615},
    {"zeffl2", 200.0, 200.0},
    {"zeffl2", 200.00000000000003, U},
    {"zeffl2", -0.1, 0.0},
    {"zeffl2", 137.5, 137.5},
    {"zeffl2", -0.0, -0.0},  // not below 0: handed back unchanged
    {"zerpm1", 3500.0, 3500.0},
    {"zerpm1", 3500.0000000000005, U},
    {"zerpm1", -5.0, 0.0},
    {"zerpm1", 2450.0, 2450.0},
    {"zerpm1", 4.9406564584124654e-324, 4.9406564584124654e-324},  // a denormal reading, unchanged
};

class EngineCallbacks : public ::testing::TestWithParam<EngineCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, EngineCallbacks, ::testing::ValuesIn(engine_cases));

TEST_P(EngineCallbacks, ReadingIsExact) {
    const EngineCase& c = GetParam();
    auto m = load(c.module);
    ASSERT_TRUE(m);
    NeedleElement* n = needle_of(*m);
    const double expected = c.expected == U ? n->points[n->point_count - 1].value : c.expected;
    EXPECT_EQ(bits(call_value(n->callback, &n->variable, c.input)), bits(expected)) << c.module << " " << c.input;
    // The callback changes nothing but what it returns.
    EXPECT_EQ(bits(n->variable.value), bits(c.input));
}

TEST(EngineCallbacks, NonFiniteInputs) {
    for (const char* name : {"zemap2", "zeffl2", "zerpm1"}) {
        auto m = load(name);
        ASSERT_TRUE(m);
        NeedleElement* n = needle_of(*m);
        const double last = n->points[n->point_count - 1].value;
        EXPECT_EQ(call_value(n->callback, &n->variable, inf), last) << name;
        EXPECT_EQ(bits(call_value(n->callback, &n->variable, -inf)), bits(0.0)) << name;
        EXPECT_EQ(bits(call_value(n->callback, &n->variable, qnan)), bits(0.0)) << name;
        EXPECT_EQ(bits(call_value(n->callback, &n->variable, -qnan)), bits(0.0)) << name;
    }
}

// Fuel inputs by role, in the order the callback looks them up:
// three side capacities, shared capacity, side quantity, shared quantity.
using FuelInputs = std::array<double, 6>;

struct FuelGauge {
    std::unique_ptr<gb::Module> module;
    NeedleElement* needle;
    std::vector<uint32_t> tokens;  // roles, in look-up order

    explicit FuelGauge(const char* name, RecordingHost& host) : module(load(name)), needle(needle_of(*module)) {
        host.lookups.clear();
        needle->callback(&needle->variable);
        tokens = host.lookups;
    }
    double read(RecordingHost& host, const FuelInputs& in) {
        host.variables.clear();
        for (size_t i = 0; i < in.size() && i < tokens.size(); ++i) host.variables[tokens[i]] = in[i];
        return needle->callback(&needle->variable);
    }
};

TEST(FuelCallback, LooksUpItsSixVariablesOnEveryCall) {
    RecordingHost host;
    FuelGauge left("zelfuel", host), right("zerfuel", host);
    EXPECT_EQ(left.tokens, (std::vector<uint32_t>{292, 294, 296, 290, 304, 305}));
    EXPECT_EQ(right.tokens, (std::vector<uint32_t>{298, 300, 302, 290, 303, 305}));
    host.lookups.clear();
    left.read(host, {50, 20, 0, 60, 35, 30});
    left.read(host, {50, 20, 0, 60, 35, 30});
    EXPECT_EQ(host.lookups.size(), 12u);
    EXPECT_TRUE(host.events.empty());
}

TEST(FuelCallback, Percentages) {
    struct Case {
        FuelInputs in;
        double expected;
        const char* what;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, 0.0, "nothing at all: zero over zero"},
        {{50, 20, 0, 60, 35, 30}, 50.0, "half: (30/2 + 35) / (70 + 60/2)"},
        {{100, 0, 0, 0, 100, 0}, 99.0, "exactly full is limited to 99"},
        {{10, 0, 0, 0, 500, 0}, 99.0, "more fuel than capacity"},
        {{0, 0, 0, 0, 5, 0}, 99.0, "fuel with no capacity"},
        {{0, 0, 0, 0, -5, 0}, 0.0, "negative fuel with no capacity"},
        {{3, 0, 0, 0, 1, 0}, 33.33333333333333, "divided first, then times 100"},
        {{1e16, 1, 1, 0, 5e15, 0}, 50.0, "capacities summed left to right"},
        {{0, 0, 0, 40, 0, 10}, 25.0, "half of each shared value"},
        {{100, 0, 0, 0, -20, 0}, 0.0, "below empty"},
        {{100, qnan, 0, 0, 50, 0}, 0.0, "a NaN input"},
        {{100, 0, 0, 0, inf, 0}, 99.0, "infinite fuel"},
    };
    RecordingHost host;
    for (const char* name : {"zelfuel", "zerfuel"}) {
        FuelGauge g(name, host);
        for (const Case& c : cases) EXPECT_EQ(bits(g.read(host, c.in)), bits(c.expected)) << name << ": " << c.what;
    }
}

TEST(FuelCallback, EachSideReadsOnlyItsOwnInputs) {
    RecordingHost host;
    FuelGauge left("zelfuel", host), right("zerfuel", host);
    // Left side full and right side empty: each gauge sees only its side.
    host.variables = {{292, 100}, {294, 0}, {296, 0}, {304, 100}, {298, 100},
                      {300, 0},   {302, 0}, {303, 0}, {290, 0},   {305, 0}};
    EXPECT_EQ(left.needle->callback(&left.needle->variable), 99.0);
    EXPECT_EQ(right.needle->callback(&right.needle->variable), 0.0);
}

// Under unmasked exceptions, flush-to-zero and rounding toward zero, every
// value callback gives its exact result without trapping and hands back the
// host's floating-point state unchanged.
TEST(FloatingPointState, ValueCallbacksUnderHostileMasks) {
    struct Case {
        const char* module;
        double input;  // the needle's own value, or every looked-up value for the fuel gauges
        double expected;
    };
    const Case cases[] = {
        {"zemap2", 1234.5, 1.1870192307692307},  // inexact, rounded to nearest
        {"zemap2", inf, 40.0},
        {"zemap2", -qnan, 0.0},
        {"zeffl2", 4.9406564584124654e-324, 4.9406564584124654e-324},
        {"zeffl2", 1e308, 200.0},
        {"zerpm1", 4.9406564584124654e-324, 4.9406564584124654e-324},  // denormal result on the x87 stack
        {"zerpm1", qnan, 0.0},
        {"zelfuel", 0.0, 0.0},    // zero over zero
        {"zerfuel", inf, 0.0},    // infinity over infinity
        {"zerfuel", 1e308, 0.0},  // the capacities overflow to infinity: finite over infinite
    };
    RecordingHost host;
    for (const Case& c : cases) {
        auto m = load(c.module);
        ASSERT_TRUE(m);
        NeedleElement* n = needle_of(*m);
        for (uint32_t t : {290u, 292u, 294u, 296u, 298u, 300u, 302u, 303u, 304u, 305u}) host.variables[t] = c.input;
        n->variable.value = c.input;
        FpProbe p{.mxcsr_in = hostile_mxcsr, .cw_in = hostile_x87};
        probe_value(n->callback, &n->variable, &p);
        EXPECT_EQ(bits(p.result), bits(c.expected)) << c.module << " " << c.input;
        EXPECT_EQ(p.mxcsr_out, hostile_mxcsr) << c.module << " " << c.input;
        EXPECT_EQ(p.cw_out, hostile_x87) << c.module << " " << c.input;
        EXPECT_EQ(p.sw_out & 0xFF, 0) << "x87 exception flags raised: " << c.module << " " << c.input;
    }
}

}  // namespace
