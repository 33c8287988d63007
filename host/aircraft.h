// A small simulated aircraft behind the host services: a store of variables
// by token, with readable names, and the key events the gauges send.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gb {

struct SentEvent {
    double time;          // host seconds when it was carried out
    uint32_t event;
    int32_t value;
    std::string source;   // e.g. "zemags area 2" or "ovtrim TriggerKeyEvent"
};

class Aircraft {
public:
    Aircraft();  // every known variable at its starting value

    // A name ("rpm", "manifold", "fuel_flow", "fuel_left_main_capacity", ...,
    // "mag_left_engine_l", "trim", "autotrim_input"; any case) or a token
    // number such as "390" or "0x186".
    static std::optional<uint32_t> token_of(std::string_view name_or_number);
    // "NAME=VALUE", NAME as for token_of and VALUE any number (inf and nan
    // too): the token and the value, or nullopt and the reason in *error.
    static std::optional<std::pair<uint32_t, double>> parse_setting(const std::string& text, std::string* error);
    static std::string name_of(uint32_t token);                 // readable name, or the number
    static std::vector<std::pair<std::string, uint32_t>> names();  // every named variable

    bool known(uint32_t token) const;
    double get(uint32_t token);           // an unknown token reads 0.0 and is remembered
    void set(uint32_t token, double value);

    // Carries out a key event: a magneto event toggles its magneto, 0x100AA sets the trim.
    // Every event is logged with the time.
    void send_event(uint32_t event, int32_t value, std::string source);

    double time = 0.0;                    // host seconds, advanced by the host
    std::vector<SentEvent> events;
    std::set<uint32_t> unknown_tokens;    // looked up but not known

private:
    std::map<uint32_t, double> values_;
};

}  // namespace gb
