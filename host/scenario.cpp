/*
 * Turns the JSON text of a scenario into a Scenario with its steps, or into one error message that
 * names the file and the place. Text is first screened for NUL bytes, syntax errors and repeated
 * keys; only then are the fields read, the top level first and each step in turn. A fault in a
 * field is thrown as FieldError and becomes text at the parse_scenario boundary. Two extra
 * readings of the text supply what the library's parsed tree does not tell: where a syntax error
 * lies, and which key is repeated. Update and frame totals are bounded here, before a run begins.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "aircraft.h"
#include "expectation.h"
#include "files.h"
#include "panel_config.h"
#include "scenario_fields.h"
#include "text.h"

namespace gb {
namespace {

using nlohmann::json;
using namespace fields;
using Bad = FieldError;

const char* type_name(const json& j) { return j.type_name(); }

// Updates of one step and of the whole scenario, and frames it may take.
constexpr long max_updates = 10000000;
constexpr long max_frames = 10000;

ScenarioStep parse_step(const json& j, int index, double rate, const std::string& folder) {
    const std::string at = "steps[" + std::to_string(index) + "]";
    if (!j.is_object()) throw Bad{at, std::string("expected an object, found ") + type_name(j)};
    only_keys(j, at, {"note", "set", "click", "ramp", "updates", "advance", "frame", "expect"});
    ScenarioStep s;
    s.index = index;
    // The contains test must come first: operator[] on a const json with a missing key is
    // undefined. The fields below follow the same pattern.
    if (j.contains("note")) {
        if (!j["note"].is_string()) throw Bad{at + ".note", "expected a string"};
        s.note = j["note"].get<std::string>();
    }
    if (j.contains("set")) {
        const json& set = j["set"];
        if (!set.is_object() || set.empty()) throw Bad{at + ".set", "expected an object of variable: number"};
        // The library's object iterates in key order, so the variables are stored sorted by name,
        // not as the file lists them.
        for (auto it = set.begin(); it != set.end(); ++it) {
            const std::string where = at + ".set." + it.key();
            const uint32_t token = variable(it.key(), at + ".set");
            s.set.push_back({it.key(), token, number(it.value(), where)});
        }
    }
    if (j.contains("click")) {
        const json& c = j["click"];
        if (!c.is_object()) throw Bad{at + ".click", "expected {\"gauge\": NAME, \"x\": X, \"y\": Y}"};
        only_keys(c, at + ".click", {"gauge", "x", "y"});
        for (const char* key : {"gauge", "x", "y"})
            if (!c.contains(key)) throw Bad{at + ".click", std::string("missing \"") + key + "\""};
        if (!c["gauge"].is_string()) throw Bad{at + ".click.gauge", "expected a gauge name"};
        s.click = ScenarioClick{c["gauge"].get<std::string>(), int(integer(c["x"], at + ".click.x", -100000, 100000)),
                                int(integer(c["y"], at + ".click.y", -100000, 100000))};
    }
    if (j.contains("updates") && j.contains("advance"))
        throw Bad{at, "give either \"updates\" or \"advance\", not both"};
    if (j.contains("updates")) s.updates = integer(j["updates"], at + ".updates", 1, max_updates);
    if (j.contains("advance")) {
        const double seconds = number(j["advance"], at + ".advance");
        // Seconds become the nearest whole number of updates: at 18 per second, 0.5 gives 9, while
        // 0.02 gives 0.36, rounds to 0 and is refused. The negated test below also refuses a NaN,
        // and the upper limit is tested before the value is stored as a long.
        const double n = std::round(seconds * rate);
        if (!(n >= 1) || n > double(max_updates))
            throw Bad{at + ".advance", j["advance"].dump() + " s is " + std::to_string(long(std::max(0.0, n))) +
                                           " updates at " + json(rate).dump() + " per second (1 to " +
                                           std::to_string(max_updates) + ")"};
        s.updates = long(n);
    }
    if (j.contains("ramp")) {
        const json& r = j["ramp"];
        if (!r.is_object() || r.empty()) throw Bad{at + ".ramp", "expected an object of variable: [from, to]"};
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string where = at + ".ramp." + it.key();
            const uint32_t token = variable(it.key(), at + ".ramp");
            const json& v = it.value();
            if (!v.is_array() || v.size() != 2) throw Bad{where, "expected [from, to]"};
            s.ramp.push_back({it.key(), token, number(v[0], where + "[0]"), number(v[1], where + "[1]")});
        }
        // This needs the step's update count, which is why the ramp is read after both fields that
        // can set it.
        if (s.updates == 0) throw Bad{at + ".ramp", "a ramp needs \"updates\" or \"advance\" to run over"};
    }
    if (j.contains("frame")) {
        if (!j["frame"].is_boolean()) throw Bad{at + ".frame", "expected true or false"};
        s.frame = j["frame"].get<bool>();
    }
    if (j.contains("expect")) s.expect = parse_expectation(j["expect"], at + ".expect", folder);
    // A note alone does not count as doing something, nor does "frame": false. A ramp needs no
    // test of its own, as it requires updates.
    if (s.set.empty() && !s.click && s.updates == 0 && !s.frame && !s.expect)
        throw Bad{at, "does nothing (give set, click, ramp, updates, advance, frame or expect)"};
    return s;
}

Scenario parse(const json& root, const std::string& path) {
    if (!root.is_object()) throw Bad{"", std::string("expected a JSON object at the top, found ") + type_name(root)};
    only_keys(root, "", {"panel", "gauge", "window", "update_rate", "frame_every", "steps"});
    Scenario sc;
    sc.path = path;
    if (root.contains("panel") && root.contains("gauge")) throw Bad{"", "give either \"panel\" or \"gauge\", not both"};
    if (root.contains("gauge")) {
        const json& g = root["gauge"];
        if (!g.is_string() || g.get_ref<const std::string&>().empty() ||
            g.get_ref<const std::string&>().find('\0') != std::string::npos)
            throw Bad{"gauge", "expected a module's name or path"};
        sc.gauge = g.get<std::string>();
        if (root.contains("window")) throw Bad{"window", "a gauge alone has no windows"};
    } else {
        if (!root.contains("panel")) throw Bad{"", "expected \"panel\" (a panel file) or \"gauge\" (a module)"};
        if (!root["panel"].is_string() || root["panel"].get<std::string>().empty())
            throw Bad{"panel", "expected the panel file name"};
        sc.panel = join_path(folder_of(path), root["panel"].get<std::string>());
    }
    if (root.contains("window")) sc.window = int(integer(root["window"], "window", 0, panel_max_window));
    // The rate has to be settled before the steps are read, because parse_step uses it to turn
    // "advance" into updates.
    if (root.contains("update_rate")) {
        sc.update_rate = number(root["update_rate"], "update_rate");
        if (!(sc.update_rate >= 1 && sc.update_rate <= 1000))
            throw Bad{"update_rate", root["update_rate"].dump() + " is out of range (1 to 1000 per second)"};
    }
    if (root.contains("frame_every")) sc.frame_every = integer(root["frame_every"], "frame_every", 0, max_updates);
    if (!root.contains("steps") || !root["steps"].is_array() || root["steps"].empty())
        throw Bad{"steps", "expected a non-empty list of steps"};
    int i = 0;
    int64_t updates = 0, frames = 1;  // the run always ends on a frame
    for (const json& step : root["steps"]) {
        sc.steps.push_back(parse_step(step, i++, sc.update_rate, folder_of(path)));
        updates += sc.steps.back().updates;
        frames += sc.steps.back().frame;
        // Tested inside the loop so that the message names the step that crosses the limit; i has
        // already moved on, hence i - 1.
        if (updates > max_updates)
            throw Bad{"steps[" + std::to_string(i - 1) + "]",
                      "takes the scenario past " + std::to_string(max_updates) + " updates in all"};
    }
    // The guard keeps a frame_every of 0 from dividing; 0 means no periodic frames. With 1000
    // updates, a frame_every of 300 and two steps that ask for a frame, the total is 1 + 2 + 3 =
    // 6.
    if (sc.frame_every > 0) frames += updates / sc.frame_every;
    if (frames > max_frames)
        throw Bad{"steps", "the scenario takes " + std::to_string(frames) + " frames, more than " +
                               std::to_string(max_frames) + " (take fewer with a larger frame_every)"};
    return sc;
}

}  // namespace

long Scenario::total_updates() const {
    long n = 0;
    for (const ScenarioStep& s : steps) n += s.updates;
    return n;
}

std::pair<int, int> line_column(const std::string& text, size_t byte) {
    int line = 1, column = 1;
    for (size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

namespace {

// Where and why a text is not JSON, found by a second reading that notes
// the first error the library meets.
struct FirstError : nlohmann::json_sax<json> {
    size_t byte = 0;  // counted from 1, as the library counts
    int id = 0;
    std::string token;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Copies what json_error needs, as the exception belongs to the library. Returning false stops
    // the reading at this first error.
    bool parse_error(std::size_t position, const std::string& last, const nlohmann::detail::exception& e) override {
        byte = position, id = e.id, token = last;
        return false;
    }
};

// "FILE:LINE:COLUMN: what is wrong", in our words.
std::string json_error(const std::string& text, const std::string& path) {
    FirstError spot;
    json::sax_parse(text, &spot);
    size_t at = spot.byte > 0 ? spot.byte - 1 : 0;
    // A number that is too large is told at its first digit.
    if (spot.id == 406 && !spot.token.empty())
        if (const size_t start = text.rfind(spot.token, at); start != std::string::npos) at = start;
    const auto [line, column] = line_column(text, at);
    std::string what;
    if (spot.id == 406) {
        what = "number " + printable(spot.token) + " is too large for a 64-bit float";
    } else if (at >= text.size()) {
        what = "JSON syntax error: the text ends before its JSON does";
    } else {
        // Unsigned, so that bytes from 0x80 up do not turn negative and are shown in hex like
        // control bytes.
        const auto c = static_cast<unsigned char>(text[at]);
        what = "JSON syntax error: unexpected " +
               (c >= 0x20 && c < 0x7F ? "'" + std::string(1, char(c)) + "'" : "byte " + hex(c, 2));
    }
    return path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

// The first key an object of the text gives twice, as the field it names
// ("steps[2].set.rpm"), found by a reading of its own: the library keeps
// the last of them silently, and its reader with a callback takes time in
// the square of an array's length.
struct RepeatedKeys : nlohmann::json_sax<json> {
    struct Level {
        bool array = false;
        size_t index = 0;  // of the element being read
        std::string key;   // the last key read
        std::set<std::string> keys;
    };
    // The open containers from outermost to innermost; together their keys and indexes spell the
    // path of the value being read.
    std::vector<Level> open;
    std::string found;

    bool opened(bool array) {
        open.push_back({array});
        return true;
    }
    // The level is popped before value() runs, so the finished container counts as one element of
    // its parent and not of itself.
    bool closed() {
        open.pop_back();
        return value();
    }
    // Moves an array on to its next element, so in [1, {"a": 2}] the index is already 1 while the
    // object is read. In an object the next key marks the place instead.
    bool value() {
        if (!open.empty() && open.back().array) ++open.back().index;
        return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return opened(false); }
    bool end_object() override { return closed(); }
    bool start_array(std::size_t) override { return opened(true); }
    bool end_array() override { return closed(); }
    bool key(string_t& k) override {
        Level& l = open.back();
        l.key = k;
        if (l.keys.insert(k).second) return true;
        // The key was stored in its level before the insert, so the path ends with the repeated
        // one. Levels with key "steps", index 2, key "set" and key "rpm" join to
        // "steps[2].set.rpm".
        for (const Level& at : open)
            found += at.array ? "[" + std::to_string(at.index) + "]" : (found.empty() ? "" : ".") + printable(at.key);
        return false;  // the first is enough
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<Scenario> parse_scenario(const std::string& text, const std::string& path, std::string* error) {
    // JSON has no NUL outside a string, and none inside one unescaped.
    if (const size_t nul = text.find('\0'); nul != text.npos) {
        const auto [line, column] = line_column(text, nul);
        if (error)
            *error = path + ":" + std::to_string(line) + ":" + std::to_string(column) +
                     ": a NUL byte: a scenario is JSON text";
        return std::nullopt;
    }
    // With exceptions off, a syntax error gives a discarded value instead of a throw.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        if (error) *error = json_error(text, path);
        return std::nullopt;
    }
    // Runs only on text that has already parsed, so a false result here means a repeated key and
    // `found` is filled.
    if (RepeatedKeys repeated; !json::sax_parse(text, &repeated)) {
        if (error) *error = path + ": " + repeated.found + ": the key is given twice in its object";
        return std::nullopt;
    }
    try {
        return parse(root, path);
    } catch (const Bad& b) {
        if (error) *error = path + ": " + (b.where.empty() ? "" : b.where + ": ") + b.what;
        return std::nullopt;
    } catch (const json::exception&) {
        // Catches the library's own type errors, which carry no field path, so the message can
        // name only the file.
        if (error) *error = path + ": a value is not of the kind its field takes";
        return std::nullopt;
    }
}

std::optional<Scenario> read_scenario(const std::string& path, std::string* error) {
    const auto text = read_text_file(path);
    if (!text) {
        if (error) *error = path + ": cannot read the scenario file (" + unreadable_reason(path) + ")";
        return std::nullopt;
    }
    return parse_scenario(*text, path, error);
}

}  // namespace gb
