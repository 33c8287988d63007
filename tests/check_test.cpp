// The module checks on the real modules and on broken fixture modules built
// from the same framework with one deliberate fault each.
#include <algorithm>
#include <set>
#include <string>

#include <windows.h>

#include "aircraft.h"
#include "contract.h"
#include "harness.h"
#include "text.h"
#include "program.h"
#include "inspect.h"

using namespace test;

namespace {

// One indented line per finding, each ending in a newline, so the result can follow a heading in a
// failure message. An empty list gives a placeholder line instead of an empty string, which shows
// that the check ran and found nothing.
std::string describe(const std::vector<gb::Finding>& findings) {
    std::string s;
    for (const auto& f : findings) s += "  " + f.where + ": " + f.message + "\n";
    return s.empty() ? "  (no findings)\n" : s;
}

// Only composes the path and doesn't look at the disk, so CheckCommand can also use it to name a
// file that does not exist.
std::string fixture_path(const std::string& name) { return std::string(FIXTURES_DIR) + "/" + name + ".gau"; }

std::unique_ptr<gb::Module> load_fixture(const std::string& name) { return test::load_file(fixture_path(name)); }

// The record path must match exactly, while the phrase may stand anywhere in the message. Both
// must hold for the same finding: the right words at another record do not count.
bool has(const std::vector<gb::Finding>& findings, const std::string& where, const std::string& phrase) {
    return std::any_of(findings.begin(), findings.end(), [&](const gb::Finding& f) {
        return f.where == where && f.message.find(phrase) != std::string::npos;
    });
}

class CheckRealModule : public ::testing::TestWithParam<std::string> {};
// The module name doubles as the test's name suffix, so the names must be unique and made of
// characters googletest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Real, CheckRealModule, ::testing::ValuesIn(all_modules),
                         [](const auto& info) { return info.param; });

// One row of the table below, filled by position. The last two fields have defaults, so a plain
// row stops after unsafe; a row that sets convention must also spell out the set before it, as {}
// when no other record is touched.
struct Fault {
    const char* fixture;
    const char* where;             // the finding's record path
    const char* phrase;            // a key phrase of its message
    bool unsafe;                   // check_safety reports it: the host must not install the module
    std::set<std::string> also{};  // other records the one fault shows in
    bool convention = false;       // against this project's conventions only: check --conventions finds it
};

// Each row becomes one test named after its fixture, so a fixture can appear once. The where
// strings are compared whole: for topdown_bitmap the main finding sits at root/needle.resource_id,
// and a second one at the record "bitmap 0x2000" is allowed because the row lists it.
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
    {"anticlockwise",
     "root/needle.points[1]",
     "degrees anticlockwise from the point before it",
     false,
     {"root/needle.points[2]", "root/needle.points[3]", "root/needle.points[4]"}},
    {"wide_step", "root/needle.points[1]", "neighbours must be under 75 apart", false},
    {"clamp_high", "root/needle.callback", "returns 45 for an input of inf, outside the table's 0 to 40", false},
    {"clamp_low", "root/needle.callback", "clamps at 35 at the top, not at the table's last value 40", false},
    {"nan_passes", "root/needle.callback", "returns NaN for an input of nan", false},
    {"wrong_gauge", "root/needle.gauge", "not the module's gauge header", false},
    {"frozen_needle", "root/needle.max_rate", "max_rate 0; a needle turns only at a rate above 0", false},
    {"unknown_image_flag", "root/needle.image_flags", "image flags 15 set bits other than 1, 2 and 4", false},
    {"inert_area", "mouse[1].mouse_flags", "mouse flags 0x0 lack 0x20000000, so the area never acts", false},
    {"image_record_set", "root.image_record", "image record is set before install", false},
    {"overlapping_areas", "mouse[2].box", "overlaps the box of mouse[1]", false},
    {"event_and_handler", "mouse[2]", "both an event and a handler", false},
    {"area_outside", "mouse[2].box", "box 280, 280, 40, 40 does not lie inside the", false},
    {"extra_export", "exports", "module exports Extra, ImportTable, Linkage", false},
    {"misnamed", "header.name", "name \"zemap2\" is not the file's name \"misnamed\"", false, {"version"}},
    // This project's conventions for its seven gauges; a gauge of one's own need not keep them.
    {"no_transparency",
     "root/needle.image_flags",
     "image flags 6, not 7 for a needle (ImageTransparent is not set)",
     false,
     {},
     true},
    {"extra_bitmap", "bitmap 0x3000", "bitmap is not named by any element", false, {}, true},
    {"icon_between", "root/icon[1].state[1]", "state 1 shows bitmap 0x2001, not 0x2003", false, {}, true},
    {"second_needle_bitmap", "root/needle.resource_id", "bitmap 0x2001, not 0x2000 for a needle", false, {}, true},
    {"six_points", "root/needle.point_count", "point_count 6, not 5", false, {}, true},
    {"pointer_cursor", "mouse[1].cursor", "cursor 2, not 5", false, {}, true},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Fault.
