// The simulated aircraft: its variables by token, the names they are set by,
// their units, starting values and ranges, which gauges read them, and the
// key events it carries out.
//
// At the start the engines are stopped, so the manifold reads the ambient
// pressure, the magnetos are off and every tank is full: the centre tank
// too, and each fuel gauge counts half of it, so emptying one side's tanks
// alone leaves its gauge reading 13 (10 of 75 gallons).
#include "aircraft.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "text.h"

namespace gb {
namespace {

// The dial-unit name of a variable: the host name followed by `suffix`.
// host value = dial value × factor × (sum of the `of` variables, or 1).
struct DialUnit {
    const char* suffix = nullptr;
    const char* unit = nullptr;
    double factor = 1;
    uint32_t of[3] = {};  // 0: unused
    double low = 0, high = 0;
    const char* symbol = nullptr;  // the unit as a reading gives it, when shorter than `unit`
    int decimals = 0;              // a reading's, in this unit
};

struct Variable {
    const char* name;
    uint32_t token;
    const char* unit;
    double start;
    double low, high;    // the range it is held to, host units (a share of others: the dial's)
    const char* gauges;  // space-separated module names
    const char* reads;
    DialUnit dial = {};
    const char* label = nullptr;  // the pilot's words for what a dial shows of it; none for what no dial shows
    int decimals = 0;             // a reading's, in host units
};

constexpr double inhg = 1040.0;  // host manifold units per inch of mercury
constexpr double ambient_manifold = 29.92 * inhg;
constexpr double trim_stop = 16383;  // trim units at either stop

// Capacities by tank; each side's quantity starts at its tanks' total and the
// centre tank's at its capacity, so both gauges read full.
constexpr double center_capacity = 20, main_capacity = 40, aux_capacity = 15, tip_capacity = 10;
constexpr double side_full = main_capacity + aux_capacity + tip_capacity;

const char* const left_fuel_reads =
    "shows (this + half the centre quantity) / (the three left capacities + half the centre capacity) "
    "in percent, 0..99";
const char* const right_fuel_reads =
    "shows (this + half the centre quantity) / (the three right capacities + half the centre capacity) "
    "in percent, 0..99";
const char* const on_off = "0 off, 1 on";  // the unit of a switch
const char* const magneto_reads = "shows its switch on at 1; a click on the switch toggles it";

const Variable table[] = {
    {"manifold",
     187,
     "inHg/1040",
     ambient_manifold,
     0,
     40 * inhg,
     "zemap2",
     "divides it by 1040 (inches of mercury) and shows 0..40",
     {"_inhg", "inHg", inhg, {}, 0, 40, nullptr, 1},
     "manifold pressure"},
    {"fuel_flow", 460, "PPH", 0, 0, 200, "zeffl2", "shows it in pounds per hour, 0..200", {}, "fuel flow", 1},
    {"rpm", 390, "RPM", 0, 0, 3500, "zerpm1", "shows it 0..3500 (the numerals in hundreds)", {}, "engine speed"},
    {"fuel_center_capacity", 290, "US gal", center_capacity, 0, 100, "zelfuel zerfuel",
     "count half of it toward each side's capacity"},
    {"fuel_left_main_capacity", 292, "US gal", main_capacity, 0, 100, "zelfuel", "one of the three left capacities"},
    {"fuel_left_aux_capacity", 294, "US gal", aux_capacity, 0, 100, "zelfuel", "one of the three left capacities"},
    {"fuel_left_tip_capacity", 296, "US gal", tip_capacity, 0, 100, "zelfuel", "one of the three left capacities"},
    {"fuel_right_main_capacity", 298, "US gal", main_capacity, 0, 100, "zerfuel", "one of the three right capacities"},
    {"fuel_right_aux_capacity", 300, "US gal", aux_capacity, 0, 100, "zerfuel", "one of the three right capacities"},
    {"fuel_right_tip_capacity", 302, "US gal", tip_capacity, 0, 100, "zerfuel", "one of the three right capacities"},
    {"fuel_right_quantity",
     303,
     "US gal",
     side_full,
     0,
     side_full,
     "zerfuel",
     right_fuel_reads,
     {"_pct", "% of capacity", 0.01, {298, 300, 302}, 0, 100, "%"},
     "right fuel quantity"},
    {"fuel_left_quantity",
     304,
     "US gal",
     side_full,
     0,
     side_full,
     "zelfuel",
     left_fuel_reads,
     {"_pct", "% of capacity", 0.01, {292, 294, 296}, 0, 100, "%"},
     "left fuel quantity"},
    {"fuel_center_quantity",
     305,
     "US gal",
     center_capacity,
     0,
     center_capacity,
     "zelfuel zerfuel",
     "count half of it toward each side's quantity",
     {"_pct", "% of capacity", 0.01, {290}, 0, 100, "%"}},
    {"mag_left_engine_l", 133, on_off, 0, 0, 1, "zemags", magneto_reads, {}, "left engine L"},
    {"mag_left_engine_r", 134, on_off, 0, 0, 1, "zemags", magneto_reads, {}, "left engine R"},
    {"mag_right_engine_l", 168, on_off, 0, 0, 1, "zemags", magneto_reads, {}, "right engine L"},
    {"mag_right_engine_r", 169, on_off, 0, 0, 1, "zemags", magneto_reads, {}, "right engine R"},
    {"autotrim_input",
     309,
     "trim/100 per update",
     0,
     -100 * trim_stop / 10,
     100 * trim_stop / 10,
     "ovtrim",
     "while engaged, adds a hundredth of it to the commanded trim on every update, in whole units: "
     "from neutral, less than 100 moves nothing",
     {"_pct", "% of travel/update", trim_stop, {}, -10, 10}},
    {"trim",
     318,
     "trim units",
     0,
     -trim_stop,
     trim_stop,
     "ovtrim",
     "moves its marker 51 pixels per 16384 units, up for positive; +-16383 at the stops",
     {"_pct", "% of travel", trim_stop / 100, {}, -100, 100, "%"},
     "trim"},
};

// Each magneto switch's event toggles its magneto.
struct Toggle {
    uint32_t event, token;
};
constexpr Toggle magneto_toggles[] = {{0x10189, 133}, {0x10188, 134}, {0x1018F, 168}, {0x1018E, 169}};
constexpr uint32_t trim_set_event = 0x100AA;
constexpr uint32_t trim_token = 318;

double start_of(uint32_t token) {
    for (const Variable& v : table)
        if (v.token == token) return v.start;
    return 0;
}

std::vector<VariableName> build_names() {
    std::vector<VariableName> out;
    for (const Variable& v : table) {
        std::vector<std::string> gauges;
        for (std::string_view rest = v.gauges; !rest.empty();) {
            const size_t space = rest.find(' ');
            gauges.emplace_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
        }
        VariableName host{v.name, v.token, v.unit, false, "", v.start, v.low, v.high, gauges, v.reads};
        host.label = v.label ? v.label : "";
        host.symbol = v.unit;
        host.decimals = v.decimals;
        if (v.dial.suffix) host.other = std::string(v.name) + v.dial.suffix;
        out.push_back(host);
        if (!v.dial.suffix) continue;
        VariableName dial = host;
        dial.name = host.other;
        dial.other = v.name;
        dial.unit = v.dial.unit;
        dial.symbol = v.dial.symbol ? v.dial.symbol : v.dial.unit;
        dial.decimals = v.dial.decimals;
        dial.dial_unit = true;
        dial.factor = v.dial.factor;
        for (uint32_t t : v.dial.of)
            if (t) dial.of.push_back(t);
        double per = dial.of.empty() ? 1.0 : 0.0;
        for (uint32_t t : dial.of) per += start_of(t);
        dial.start = v.start / (dial.factor * per);
        dial.low = v.dial.low;
        dial.high = v.dial.high;
        out.push_back(dial);
    }
    return out;
}

std::optional<uint32_t> parse_token(std::string_view text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(n);
}

}  // namespace

const std::vector<VariableName>& variables() {
    static const std::vector<VariableName> names = build_names();
    return names;
}

const VariableName* find_variable(std::string_view name) {
    for (const VariableName& v : variables())
        if (same_name(name, v.name)) return &v;
    return nullptr;
}

std::vector<std::string> nearest_variable_names(std::string_view text, size_t count) {
    if (const auto token = parse_token(text)) {
        std::vector<std::pair<double, std::string>> ranked;
        for (const VariableName& v : variables())
            if (!v.dial_unit)
                ranked.emplace_back(std::fabs(double(v.token) - double(*token)),
                                    v.name + " (" + std::to_string(v.token) + ")");
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> out;
        for (const auto& r : ranked)
            if (out.size() < count) out.push_back(r.second);
        return out;
    }
    std::vector<std::string> names;
    for (const VariableName& v : variables()) names.push_back(v.name);
    return nearest(text, names, count);
}

Aircraft::Aircraft() {
    for (const Variable& v : table) value_of(v.token) = v.start;
}

std::optional<Setting> Aircraft::parse_setting(const std::string& text, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected NAME=VALUE");
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    Setting s;
    s.text = text;
    s.name = find_variable(name);
    if (s.name) {
        s.token = s.name->token;
    } else if (const auto token = parse_token(name)) {
        s.token = *token;
    } else {
        const auto near = nearest_variable_names(name);
        return fail("unknown variable '" + printable(name) + "'" +
                    (near.empty() ? " (gaugebench vars lists them)" : " (did you mean " + join(near, ", ") + "?)"));
    }
    char* end = nullptr;
    s.value = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') return fail("'" + value + "' is not a number");
    if (!std::isfinite(s.value)) return fail("'" + value + "' is not a finite number");
    return s;
}

std::optional<uint32_t> Aircraft::token_of(std::string_view name_or_number) {
    if (const VariableName* v = find_variable(name_or_number)) return v->token;
    return parse_token(name_or_number);
}

std::string Aircraft::name_of(uint32_t token) {
    for (const Variable& v : table)
        if (v.token == token) return v.name;
    return std::to_string(token);
}

std::vector<std::pair<std::string, uint32_t>> Aircraft::names() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const Variable& v : table) out.emplace_back(v.name, v.token);
    return out;
}

