// A scenario played as a test: each step's expectations (expectation.h)
// checked once its updates have run, and what a failure leaves behind for a
// person to look at.
//
// For a picture that differs from its golden, the actual picture and a diff
// picture are written beside the golden as NAME.actual.png and NAME.diff.png
// (NAME the golden's name without ".png"), or into the `out` folder as
// SCENARIO.NAME.actual.png and SCENARIO.NAME.diff.png (SCENARIO the
// scenario's name without ".test.json" or ".json"); a golden that is
// missing leaves the actual picture. With `update`, a missing golden is
// written and one that differs is replaced instead, and the test passes.
// Once a picture matches its golden (or replaces it), the NAME.actual.png
// and NAME.diff.png an earlier failure left beside the golden are removed.
//
// A gauge that faults, or any problem of the host's (Host::problems) that no
// step expected ("faults"), fails the test at the step where it showed, and
// the test writes SCENARIO.fault.json beside the scenario (or into `out`):
// the scenario's steps up to the update where the problem first showed (the
// step it showed in cut there, with its ramps where they stood, or after its
// click), without their expectations, which `gaugebench run` or `serve`
// replays to the fault.
//
// No output may be one of the files the test reads (the scenario, its panel
// file, background and modules, another golden) (file_roles.h).
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace gb {

struct TestOptions {
    std::vector<std::string> gauge_folders = {"build/Gauges"};  // after the panel's folder, in order
    bool update = false;
    std::string out;  // empty: beside the goldens and the scenario
};

struct TestPicture {
    std::string step;    // "steps[2]"
    std::string golden;  // as the scenario's folder resolves it
    std::string actual, diff;
    std::string outcome;  // "same", "differs", "missing", "written", "replaced"
    std::string detail;   // what differed, or why the golden was not read
};

struct TestResult {
    std::string scenario;
    bool passed = false;
    std::vector<std::string> failures;  // one line each, from the step on
    std::vector<std::string> updates;   // one line for each golden written
    std::vector<TestPicture> pictures;  // every picture compared
    std::string replay;                 // the scenario that replays a fault, when one was written
    int expectations = 0;               // steps with "expect"
    double seconds = 0;                 // wall time

    nlohmann::json to_json() const;
    static std::optional<TestResult> from_json(const nlohmann::json& j);
};

// Runs the test of one scenario file. A scenario that cannot be read or
// whose panel does not load fails with that one line.
TestResult run_test(const std::string& scenario, const TestOptions& options);

// The scenario's own name, as outputs take it: "rpm" for "a/rpm.test.json".
std::string scenario_stem(const std::string& path);

// How a test run in a process of its own went, as it said in `result`
// (--one-result); when it said nothing that reads, a failure with its exit
// status and the last line it wrote to `said`.
TestResult child_result(const std::string& scenario, const std::string& result, const std::string& said,
                        uint32_t status);

// The scenarios a folder holds: its *.test.json files and those of the
// folders in it, in name order, never through a link; appended to `out`.
void tests_in(const std::string& folder, std::vector<std::string>& out);

}  // namespace gb