// With it, a failing case is printed by its fixture's name and not as the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.fixture; }

class CheckFixture : public ::testing::TestWithParam<Fault> {};
// fixture is a const char*, and the name generator has to return a std::string, hence the explicit
// conversion.
INSTANTIATE_TEST_SUITE_P(Broken, CheckFixture, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace

TEST_P(CheckRealModule, IsSafeAndKeepsTheContractAndTheConventions) {
    auto m = load(GetParam());
    // Stops here if the load failed, since the checks below dereference the pointer.
    ASSERT_TRUE(m);
    const auto safety = gb::check_safety(*m);
    EXPECT_TRUE(safety.empty()) << describe(safety);
    const auto contract = gb::check_contract(*m, gb::Rules::WithConventions);
    EXPECT_TRUE(contract.empty()) << describe(contract);
}

// The fixtures' common dial keeps every rule, so each fixture's findings come from its one fault.
TEST(CheckFixtureControl, SoundDialPasses) {
    auto m = load_fixture("sound");
    ASSERT_TRUE(m);
    const auto findings = gb::check_contract(*m, gb::Rules::WithConventions);
    EXPECT_TRUE(findings.empty()) << describe(findings);
}

// Runs both checks on one broken module. For falling_table, check_safety must find nothing and
// check_contract must report root/needle.points[2]; for wild_child both must report
// root.children[1].
TEST_P(CheckFixture, ReportsItsFaultAndNothingElse) {
    const Fault& f = GetParam();
    auto m = load_fixture(f.fixture);
    ASSERT_TRUE(m);

    const auto safety = gb::check_safety(*m);
    // An unsafe row only has to show its fault here; that nothing unrelated is reported is tested
    // on the contract findings below. A row that is not unsafe must leave this list empty, or the
    // host would turn away a module it can run.
    if (f.unsafe)
        EXPECT_TRUE(has(safety, f.where, f.phrase)) << "check_safety found:\n" << describe(safety);
    else
        EXPECT_TRUE(safety.empty()) << "the host can run this module safely, yet check_safety found:\n"
                                    << describe(safety);

    // Expected to hold the fault for every row, unsafe ones included, so check_contract has to
    // report the safety faults as well as its own.
    const auto contract = gb::check_contract(*m, gb::Rules::WithConventions);
    EXPECT_TRUE(has(contract, f.where, f.phrase)) << "check_contract found:\n" << describe(contract);
    // Compares record paths and not messages, so several findings on the faulty record itself are
    // accepted. A finding on a record that is neither where nor in also fails the test.
    for (const auto& finding : contract)
        EXPECT_TRUE(finding.where == f.where || f.also.count(finding.where))
            << "unrelated finding " << finding.where << ": " << finding.message;
    // The call without a second argument leaves the conventions out. A fault that breaks only a
    // convention must then vanish entirely, which shows that the rule sits in the optional part.
    if (f.convention) {
        const auto plain = gb::check_contract(*m);
        EXPECT_TRUE(plain.empty()) << "the contract alone found:\n" << describe(plain);
    }
}

// check_contract probes with a host of its own, then leaves the module and the
// service handler as it found them, ready for the real host to install.
TEST(CheckContract, LeavesModuleAndHandlerAsFound) {
    // The two exercise different module code: zerfuel has a needle callback that looks variables
    // up through the host, and ovtrim has mouse areas with handlers.
    for (const char* name : {"zerfuel", "ovtrim"}) {
        auto m = load(name);
        ASSERT_TRUE(m);
        // Has to exist before check_contract runs: it is the handler in place beforehand, which
        // the probe must put back and must not call.
        RecordingHost host;
        EXPECT_TRUE(gb::check_contract(*m).empty());
        EXPECT_EQ(gb::service_handler(), &host) << name;
        EXPECT_TRUE(host.calls.empty()) << name << ": the probe's calls reached the previous handler";
        for (ElementHeader* e : tree_of(*m)) {
            if (e->kind == ElementKind::StaticImage) {
                // A record left set would itself be a finding at the next check, as the
                // image_record_set fixture shows.
                EXPECT_EQ(reinterpret_cast<StaticImageElement*>(e)->image_record, nullptr) << name;
            }
            if (e->kind == ElementKind::Needle) {
                // Compares the bit pattern, so only +0.0 passes. A leftover -0.0 equals 0.0 as a
                // number but has its sign bit set and would fail here.
                EXPECT_EQ(bits(reinterpret_cast<NeedleElement*>(e)->variable.value), 0u) << name;
            }
        }
        // A second look sees the module as the first did.
        EXPECT_TRUE(gb::check_contract(*m).empty()) << name;
    }
}

TEST(CheckMouseList, ListOutsideTheModuleIsReported) {
    auto m = load("zemags");
    ASSERT_TRUE(m);
    // Windows maps nothing at so low an address, so reading a record there would fault. The check
    // has to reject the pointer by its range before it touches the first record.
    const auto outside = gb::check_mouse_list(*m, reinterpret_cast<const MouseRect*>(uintptr_t(0x10)));
    EXPECT_TRUE(has(outside, "mouse[0]", "lies outside the module")) << describe(outside);
}

// inspect shows the module's own records: the tree in drawing order, each
// needle point's direction from the pivot, the mouse list that install hands over.
TEST(Inspect, DocumentShowsTheModulesRecords) {
    for (const std::string& name : all_modules) {
        auto m = load(name);
        ASSERT_TRUE(m);
        const auto doc = gb::inspect_module(*m);
        // The document is const, and nlohmann's const operator[] must not be given a missing key.
        // A document with findings carries no elements or mouse, so this has to stop the test
        // before they are indexed.
        ASSERT_FALSE(doc.contains("findings")) << name;
        EXPECT_EQ(doc["header"]["name"], name);

        const auto tree = tree_of(*m);
        // Equal sizes let one index walk both lists, and comparing them pairwise also tests the
        // order.
        ASSERT_EQ(doc["elements"].size(), tree.size()) << name;
        for (size_t i = 0; i < tree.size(); ++i) {
            const auto& e = doc["elements"][i];
            EXPECT_EQ(e["bitmap"], gb::hex(tree[i]->resource_id)) << name << " element " << i;
            EXPECT_EQ(e["position"], (std::vector<int>{tree[i]->position.x, tree[i]->position.y}))
                << name << " element " << i;
            // The cast below is valid only for a needle, whose record begins with the common
            // header; other kinds have no table or callback to compare.
            if (tree[i]->kind != ElementKind::Needle) continue;
            const auto* n = reinterpret_cast<const NeedleElement*>(tree[i]);
            ASSERT_EQ(e["table"].size(), size_t(n->point_count));
            for (int p = 0; p < n->point_count; ++p) {
                // The direction is a computed angle and gets a small tolerance. The value is
                // copied as a double, with no text in between, and must match exactly.
                EXPECT_NEAR(e["table"][p]["direction"].get<double>(),
                            gb::direction_to(n->header.position, n->points[p].point), 1e-9);
                EXPECT_EQ(e["table"][p]["value"].get<double>(), n->points[p].value);
            }
            // Room for "+0x", at most eight hex digits of a 32-bit offset and the terminator, 12
            // characters in all. Taking the offset from the module's base makes the text
            // independent of where the module was loaded.
            char callback[16];
            std::snprintf(callback, sizeof callback, "+0x%X", unsigned(uintptr_t(n->callback) - m->base()));
            EXPECT_EQ(e["callback"], callback) << name;
        }

        RecordingHost host;
        // The document was made before this install, so its mouse records are compared with the
        // list the gauge really hands over.
        const MouseRect* list = host.install(m->gauge(), m->handle());
        m->gauge()->kill();
        // Returns the root's record to null, the state the checks expect before an install. This
        // and kill come before the assertion on the list, so they also run when install returned
        // null.
        reinterpret_cast<StaticImageElement*>(root_of(*m))->image_record = nullptr;
        ASSERT_TRUE(list);
        const auto& records = doc["mouse"]["records"];
        // The raw list has no length of its own, so the document's record count, end mark
        // included, bounds the reads.
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["help_id"], gb::hex(list[i].help_id)) << name << " mouse " << i;
            EXPECT_EQ(records[i]["event_id"], gb::hex(list[i].event_id)) << name << " mouse " << i;
            EXPECT_EQ(records[i]["box"],
                      (std::vector<int>{list[i].box.x, list[i].box.y, list[i].box.width, list[i].box.height}));
        }
        EXPECT_EQ(records.back()["kind"], "EndOfList") << name;
        // Catches a document that stops early. With three records, list[2] must be the end mark;
        // if the real list went on, another kind would stand there.
        EXPECT_EQ(list[records.size() - 1].kind, MouseRectKind::EndOfList) << name;
    }
}

