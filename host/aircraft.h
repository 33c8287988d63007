// A small simulated aircraft behind the host services: a store of variables
// by token, the names a person sets them by, and the key events the gauges
// send.
//
// The variables table in aircraft.cpp is the one place that says what the
// aircraft offers: `gaugebench vars`, --set, scenario files and reports all
// read it through variables() and find_variable().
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
    double time;  // host seconds when it was carried out
    uint32_t event;
    int32_t value;
    std::string source;  // e.g. "zemags area 2" or "ovtrim TriggerKeyEvent"
};

// One name a variable can be set by. Every variable has its host-unit name
// ("manifold", in the unit the gauge module receives); one that a dial shows
// in another unit also has a dial-unit name, the host name followed by the
// dial's unit ("manifold_inhg"). Both set the same token.
struct VariableName {
    std::string name;
    uint32_t token = 0;
    std::string unit;                 // of values given by this name
    bool dial_unit = false;           // true: converted to host units when set
    std::string other;                // the same variable's other name, or ""
    double start = 0;                 // the default, in this name's unit
    double low = 0, high = 0;         // the range the aircraft holds it to (a control's too), in this unit
    std::vector<std::string> gauges;  // the modules that read the variable
    std::string reads;                // what those gauges make of it
    // What a reading of it says (readings.h): the pilot's words for it
    // ("manifold pressure"; empty for what no dial shows), the unit as a
    // reading gives it ("inHg", "%") and the decimals it is given with.
    std::string label, symbol;
    int decimals = 0;

    // host value = value × factor × (the sum of the present values of the
    // `of` variables, or 1 when there are none): a fuel percentage is of the
    // tanks' capacities as they are when it is set.
    double factor = 1;
    std::vector<uint32_t> of;

    bool is_switch() const;  // on (1) or off (0), and nothing between
};

// Every settable name, each variable's host-unit name first and its
// dial-unit name, if any, right after it; in the table's order.
const std::vector<VariableName>& variables();

// A name as listed (any case), or nullptr.
const VariableName* find_variable(std::string_view name);

// Up to `count` known names nearest to `text` (by edit distance, or a number
// by its distance to the tokens), nearest first; for "did you mean".
std::vector<std::string> nearest_variable_names(std::string_view text, size_t count = 3);

// One --set or scenario setting: a value for a token, given by a listed name
// (in that name's unit) or by a bare token number (host units).
struct Setting {
    std::string text;  // as given, "NAME=VALUE"
    uint32_t token = 0;
    double value = 0;
    const VariableName* name = nullptr;  // null for a bare token number
};

// The key events the aircraft carries out, by name: each magneto's toggle
// is its variable's host-unit name and "_toggle" ("mag_left_engine_l_toggle"
// is 0x10189), the trim's setting "trim_set" (0x100AA).
std::string event_name(uint32_t event);  // "" for an event it does not carry out
// A name as event_name gives it (any case), or an id ("0x10189", "65929").
std::optional<uint32_t> event_of(std::string_view text);

class Aircraft {
public:
    Aircraft();  // every known variable at its starting value

    // A listed name (any case) or a token number such as "390" or "0x186".
    static std::optional<uint32_t> token_of(std::string_view name_or_number);
    // "NAME=VALUE", NAME as for token_of and VALUE any number (inf and nan
    // too): the setting, or nullopt and the reason in *error (an unknown name
    // with the nearest known names).
    static std::optional<Setting> parse_setting(const std::string& text, std::string* error);
    static std::string name_of(uint32_t token);                    // host-unit name, or the number
    static std::vector<std::pair<std::string, uint32_t>> names();  // every variable's host-unit name

    bool known(uint32_t token) const;
    std::vector<std::pair<uint32_t, double>> values() const;  // every known variable, by token
    double get(uint32_t token);                               // an unknown token reads 0.0 and is remembered
    // Sets a variable, held to its limits (limits()) when it has them; NaN
    // is kept as it is, for the gauges to make of it what they do.
    void set(uint32_t token, double value);
    void set(const Setting& setting);  // converted from the name's unit
    // A variable as another aircraft holds it, taken as it is: a copy (a
    // module process's) is its original's, whatever order it learns them in.
    void take(uint32_t token, double value) { value_of(token) = value; }
    // The range the aircraft holds a listed variable to, as `gaugebench vars`
    // lists it, in the unit of the setting's name (host units for a token
    // number) and as it is now: a fuel quantity's is a percentage of the
    // tanks' present capacities. Nullopt for a token the aircraft does not
    // list.
    std::optional<std::pair<double, double>> limits(const Setting& setting) const;
    // By a listed name in its unit, or a token number in host units; false
    // (and nothing set) for anything else.
    bool set_named(std::string_view name, double value);
    // A token's present value in host units, not counted as read by a
    // gauge; 0.0 for a token the aircraft does not know.
    double value(uint32_t token) const { return present(token); }
    // The present value in the unit of `name`.
    double value_in(const VariableName& name) const;
    // Host units per unit of `name`, as the `of` variables are now (1 for a
    // host-unit name).
    double per(const VariableName& name) const;

    // Carries out a key event: a magneto event toggles its magneto, 0x100AA sets the trim.
    // Every event is logged with the time.
    void send_event(uint32_t event, int32_t value, std::string source);

    // Changes whenever a value is set or an event carried out: a copy of the
    // aircraft elsewhere (a module process's) takes the values again then.
    uint64_t revision() const { return revision_; }
    // Every known variable's token and value, in the order they became known.
    template <typename F>
    void each_known(F&& f) const {
        for (uint32_t token : known_) f(token, present(token));
    }

    double time = 0.0;  // host seconds, advanced by the host
    std::vector<SentEvent> events;
    const std::set<uint32_t>& read_tokens() const { return read_tokens_; }        // every token a gauge has read
    const std::set<uint32_t>& unknown_tokens() const { return unknown_tokens_; }  // read but not known

private:
    // A variable, and whether a gauge has read it: gauges read the same
    // few variables on every update, and only the first read of each adds
    // it to read_tokens_. The variables of tokens below `direct` (every
    // listed one) are found by index, the rest in a map.
    struct Entry {
        double value = 0;
        bool known = false, read = false;
    };
    static constexpr uint32_t direct = 1024;
    const Entry* find(uint32_t token) const;
    Entry* find(uint32_t token) { return const_cast<Entry*>(std::as_const(*this).find(token)); }
    double& value_of(uint32_t token);  // made known at 0 if it was not
    double present(uint32_t token) const;
    std::vector<Entry> direct_ = std::vector<Entry>(direct);
    std::map<uint32_t, Entry> others_;
    std::vector<uint32_t> known_;
    uint64_t revision_ = 0;
    std::set<uint32_t> read_tokens_, unknown_tokens_;
};

}  // namespace gb
