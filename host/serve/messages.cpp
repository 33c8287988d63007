/*
 * Turns a page's JSON message into calls on the Session and a Reply. Text is parsed by
 * handle_message and passed to handle_request, which reads "type" and has handle read the other
 * fields and call the session. A bad field or a refusal by the session is thrown as Refused and
 * caught only in handle_request, which replaces the answers with a single error. Outgoing messages
 * take a separate path through page_text.
 */
#include "serve/messages.h"

#include <cmath>
#include <optional>

#include "panel_config.h"
#include "text.h"

namespace gb {
namespace {

using nlohmann::json;

// A refused message; `what` says why.
struct Refused {
    std::string what;
    bool conflict = false;  // the panel file changed on disk: the page may ask to save over it
};

// Returns a reference into `m`, valid only while that message lives.
const json& field(const json& m, const char* name) {
    auto it = m.find(name);
    if (it == m.end()) throw Refused{std::string("missing \"") + name + "\""};
    return *it;
}

std::string text_field(const json& m, const char* name, size_t longest) {
    const json& j = field(m, name);
    if (!j.is_string()) throw Refused{std::string("\"") + name + "\" must be a string"};
    const std::string s = j.get<std::string>();
    // The limit counts bytes of UTF-8, not characters.
    if (s.size() > longest)
        throw Refused{std::string("\"") + name + "\" is longer than " + std::to_string(longest) + " bytes"};
    return s;
}

double number_field(const json& m, const char* name) {
    const json& j = field(m, name);
    if (!j.is_number()) throw Refused{std::string("\"") + name + "\" must be a number"};
    const double v = j.get<double>();
    if (!std::isfinite(v)) throw Refused{std::string("\"") + name + "\" must be finite"};
    return v;
}

std::optional<double> optional_number(const json& m, const char* name) {
    if (!m.contains(name)) return std::nullopt;
    return number_field(m, name);
}

// Reads through a double, so 3.0 passes as 3 while 3.5 is refused. The range is tested before the
// cast, because converting a double that does not fit in a long is undefined.
long integer_field(const json& m, const char* name, long low, long high) {
    const double v = number_field(m, name);
    if (std::floor(v) != v) throw Refused{std::string("\"") + name + "\" must be a whole number"};
    if (v < double(low) || v > double(high))
        throw Refused{std::string("\"") + name + "\" is out of range (" + std::to_string(low) + " to " +
                      std::to_string(high) + ")"};
    return long(v);
}

bool flag_field(const json& m, const char* name) {
    const json& j = field(m, name);
    if (!j.is_boolean()) throw Refused{std::string("\"") + name + "\" must be true or false"};
    return j.get<bool>();
}

// Both ends of this range fit in an int, so the casts of hover and click positions lose nothing.
constexpr long coordinate_limit = 1000000;
constexpr size_t name_limit = 256;
constexpr size_t scenario_limit = 512 * 1024;

// A session's refusal, thrown as the message's.
void check(const std::optional<std::string>& refusal) {
    if (refusal) throw Refused{*refusal};
}

// "gauge03" (any case, digits of any width) as 3.
int gauge_number(const json& m) {
    const std::string key = text_field(m, "gauge", 16);
    const std::string l = lower(key);
    // Between 6 and 8 characters leaves one to three digits after "gauge", so stoi always has a
    // number to read and cannot overflow: "Gauge003" gives 3, "gauge" and "gauge1234" are refused.
    if (l.size() < 6 || l.size() > 8 || l.compare(0, 5, "gauge") != 0 ||
        l.find_first_not_of("0123456789", 5) != std::string::npos)
        throw Refused{"\"gauge\" must be a gauge's key, such as \"gauge03\", not '" + key + "'"};
    return std::stoi(l.substr(5));
}

// The field must be present, as at() throws an exception of the JSON library, not Refused, when it
// is missing; callers test contains() first. An explicit null gives no size, and a number must be
// at least 1.
std::optional<int> optional_size(const json& m, const char* name) {
    if (m.at(name).is_null()) return std::nullopt;
    return int(integer_field(m, name, 1, panel_max_coordinate));
}

// Looks the gauge up again after the change, so the answer shows what the session now holds rather
// than what was asked for. "gauge" is null if no placement has that number.
json placed(const Session& s, int number) {
    const json placement = s.placement_json();
    for (const json& p : placement["gauges"])
        if (p["number"] == number) return {{"type", "placed"}, {"gauge", p}};
    return {{"type", "placed"}, {"gauge", nullptr}};
}

void handle(Session& s, const json& m, const std::string& type, Reply& r) {
    if (type == "set") {
        // One variable, or several at once: each checked before any is set.
        std::vector<std::pair<std::string, double>> values;
        if (m.contains("set")) {
            const json& set = m["set"];
            if (!set.is_object() || set.empty()) throw Refused{"\"set\" must be an object of names and values"};
            if (set.size() > 64) throw Refused{"\"set\" names more than 64 variables"};
            for (auto it = set.begin(); it != set.end(); ++it) {
                if (it.key().size() > name_limit) throw Refused{"a name in \"set\" is longer than 256 bytes"};
                // All values are read before the session is touched, so one bad number refuses the
                // whole message.
                values.push_back({it.key(), number_field(set, it.key().c_str())});
            }
        } else {
            values.push_back({text_field(m, "name", name_limit), number_field(m, "value")});
        }
        // Two passes keep the message whole: were each value set right after its check, an unknown
        // second name would leave the first variable already changed.
        for (const auto& [name, value] : values) check(s.check_value(name, value));
        for (const auto& [name, value] : values) check(s.set_value(name, value));
        r.answers.push_back({{"type", "set"}, {"values", s.values()}});
    } else if (type == "sweep") {
        check(s.sweep(text_field(m, "name", name_limit), flag_field(m, "on"), optional_number(m, "from"),
                      optional_number(m, "to")));
    } else if (type == "hover") {
        const int x = int(integer_field(m, "x", -coordinate_limit, coordinate_limit));
        const int y = int(integer_field(m, "y", -coordinate_limit, coordinate_limit));
        r.answers.push_back(s.hover(x, y));
    } else if (type == "click") {
        // At a pixel of the picture, or of a gauge (named by key or name) in its own pixels.
        const int x = int(integer_field(m, "x", -coordinate_limit, coordinate_limit));
        const int y = int(integer_field(m, "y", -coordinate_limit, coordinate_limit));
        json result;
        // An empty gauge name stands for a click on the picture itself.
        check(s.click(m.contains("gauge") ? text_field(m, "gauge", name_limit) : std::string(), x, y, &result));
        r.answers.push_back(result);
        r.picture_now = r.click = true;
    } else if (type == "pause") {
        s.set_paused(flag_field(m, "paused"));
    } else if (type == "step") {
        s.step();
        r.picture_now = true;
    } else if (type == "scenario") {
        const std::string name = text_field(m, "name", name_limit);
        check(s.load_scenario(name, text_field(m, "text", scenario_limit)));
        r.picture_now = true;
    } else if (type == "play") {
        check(s.play_scenario(flag_field(m, "playing")));
    } else if (type == "seek") {
        // The upper bound stays within a 32-bit long, the size of long on Windows.
        check(s.seek(integer_field(m, "position", 0, 100000000)));
        r.picture_now = true;
    } else if (type == "place") {
        // X and Y, and W and H where given, in design units; a field left
        // out stays as it is, but for H, which follows a W given (in
        // proportion, unless given too); null drops W or H.
        const int number = gauge_number(m);
        const PanelGauge* now = s.placements() ? s.placements()->find(number) : nullptr;
        // With no placements, place() is called only for the session's own refusal, which check
        // throws. Should it not refuse, `now` is still null and the next line stops the message
        // before it is used.
        if (!s.placements()) check(s.place(number, 0, 0, {}, {}));
        if (!now) throw Refused{"no " + Placements::key(number) + " is placed"};
        const auto coordinate = [&](const char* name, int was) {
            return m.contains(name) ? int(integer_field(m, name, -panel_max_coordinate, panel_max_coordinate)) : was;
        };
        // Everything needed from `now` is copied here, before place() can change the list it
        // points into.
        const int x = coordinate("x", now->x), y = coordinate("y", now->y);
        std::optional<int> w = now->width, h = now->height;
        // The order matters: a given W clears H, then a given H sets it again. For a gauge of 100
        // by 50, "w": 200 alone passes 200 and no height, "w": 200 with "h": 80 passes both, and
        // "h": null alone keeps the width of 100 and drops the height.
        if (m.contains("w")) w = optional_size(m, "w"), h.reset();
        if (m.contains("h")) h = optional_size(m, "h");
        // A message without "gesture" passes 0.
        const long gesture = m.contains("gesture") ? integer_field(m, "gesture", 0, 1000000000) : 0;
        check(s.place(number, x, y, w, h, gesture));
        r.answers.push_back(placed(s, number));
        r.picture_now = r.layout = true;
    } else if (type == "add") {
        const std::string module = text_field(m, "module", name_limit);
        const auto coordinate = [&](const char* name) {
            return m.contains(name) ? int(integer_field(m, name, -panel_max_coordinate, panel_max_coordinate)) : 0;
        };
        check(s.add_gauge(module, coordinate("x"), coordinate("y")));
        const auto& gauges = s.placements()->gauges();
        // Relies on the session appending a new gauge at the end of the list, which is how its
        // number is found.
        r.answers.push_back(placed(s, gauges.back().number));
        r.picture_now = r.layout = true;
    } else if (type == "remove") {
        check(s.remove_gauge(gauge_number(m)));
        r.answers.push_back({{"type", "removed"}});
        r.picture_now = r.layout = true;
    } else if (type == "undo" || type == "redo") {
        check(type == "undo" ? s.undo() : s.redo());
        r.answers.push_back({{"type", type}});
        r.picture_now = r.layout = true;
    } else if (type == "save") {
        json result;
        const bool force = m.contains("force") && flag_field(m, "force");
        // The result is read even on refusal, to learn whether the cause was a conflict, so save
        // must leave a JSON object there: value() throws on any other type.
        if (auto refused = s.save(force, &result)) throw Refused{*refused, result.value("conflict", false)};
        result["type"] = "saved";
        r.answers.push_back(result);
    } else if (type == "reset") {
        s.reset();
    } else if (type == "expect") {
        json added;
        // The picture is included unless the message says "picture": false.
        check(s.expect_here(!m.contains("picture") || flag_field(m, "picture"), &added));
        r.answers.push_back({{"type", "expected"}, {"expect", added}});
    } else if (type == "test") {
        check(s.start_test(text_field(m, "file", name_limit)));
        r.answers.push_back({{"type", "testing"}, {"file", m["file"]}});
    } else if (type == "revert") {
        check(s.revert());
        r.answers.push_back({{"type", "reverted"}});
        r.picture_now = r.layout = true;
    } else {
        // The list in this text comes from message_types(), which is kept apart from the branches
        // above: a new type must be added in both places.
        throw Refused{"unknown message type '" + type + "' (expected " + join(message_types(), ", ") + ")"};
    }
}

}  // namespace

const std::vector<std::string>& message_types() {
    static const std::vector<std::string> types = {"set",  "sweep",  "hover", "click",  "pause",  "step", "scenario",
                                                   "play", "seek",   "place", "add",    "remove", "undo", "redo",
                                                   "save", "revert", "reset", "expect", "test"};
    return types;
}

// Reports a refusal in the Reply instead of throwing it. Only Refused is caught here; any other
// exception passes to the caller.
Reply handle_request(Session& s, const nlohmann::json& m) {
    Reply r;
    std::string type;
    try {
        if (!m.is_object()) throw Refused{"not a JSON object"};
        // Set before handle runs, so a later refusal can name its request, as in "click: missing
        // "x"". If "type" itself is missing or bad, the string stays empty and the error has no
        // prefix.
        type = text_field(m, "type", 32);
        handle(s, m, type, r);
        // Types that add no answer of their own, such as "pause" or "seek", are still
        // acknowledged.
        if (r.answers.empty()) r.answers.push_back({{"type", "done"}});
    } catch (const Refused& e) {
        r.refused = (type.empty() ? "" : type + ": ") + e.what;
        r.conflict = e.conflict;
        // Assigned rather than appended, so answers gathered before the refusal are dropped.
        r.answers = {{{"type", "error"}, {"request", type}, {"message", r.refused}}};
        if (e.conflict) r.answers[0]["conflict"] = true;
        r.picture_now = r.click = r.layout = false;
    }
    return r;
}

Reply handle_message(Session& s, std::string_view text) {
    // The last argument turns off the parser's exceptions; bad text gives a discarded value,
    // tested next.
    const json m = json::parse(text.begin(), text.end(), nullptr, false);
    if (m.is_discarded()) {
        Reply r;
        r.refused = "not JSON";
        r.answers = {{{"type", "error"}, {"request", ""}, {"message", r.refused}}};
        return r;
    }
    return handle_request(s, m);
}

namespace {

// Rebuilds the value recursively with each string, object keys included, passed through
// visible_text. Numbers, booleans and null come back unchanged. Two keys that become the same text
// end as one entry, holding the later value.
nlohmann::json visible_strings(const nlohmann::json& j) {
    if (j.is_string()) return visible_text(j.get_ref<const std::string&>());
    if (!j.is_structured()) return j;
    // The kind is set explicitly so that an empty array or object stays one instead of becoming
    // null.
    nlohmann::json out = j.is_array() ? nlohmann::json::array() : nlohmann::json::object();
    for (auto it = j.begin(); it != j.end(); ++it)
        if (j.is_array())
            out.push_back(visible_strings(*it));
        else
            out[visible_text(it.key())] = visible_strings(*it);
    return out;
}

}  // namespace

std::string page_text(const nlohmann::json& message) { return visible_strings(message).dump(); }

}  // namespace gb