const Aircraft::Entry* Aircraft::find(uint32_t token) const {
    if (token < direct) return direct_[token].known ? &direct_[token] : nullptr;
    const auto it = others_.find(token);
    return it != others_.end() ? &it->second : nullptr;
}

double& Aircraft::value_of(uint32_t token) {
    Entry& e = token < direct ? direct_[token] : others_[token];
    if (!e.known) known_.push_back(token);
    e.known = true;
    ++revision_;
    return e.value;
}

bool Aircraft::known(uint32_t token) const { return find(token) != nullptr; }

std::vector<std::pair<uint32_t, double>> Aircraft::values() const {
    std::vector<std::pair<uint32_t, double>> out;
    for (uint32_t t = 0; t < direct; ++t)
        if (direct_[t].known) out.push_back({t, direct_[t].value});
    for (const auto& [t, e] : others_)
        if (e.known) out.push_back({t, e.value});
    return out;
}

double Aircraft::get(uint32_t token) {
    if (Entry* e = find(token)) {
        if (!e->read) e->read = true, read_tokens_.insert(token);
        return e->value;
    }
    read_tokens_.insert(token);
    unknown_tokens_.insert(token);
    return 0.0;
}

double Aircraft::present(uint32_t token) const {
    const Entry* e = find(token);
    return e ? e->value : 0.0;
}

