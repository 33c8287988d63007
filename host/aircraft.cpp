// The simulated aircraft: its variables by token, their readable names and
// starting values, and the key events it carries out.
//
// Units: manifold pressure in 1/1040 inch of mercury (the gauge divides by
// 1040), fuel flow in pounds per hour, engine speed in RPM, fuel in US
// gallons, magnetos 0 (off) or 1 (on), trim in the signed units of the trim
// event (+-16383 at the stops). At the start the engines are stopped, so the
// manifold reads the ambient pressure, the magnetos are off and every tank is
// full.
#include "aircraft.h"

#include <cerrno>
#include <cstdlib>

#include "text.h"

namespace gb {
namespace {

struct Variable {
    const char* name;
    uint32_t token;
    double start;
};

constexpr double ambient_manifold = 29.92 * 1040.0;

// Capacities by tank; each side's quantity starts at its tanks' total and the
// centre tank's at its capacity, so both gauges read full.
constexpr double center_capacity = 20, main_capacity = 40, aux_capacity = 15, tip_capacity = 10;
constexpr double side_full = main_capacity + aux_capacity + tip_capacity;

constexpr Variable variables[] = {
    {"manifold", 187, ambient_manifold},
    {"fuel_flow", 460, 0.0},
    {"rpm", 390, 0.0},
    {"fuel_center_capacity", 290, center_capacity},
    {"fuel_left_main_capacity", 292, main_capacity},
    {"fuel_left_aux_capacity", 294, aux_capacity},
    {"fuel_left_tip_capacity", 296, tip_capacity},
    {"fuel_right_main_capacity", 298, main_capacity},
    {"fuel_right_aux_capacity", 300, aux_capacity},
    {"fuel_right_tip_capacity", 302, tip_capacity},
    {"fuel_right_quantity", 303, side_full},
    {"fuel_left_quantity", 304, side_full},
    {"fuel_center_quantity", 305, center_capacity},
    {"mag_left_engine_l", 133, 0.0},
    {"mag_left_engine_r", 134, 0.0},
    {"mag_right_engine_l", 168, 0.0},
    {"mag_right_engine_r", 169, 0.0},
    {"autotrim_input", 309, 0.0},
    {"trim", 318, 0.0},
};

// Each magneto switch's event toggles its magneto.
struct Toggle {
    uint32_t event, token;
};
constexpr Toggle magneto_toggles[] = {{0x10189, 133}, {0x10188, 134}, {0x1018F, 168}, {0x1018E, 169}};
constexpr uint32_t trim_set_event = 0x100AA;
constexpr uint32_t trim_token = 318;

}  // namespace

Aircraft::Aircraft() {
    for (const Variable& v : variables) values_[v.token] = v.start;
}

std::optional<std::pair<uint32_t, double>> Aircraft::parse_setting(const std::string& text, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected NAME=VALUE");
    const std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    const auto token = token_of(name);
    if (!token) {
        std::vector<std::string> known;
        for (const auto& [n, t] : names()) known.push_back(n);
        return fail("unknown variable '" + name + "' (a token number or one of: " + join(known) + ")");
    }
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') return fail("'" + value + "' is not a number");
    return std::pair{*token, v};
}

std::optional<uint32_t> Aircraft::token_of(std::string_view text) {
    for (const Variable& v : variables)
        if (same_name(text, v.name)) return v.token;
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return std::nullopt;
    return uint32_t(n);
}

std::string Aircraft::name_of(uint32_t token) {
    for (const Variable& v : variables)
        if (v.token == token) return v.name;
    return std::to_string(token);
}

std::vector<std::pair<std::string, uint32_t>> Aircraft::names() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const Variable& v : variables) out.emplace_back(v.name, v.token);
    return out;
}

bool Aircraft::known(uint32_t token) const { return values_.count(token) != 0; }

double Aircraft::get(uint32_t token) {
    auto it = values_.find(token);
    if (it != values_.end()) return it->second;
    unknown_tokens.insert(token);
    return 0.0;
}

void Aircraft::set(uint32_t token, double value) { values_[token] = value; }

void Aircraft::send_event(uint32_t event, int32_t value, std::string source) {
    events.push_back({time, event, value, std::move(source)});
    for (const Toggle& t : magneto_toggles)
        if (t.event == event) {
            double& v = values_[t.token];
            v = v != 0.0 ? 0.0 : 1.0;
            return;
        }
    if (event == trim_set_event) values_[trim_token] = double(value);
}

}  // namespace gb
