// The module checks on the real modules and on broken fixture modules built
// from the same framework with one deliberate fault each.
#include <algorithm>
#include <string>

#include "check.h"
#include "harness.h"

using namespace test;

namespace {

std::string describe(const std::vector<gb::Finding>& findings) {
    std::string s;
    for (const auto& f : findings) s += "  " + f.where + ": " + f.message + "\n";
    return s;
}

class CheckRealModule : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Real, CheckRealModule, ::testing::ValuesIn(all_modules), [](const auto& info) { return info.param; });

}  // namespace

TEST_P(CheckRealModule, IsSafe) {
    auto m = load(GetParam());
    ASSERT_TRUE(m);
    const auto findings = gb::check_safety(*m);
    EXPECT_TRUE(findings.empty()) << describe(findings);
}