double Aircraft::per(const VariableName& name) const {
    double per = name.of.empty() ? 1.0 : 0.0;
    for (uint32_t t : name.of) per += present(t);
    return name.factor * per;
}

std::optional<std::pair<double, double>> Aircraft::limits(const Setting& s) const {
    const VariableName* host = find_variable(name_of(s.token));
    if (!host) return std::nullopt;
    // A dial-unit name is held to the table's range in that unit: reckoned
    // back from the host range, its ends would miss by a rounding (16383 /
    // 163.83 is 99.99999999999999, and 100 % of the trim's travel was beyond).
    if (s.name && s.name->dial_unit) return std::pair(s.name->low, s.name->high);
    // In host units, a variable whose dial unit is a share of others is held
    // to that share's range as the others are now; every other to its own.
    const VariableName* dial = host->other.empty() ? nullptr : find_variable(host->other);
    if (!dial || dial->of.empty()) return std::pair(host->low, host->high);
    return std::pair(dial->low * per(*dial), dial->high * per(*dial));
}

void Aircraft::set(uint32_t token, double value) {
    if (const auto l = limits({.token = token}); l && !std::isnan(value))
        value = std::clamp(value, l->first, l->second);
    value_of(token) = value;
}

void Aircraft::set(const Setting& s) { set(s.token, s.name ? s.value * per(*s.name) : s.value); }

bool Aircraft::set_named(std::string_view name, double value) {
    Setting s;
    s.name = find_variable(name);
    if (s.name)
        s.token = s.name->token;
    else if (const auto token = parse_token(name))
        s.token = *token;
    else
        return false;
    s.value = value;
    set(s);
    return true;
}

double Aircraft::value_in(const VariableName& name) const { return present(name.token) / per(name); }

bool VariableName::is_switch() const { return unit == on_off; }

std::string event_name(uint32_t event) {
    for (const Toggle& t : magneto_toggles)
        if (t.event == event) return Aircraft::name_of(t.token) + "_toggle";
    return event == trim_set_event ? "trim_set" : "";
}

std::optional<uint32_t> event_of(std::string_view text) {
    for (const Toggle& t : magneto_toggles)
        if (same_name(text, event_name(t.event))) return t.event;
    if (same_name(text, "trim_set")) return trim_set_event;
    return parse_token(text);
}

void Aircraft::send_event(uint32_t event, int32_t value, std::string source) {
    events.push_back({time, event, value, std::move(source)});
    for (const Toggle& t : magneto_toggles)
        if (t.event == event) {
            double& v = value_of(t.token);
            v = v != 0.0 ? 0.0 : 1.0;
            return;
        }
    if (event == trim_set_event) set(trim_token, double(value));
}

}  // namespace gb
