// The results of `gaugebench test` as other programs and people read them:
// JUnit XML for a CI system, TAP, a JSON document, and an HTML page that
// shows each failed picture's golden, actual and diff side by side.
#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tester.h"

namespace gb {

// One <testsuites> of one <testsuite> with a <testcase> for each scenario
// (classname its folder, name its file name), a failing one holding one
// <failure> whose message is its first failure line and whose text is every
// line; `seconds` the whole run's wall time.
std::string junit_xml(const std::vector<TestResult>& results, double seconds);

// "ok 3 - tests/rpm.test.json" or "not ok 3 - ..." followed by its failure
// lines as a YAML block, for TAP version 13 (the caller prints the version
// line and the plan, "1..N").
std::string tap_lines(const TestResult& result, size_t number);

// {"format", "version", "tests", "passed", "failed", "seconds", "results": [TestResult::to_json, ...]}
nlohmann::ordered_json results_json(const std::vector<TestResult>& results, double seconds);

// index.html: every test with its outcome, each failure's lines, and each
// picture that failed as its golden, actual and diff side by side, the
// pictures held in the page itself.
std::string html_report(const std::vector<TestResult>& results, double seconds);

}  // namespace gb
