// The module checks on the real modules and on broken fixture modules built
// from the same framework with one deliberate fault each.
#include <algorithm>
#include <set>
#include <string>

#include "check.h"
#include "harness.h"

using namespace test;

namespace {

std::string describe(const std::vector<gb::Finding>& findings) {
    std::string s;
    for (const auto& f : findings) s += "  " + f.where + ": " + f.message + "\n";
    return s.empty() ? "  (no findings)\n" : s;
}

std::string fixture_path(const std::string& name) { return std::string(FIXTURES_DIR) + "/" + name + ".gau"; }

std::unique_ptr<gb::Module> load_fixture(const std::string& name) {
    std::string error;
    auto m = gb::Module::load(fixture_path(name), &error);
    EXPECT_TRUE(m) << error;
    return m;
}

bool has(const std::vector<gb::Finding>& findings, const std::string& where, const std::string& phrase) {
    return std::any_of(findings.begin(), findings.end(),
                       [&](const gb::Finding& f) { return f.where == where && f.message.find(phrase) != std::string::npos; });
}

class CheckRealModule : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Real, CheckRealModule, ::testing::ValuesIn(all_modules), [](const auto& info) { return info.param; });

struct Fault {
    const char* fixture;
    const char* where;              // the finding's record path
    const char* phrase;             // a key phrase of its message
    bool unsafe;                    // check_safety reports it: the host must not install the module
    std::set<std::string> also{};   // other records the one fault shows in
};

const Fault faults[] = {
    // The host would read or call outside what the module proves.
    {"wild_child", "root.children[1]", "0xDEADBEEF lies outside the module", true},
    {"endless_children", "root.children", "no null end within 16 entries", true},
    {"unknown_kind", "root/element", "unknown element kind 2", true},
    {"cycle", "root/needle/needle", "reached twice", true},
    {"point_count", "root/needle.point_count", "point_count 200 is outside 2 to 64", true},
    {"data_callback", "root/needle.callback", "is not in a code section", true},
    {"missing_bitmap", "root/needle.resource_id", "bitmap 0x2000 is not in the module's resources", true},
    {"topdown_bitmap", "root/needle.resource_id", "bottom-up", true, {"bitmap 0x2000"}},
    {"icon_without_state", "root/icon[1].state[1]", "no bitmap above 0x2000 for state 1", true},
    // Seen only once install has handed over the mouse list.
    {"unknown_mouse_kind", "mouse[1].kind", "unknown mouse record kind 7", false},
    // Against the contract; the host survives them.
    {"falling_table", "root/needle.points[2]", "value 5 does not rise above the value 10", false},
    {"anticlockwise", "root/needle.points[1]", "turns anticlockwise", false,
     {"root/needle.points[2]", "root/needle.points[3]", "root/needle.points[4]"}},
    {"wide_step", "root/needle.points[1]", "neighbours must be under 75 apart", false},
    {"clamp_high", "root/needle.callback", "returns 45 for an input of inf, outside the table's 0 to 40", false},
    {"clamp_low", "root/needle.callback", "clamps at 35 at the top, not at the table's last value 40", false},
    {"nan_passes", "root/needle.callback", "returns NaN for an input of nan", false},
    {"wrong_gauge", "root/needle.gauge", "not the module's gauge header", false},
    {"no_transparency", "root/needle.image_flags", "image flags 6, not 7 for a needle (ImageTransparent is not set)", false},
    {"image_record_set", "root.image_record", "image record is set before install", false},
    {"overlapping_areas", "mouse[2].box", "overlaps the box of mouse[1]", false},
    {"event_and_handler", "mouse[2]", "both an event and a handler", false},
    {"area_outside", "mouse[2].box", "box 280, 280, 40, 40 does not lie inside the", false},
    {"extra_export", "exports", "module exports Extra, ImportTable, Linkage", false},
    {"extra_bitmap", "bitmap 0x3000", "bitmap is not named by any element", false},
    {"misnamed", "header.name", "name \"zemap2\" is not the file's name \"misnamed\"", false, {"version"}},
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.fixture; }

class CheckFixture : public ::testing::TestWithParam<Fault> {};
INSTANTIATE_TEST_SUITE_P(Broken, CheckFixture, ::testing::ValuesIn(faults), [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace

TEST_P(CheckRealModule, IsSafeAndKeepsTheContract) {
    auto m = load(GetParam());
    ASSERT_TRUE(m);
    const auto safety = gb::check_safety(*m);
    EXPECT_TRUE(safety.empty()) << describe(safety);
    const auto contract = gb::check_contract(*m);
    EXPECT_TRUE(contract.empty()) << describe(contract);
}

// The fixtures' common dial keeps every rule, so each fixture's findings come from its one fault.
TEST(CheckFixtureControl, SoundDialPasses) {
    auto m = load_fixture("sound");
    ASSERT_TRUE(m);
    EXPECT_TRUE(gb::check_contract(*m).empty()) << describe(gb::check_contract(*m));
}

TEST_P(CheckFixture, ReportsItsFaultAndNothingElse) {
    const Fault& f = GetParam();
    auto m = load_fixture(f.fixture);
    ASSERT_TRUE(m);

    const auto safety = gb::check_safety(*m);
    if (f.unsafe) EXPECT_TRUE(has(safety, f.where, f.phrase)) << "check_safety found:\n" << describe(safety);
    else EXPECT_TRUE(safety.empty()) << "the host can run this module safely, yet check_safety found:\n" << describe(safety);

    const auto contract = gb::check_contract(*m);
    EXPECT_TRUE(has(contract, f.where, f.phrase)) << "check_contract found:\n" << describe(contract);
    for (const auto& finding : contract)
        EXPECT_TRUE(finding.where == f.where || f.also.count(finding.where)) << "unrelated finding " << finding.where << ": " << finding.message;
}

// check_contract probes with a host of its own, then leaves the module and the
// service handler as it found them, ready for the real host to install.
TEST(CheckContract, LeavesModuleAndHandlerAsFound) {
    for (const char* name : {"zerfuel", "ovtrim"}) {
        auto m = load(name);
        ASSERT_TRUE(m);
        RecordingHost host;
        EXPECT_TRUE(gb::check_contract(*m).empty());
        EXPECT_EQ(gb::service_handler(), &host) << name;
        EXPECT_TRUE(host.calls.empty()) << name << ": the probe's calls reached the previous handler";
        for (ElementHeader* e : tree_of(*m)) {
            if (e->kind == ElementKind::StaticImage) EXPECT_EQ(reinterpret_cast<StaticImageElement*>(e)->image_record, nullptr) << name;
            if (e->kind == ElementKind::Needle) EXPECT_EQ(bits(reinterpret_cast<NeedleElement*>(e)->variable.value), 0u) << name;
        }
        // A second look sees the module as the first did.
        EXPECT_TRUE(gb::check_contract(*m).empty()) << name;
    }
}

TEST(CheckMouseList, ListOutsideTheModuleIsReported) {
    auto m = load("zemags");
    ASSERT_TRUE(m);
    const auto outside = gb::check_mouse_list(*m, reinterpret_cast<const MouseRect*>(uintptr_t(0x10)));
    EXPECT_TRUE(has(outside, "mouse[0]", "lies outside the module")) << describe(outside);
}
