#include "serve/messages.h"

#include <cmath>
#include <optional>

#include "text.h"

namespace gb {
namespace {

using nlohmann::json;

// A refused message; `what` says why.
struct Refused {
    std::string what;
};

const json& field(const json& m, const char* name) {
    auto it = m.find(name);
    if (it == m.end()) throw Refused{std::string("missing \"") + name + "\""};
    return *it;
}

std::string text_field(const json& m, const char* name, size_t longest) {
    const json& j = field(m, name);
    if (!j.is_string()) throw Refused{std::string("\"") + name + "\" must be a string"};
    const std::string s = j.get<std::string>();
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

constexpr long coordinate_limit = 1000000;
constexpr size_t name_limit = 256;
constexpr size_t scenario_limit = 512 * 1024;

// A session's refusal, thrown as the message's.
void check(const std::optional<std::string>& refusal) {
    if (refusal) throw Refused{*refusal};
}

}  // namespace

Reply handle_message(Session& s, std::string_view text) {
    Reply r;
    std::string type;
    try {
        const json m = json::parse(text.begin(), text.end(), nullptr, false);
        if (m.is_discarded()) throw Refused{"not JSON"};
        if (!m.is_object()) throw Refused{"not a JSON object"};
        type = text_field(m, "type", 32);
        if (type == "set") {
            check(s.set_value(text_field(m, "name", name_limit), number_field(m, "value")));
        } else if (type == "sweep") {
            check(s.sweep(text_field(m, "name", name_limit), flag_field(m, "on"), optional_number(m, "from"),
                          optional_number(m, "to")));
        } else if (type == "hover") {
            const int x = int(integer_field(m, "x", -coordinate_limit, coordinate_limit));
            const int y = int(integer_field(m, "y", -coordinate_limit, coordinate_limit));
            r.answers.push_back(s.hover(x, y));
        } else if (type == "click") {
            const int x = int(integer_field(m, "x", -coordinate_limit, coordinate_limit));
            const int y = int(integer_field(m, "y", -coordinate_limit, coordinate_limit));
            json result;
            check(s.click(x, y, &result));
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
            check(s.seek(integer_field(m, "position", 0, 100000000)));
            r.picture_now = true;
        } else {
            throw Refused{"unknown message type '" + type +
                          "' (expected set, sweep, hover, click, pause, step, scenario, play or seek)"};
        }
    } catch (const Refused& e) {
        r.refused = (type.empty() ? "" : type + ": ") + e.what;
        r.answers = {{{"type", "error"}, {"request", type}, {"message", r.refused}}};
        r.picture_now = r.click = false;
    }
    return r;
}

namespace {

nlohmann::json visible_strings(const nlohmann::json& j) {
    if (j.is_string()) return visible_text(j.get_ref<const std::string&>());
    if (!j.is_structured()) return j;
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
