// gaugebench vars: the aircraft's variables as --set, scenarios and reports
// name them, with token, unit, default, the range the aircraft holds each
// to, the gauges that read each and what they make of it; --json for the
// same as one document.
#include <cstdio>
#include <memory>
#include <string>

#include "aircraft.h"
#include "command.h"
#include "report.h"
#include "text.h"

namespace gb {
namespace {

// One string without line breaks; wrap decides where the lines end.
const char* const vars_intro =
    "A plain name takes host units, the unit the gauge module is handed; a name ending in a unit "
    "(_inhg, _pct) takes the unit the dial shows and is converted when it is set (a percentage of "
    "the tanks' capacities as they are then). A token number sets that token in host units. The "
    "aircraft holds each variable to its range, a fuel quantity to its tanks' capacities as they are.";

// %g keeps six significant digits and drops trailing zeros: 29.920 prints as 29.92, and 1234567 as
// 1.23457e+06. The JSON document takes the doubles themselves instead.
std::string number(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

// A variable with two names has a row for each, and the line about its gauges goes under the one
// with dial_unit set. This relies on variables() listing that name second. A variable with one
// name has an empty other and gets the line at once.
void print_text() {
    std::printf("%s\n\n", wrap(vars_intro).c_str());
    // The widths match those of the rows below and must change with them. A longer text is not cut
    // but pushes the rest of its row to the right.
    std::printf("%-24s %5s  %-19s  %7s  %s\n", "NAME", "TOKEN", "UNIT", "DEFAULT", "RANGE");
    for (const VariableName& v : variables()) {
        std::printf("%-24s %5u  %-19s  %7s  %s to %s\n", v.name.c_str(), v.token, v.unit.c_str(),
                    number(v.start).c_str(), number(v.low).c_str(), number(v.high).c_str());
        // What the gauges make of it, once per variable, after its last name.
        if (v.dial_unit || v.other.empty())
            std::printf("%s\n", wrap("    " + join(v.gauges) + ": " + v.reads, 80, 4).c_str());
    }
}

nlohmann::ordered_json vars_json() {
    // ordered_json keeps keys in the order they are added. The list starts as an array so that it
    // would print as [] rather than null if it stayed empty.
    nlohmann::ordered_json doc = json_document(), list = nlohmann::ordered_json::array();
    // The library turns a braced list of name and value pairs into an object, while the two
    // numbers of range become an array, such as [0,100]. A variable without a second name gets
    // null for other_name.
    for (const VariableName& v : variables())
        list.push_back({{"name", v.name},
                        {"token", v.token},
                        {"unit", v.unit},
                        {"dial_unit", v.dial_unit},
                        {"other_name", v.other.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(v.other)},
                        {"default", v.start},
                        {"range", {v.low, v.high}},
                        {"gauges", v.gauges},
                        {"reads", v.reads}});
    doc["variables"] = list;
    return doc;
}

}  // namespace

void add_vars_command(CLI::App& app) {
    auto as_json = std::make_shared<bool>(false);
    CLI::App* c = app.add_subcommand("vars",
                                     "List the aircraft's variables: name, token, unit, default, range and the "
                                     "gauges that read each");
    c->add_flag("--json", *as_json, "One JSON document instead of the table");
    set_help_footer(
        c,
        "The JSON document has \"format\", \"version\" and \"variables\": one entry per name with "
        "name, token, unit, dial_unit, other_name, default, range [low, high], gauges and reads.",
        {"gaugebench vars", "gaugebench vars --json", "gaugebench render zemap2 --set manifold_inhg=24 -o map.png"});
    // The flag is read when the callback runs, since at registration nothing has been parsed; the
    // captured pointer also keeps it alive until then.
    c->callback([as_json] {
        if (*as_json)
            std::printf("%s\n", vars_json().dump(2).c_str());
        else
            print_text();
        std::fflush(stdout);
    });
}

}  // namespace gb