TEST(Inspect, UnsafeModuleShowsFindingsAndNoRecords) {
    auto m = load_fixture("wild_child");
    ASSERT_TRUE(m);
    const auto doc = gb::inspect_module(*m);
    ASSERT_TRUE(doc.contains("findings"));
    EXPECT_EQ(doc["findings"][0]["where"], "root.children[1]");
    EXPECT_FALSE(doc.contains("elements"));
    EXPECT_FALSE(doc.contains("mouse"));
    EXPECT_EQ(doc["resources"].size(), 3u);  // two bitmaps and the version, which the loader vouches for
    // The text form joins the record path and the message with a colon, the same shape that the
    // check command prints after the file name.
    EXPECT_NE(gb::inspect_text(doc).find("root.children[1]: element 0xDEADBEEF lies outside the module"),
              std::string::npos);
}

#ifdef GAUGEBENCH_EXE
namespace {}  // namespace

TEST(CheckCommand, ExitStatusAndOneLinePerFinding) {
    std::string all;
    // Each path is quoted, so a folder with spaces stays one argument, and the leading space parts
    // it from the one before.
    for (const auto& name : all_modules) all += " \"" + gau_path(name) + "\"";
    const Ran ok = run_gaugebench("check" + all);
    EXPECT_EQ(ok.status, 0u) << ok.output();
    for (const auto& name : all_modules)
        EXPECT_NE(ok.output().find("OK  " + gau_path(name) + "\n"), std::string::npos) << ok.output();

    const std::string sound = fixture_path("sound"), falling = fixture_path("falling_table"),
                      missing = fixture_path("no_such_module");
    // A sound, a faulty and a missing module in one call: each must get its own line, so neither
    // failure may end the run early, and the status is 1 for the whole.
    const Ran bad = run_gaugebench("check \"" + sound + "\" \"" + falling + "\" \"" + missing + "\"");
    EXPECT_EQ(bad.status, 1u) << bad.output();
    EXPECT_NE(bad.output().find("OK  " + sound + "\n"), std::string::npos) << bad.output();
    EXPECT_NE(bad.output().find(falling + ": root/needle.points[2]: value 5 does not rise"), std::string::npos)
        << bad.output();
    EXPECT_NE(bad.output().find(missing + ": file: cannot be loaded: no such file\n"), std::string::npos)
        << bad.output();

    const Ran usage = run_gaugebench("check");
    // Status 2 tells a wrong command line from status 1, a module that failed.
    EXPECT_EQ(usage.status, 2u) << usage.output();
    EXPECT_NE(usage.output().find("no module or panel file given"), std::string::npos) << usage.output();
}

// A gauge built with the C runtime keeps the contract; it imports, which
// only this project's conventions forbid.
TEST(CheckCommand, ConventionsAreAskedFor) {
    // An example module from the build folder, which has to be built before this test runs.
    const std::string tacho = std::string(SOURCE_DIR) + "/build/examples/tacho.gau";
    const Ran contract = run_gaugebench("check \"" + tacho + "\"");
    EXPECT_EQ(contract.status, 0u) << contract.output();
    // Compares the whole of standard output, so a single extra line would fail.
    EXPECT_EQ(contract.out, "OK  " + tacho + "\n");
    const Ran conventions = run_gaugebench("check --conventions \"" + tacho + "\"");
    EXPECT_EQ(conventions.status, 1u) << conventions.output();
    // Both imports are reported, one line each, and the comparison also fixes their order.
    EXPECT_EQ(conventions.out, tacho + ": imports: module imports KERNEL32.dll; it must import nothing\n" + tacho +
                                   ": imports: module imports msvcrt.dll; it must import nothing\n");
}

TEST(InspectCommand, PrintsTextOrJson) {
    const Ran text = run_gaugebench("inspect \"" + gau_path("zemags") + "\"");
    EXPECT_EQ(text.status, 0u) << text.output();
    // The expected name is taken from the aircraft's own table, so renaming the variable there
    // does not break this test.
    EXPECT_NE(text.output().find("variable token 133 (" + gb::Aircraft::name_of(133) + ")"), std::string::npos)
        << text.output();
    EXPECT_NE(text.output().find("event_id 0x10189"), std::string::npos) << text.output();

    const Ran json = run_gaugebench("inspect --json \"" + gau_path("zemags") + "\"");
    EXPECT_EQ(json.status, 0u) << json.output();
    // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
    // line reports together with the output. Only standard output is parsed, so messages on
    // standard error cannot spoil it.
    const auto doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.output();
    // Even a single module comes as an array of one document.
    EXPECT_EQ(doc[0]["header"]["name"], "zemags");

    const Ran unsafe = run_gaugebench("inspect \"" + fixture_path("unknown_kind") + "\"");
    EXPECT_EQ(unsafe.status, 1u) << unsafe.output();
    EXPECT_NE(unsafe.output().find("root/element: unknown element kind 2"), std::string::npos) << unsafe.output();
}
#endif
