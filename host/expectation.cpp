/*
 * Turns the JSON that says what a panel should show into an Expectation, and checks one against a
 * running panel. The reading half throws FieldError with the path of the offending member, so a
 * malformed expectation is refused before anything is compared. The checking half does not throw
 * for a mismatch: it goes through readings, angles, icons, sliders, variables, events, mouse
 * points and pictures in turn and gathers a line of text for what differs. Elements are looked up
 * by name through find_element, which the value, icon and slider checks share. Pictures are
 * returned with their comparison beside the failure texts, not turned into one.
 */
#include "expectation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "aircraft.h"
#include "files.h"
#include "png.h"
#include "report.h"
#include "scenario_fields.h"
#include "text.h"

namespace gb {
namespace {

using nlohmann::json;
using namespace fields;

// ---- reading ----

// N, or [N, T] with T at least 0.
Expected expected(const json& j, const std::string& where) {
    // A bare number gets tolerance 0, which Expected::holds treats as exact equality; [90, 0.5]
    // instead accepts 89.5 to 90.5, both ends included.
    if (!j.is_array()) return {number(j, where), 0};
    if (j.size() != 2) throw FieldError{where, "expected a number or [number, tolerance]"};
    const Expected e{number(j[0], where + "[0]"), number(j[1], where + "[1]")};
    if (e.within < 0) throw FieldError{where + "[1]", "a tolerance is at least 0"};
    return e;
}

// A non-empty object, each member read by `read`.
template <typename Read>
void members(const json& j, const std::string& where, const char* shape, Read read) {
    // An empty object is refused because it would check nothing and so pass unnoticed.
    if (!j.is_object() || j.empty()) throw FieldError{where, std::string("expected an object of ") + shape};
    // The JSON library keeps an object's members sorted by key, so `read` sees them, and failures
    // are later listed, in that order and not in the order they were written.
    for (auto it = j.begin(); it != j.end(); ++it) read(it.key(), it.value(), member(where, it.key()));
}

// One object, or a list of them, each read by `read`.
template <typename Read>
void one_or_list(const json& j, const std::string& where, Read read) {
    // A single object keeps the plain path in its error messages; an index is added only for a
    // real list.
    if (!j.is_array()) return read(j, where);
    if (j.empty()) throw FieldError{where, "expected an object or a non-empty list"};
    for (size_t i = 0; i < j.size(); ++i) read(j[i], indexed(where, i));
}

// States start at 0, which leaves -1 free for check_expectation to stand for an icon that has no
// state yet.
int state(const json& j, const std::string& where) { return int(integer(j, where, 0, 1000000)); }

// An event is either an id or name alone, or an object that can also pin the value, the source and
// a repeat count. Value and source stay unset when not given, and check_events then accepts
// whatever was sent.
ExpectedEvent event(const json& j, const std::string& where) {
    const auto id = [&](const json& v, const std::string& at) {
        // Stays empty for an unknown name as well as for JSON that is neither string nor number,
        // so both end in the same error below.
        std::optional<uint32_t> e;
        if (v.is_string()) e = event_of(v.get<std::string>());
        if (v.is_number()) e = uint32_t(integer(v, at, 0, 0xFFFFFFFFL));
        if (!e) throw FieldError{at, "expected an event id (\"0x10189\") or name (\"trim_set\"), found " + v.dump()};
        return *e;
    };
    if (!j.is_object()) return {id(j, where)};
    only_keys(j, where, {"event", "value", "source", "count"});
    if (!j.contains("event")) throw FieldError{where, "missing \"event\""};
    ExpectedEvent e{id(j["event"], where + ".event")};
    if (j.contains("value")) e.value = int32_t(integer(j["value"], where + ".value", INT32_MIN, INT32_MAX));
    if (j.contains("source")) e.source = text(j["source"], where + ".source");
    // At least 1, since check_events runs its loop `count` times and 0 would make the entry expect
    // nothing at all.
    if (j.contains("count")) e.count = integer(j["count"], where + ".count", 1, 1000000);
    return e;
}

// Reads one point of a gauge and what it should show there. The gauge may be left out, in which
// case check_mouse takes the panel's sole gauge; x and y are required.
ExpectedMouse mouse(const json& j, const std::string& where) {
    if (!j.is_object())
        throw FieldError{where, "expected {\"gauge\", \"x\", \"y\", \"tooltip\", \"cursor\", \"area\"}"};
    only_keys(j, where, {"gauge", "x", "y", "tooltip", "cursor", "area"});
    for (const char* key : {"x", "y"})
        if (!j.contains(key)) throw FieldError{where, std::string("missing \"") + key + "\""};
    ExpectedMouse m;
    if (j.contains("gauge")) m.gauge = text(j["gauge"], where + ".gauge");
    m.x = int(integer(j["x"], where + ".x", -100000, 100000));
    m.y = int(integer(j["y"], where + ".y", -100000, 100000));
    if (j.contains("tooltip")) m.tooltip = text(j["tooltip"], where + ".tooltip");
    if (j.contains("cursor")) {
        const json& c = j["cursor"];
        // Compared with what cursor_name gives, so the words accepted here are the same ones
        // check_mouse prints in its failures.
        if (c.is_string() && c.get<std::string>() == cursor_name(-1))
            m.cursor = -1;
        else if (c.is_string() && c.get<std::string>() == cursor_name(5))
            m.cursor = 5;
        else if (c.is_number())
            m.cursor = int32_t(integer(c, where + ".cursor", INT32_MIN, INT32_MAX));
        else
            throw FieldError{where + ".cursor", "expected \"arrow\", \"hand\" or a cursor number, found " + c.dump()};
    }
    if (j.contains("area")) m.area = int(integer(j["area"], where + ".area", -1, 1000));
    // A point with none of the three would always pass, so it is refused as a mistake in the
    // expectation.
    if (!m.tooltip && !m.cursor && !m.area) throw FieldError{where, "expects nothing (give tooltip, cursor or area)"};
    return m;
}

// A plain string is the short form: it leaves the tolerance at its defaults and the gauge empty,
// which check_expectation takes as the picture of the whole panel.
ExpectedPicture picture(const json& j, const std::string& where, const std::string& folder) {
    ExpectedPicture p;
    if (j.is_string()) {
        p.given = j.get<std::string>();
    } else if (j.is_object()) {
        only_keys(j, where, {"file", "gauge", "pixels", "channel"});
        if (!j.contains("file")) throw FieldError{where, "missing \"file\""};
        p.given = text(j["file"], where + ".file");
        if (j.contains("gauge")) p.gauge = text(j["gauge"], where + ".gauge");
        if (j.contains("pixels")) p.tolerance.pixels = integer(j["pixels"], where + ".pixels", 0, 1L << 26);
        if (j.contains("channel")) p.tolerance.channel = int(integer(j["channel"], where + ".channel", 0, 255));
    } else {
        throw FieldError{where, "expected a PNG file's path or {\"file\": PATH, ...}"};
    }
    // JSON strings can hold a NUL, at which a C file function would end the path and open some
    // other file than the one written.
    if (p.given.empty() || p.given.find('\0') != std::string::npos)
        throw FieldError{where, "expected a PNG file's path"};
    // Both forms are kept: `file` is what gets opened, while `given` is the path as written, for
    // messages.
    p.file = join_path(folder, p.given);
    return p;
}

// ---- checking ----

struct Found {
    // The gauge belongs to the panel and is only pointed at, whereas `elements` is this result's
    // own report of it, taken at lookup. `index` is a position in that full report, which is also
    // the index element_path and reading_at take.
    const Gauge* gauge = nullptr;
    std::vector<ElementReport> elements;
    size_t index = 0;
};

// The gauge and element a name gives, for a key that reads elements of
// `kinds` (the first preferred for a gauge's name alone); the reason when
// there is none.
std::optional<Found> find_element(const ExpectContext& c, const std::string& name,
                                  const std::vector<std::string>& kinds, std::string* why) {
    // Without a slash, find gives npos and substr then takes the whole name, so the gauge is
    // looked up the same way in both cases.
    const size_t slash = name.find('/');
    const std::string gauge = name.substr(0, slash);
    const Gauge* g = c.runner.panel().find(gauge);
    if (!g) {
        std::vector<std::string> names;
        for (const Gauge* p : c.runner.panel().gauges) names.push_back(p->name());
        *why = "no gauge '" + printable(gauge) + "' on the panel (" + (names.empty() ? "none" : join(names)) + ")";
        return std::nullopt;
    }
    Found f{g, g->report()};
    // The paths of the elements of a fitting kind, collected only to tell the reader what could
    // have been named.
    std::vector<std::string> offered;
    for (size_t i = 0; i < f.elements.size(); ++i)
        if (std::find(kinds.begin(), kinds.end(), f.elements[i].kind) != kinds.end())
            offered.push_back(element_path(*g, i));
    // A name with a slash must match one element's full path, and that element must be of a wanted
    // kind: a needle's path given under "sliders" is not found.
    if (slash != std::string::npos) {
        for (size_t i = 0; i < f.elements.size(); ++i)
            if (std::find(kinds.begin(), kinds.end(), f.elements[i].kind) != kinds.end() &&
                same_name(element_path(*g, i), name))
                return f.index = i, f;
        *why = "no element '" + printable(name) + "' of these (" + (offered.empty() ? "none" : join(offered)) + ")";
        return std::nullopt;
    }
    // The one element of the first kind, else the one of all the others.
    std::vector<size_t> first, others;
    // `kinds` must not be empty, as its first entry is the preferred kind. With needle, slider,
    // icon, a gauge of one needle and three icons gives the needle; one of two needles and a
    // slider is ambiguous, because the lone slider counts only when there is no needle.
    for (size_t i = 0; i < f.elements.size(); ++i)
        if (f.elements[i].kind == kinds[0])
            first.push_back(i);
        else if (std::find(kinds.begin(), kinds.end(), f.elements[i].kind) != kinds.end())
            others.push_back(i);
    // The comma expression stores the index first and then returns `f`, so the caller gets it
    // already pointing at the element.
    if (first.size() == 1 || (first.empty() && others.size() == 1))
        return f.index = (first.empty() ? others : first)[0], f;
    *why = g->name() + " has " + (offered.empty() ? "none of these" : join(offered)) + ": name one";
    return std::nullopt;
}

// Builds the tail of a failure, such as "reads 1200 ft, expected 1000 within 50"; an empty unit
// leaves no stray space.
std::string reads(const std::string& what, double got, const std::string& unit, const Expected& want) {
    return what + " " + number_text(got) + (unit.empty() ? "" : " " + unit) + ", expected " + want.text();
}

// Checks named elements for both "readings" and "angles". With `angles`, needles alone qualify and
// the direction they point in is compared; otherwise it is the value the element shows, with its
// unit. Each entry adds at most one failure, and a failed one does not stop the rest.
void check_values(const ExpectContext& c, const std::vector<ExpectedValue>& values, const std::string& key, bool angles,
                  std::vector<std::string>& out) {
    for (const ExpectedValue& v : values) {
        const std::string at = key + "." + printable(v.name) + ": ";
        std::string why;
        const auto f = angles ? find_element(c, v.name, {"needle"}, &why)
                              : find_element(c, v.name, {"needle", "slider", "icon"}, &why);
        if (!f) {
            out.push_back(at + why);
            continue;
        }
        // The direction is the starting point for both cases; for readings, value and unit are
        // replaced together just below so that the message never pairs a reading with "deg".
        std::optional<double> got = f->elements[f->index].direction;
        std::string unit = "deg";
        if (!angles) {
            const ElementReading r = reading_at(*f->gauge, f->index, c.runner.host().aircraft());
            got = r.value, unit = r.unit;
        }
        // No value is reported apart from a wrong one, and must be caught here because the next
        // branch dereferences it.
        if (!got)
            out.push_back(at + "not updated yet");
        else if (!v.value.holds(*got))
            out.push_back(at + reads(angles ? "points at" : "reads", *got, unit, v.value));
    }
}

// Gives the id in hex, followed by the name in brackets when event_name has one.
std::string event_text(uint32_t event) {
    const std::string name = event_name(event);
    return hex(event) + (name.empty() ? "" : " (" + name + ")");
}

std::string sent_text(const SentEvent& e) {
    return event_text(e.event) + " with " + std::to_string(e.value) + " from " + printable(e.source);
}

// Compares the events sent since `events_from` with the wanted ones, position by position: order
// matters and nothing may be missing or extra. It stops at the first difference, since one lost or
// added event would shift all the later ones and bury the cause.
void check_events(const ExpectContext& c, const std::vector<ExpectedEvent>& want, std::vector<std::string>& out) {
    const auto& all = c.runner.host().aircraft().events;
    // The start is clamped to the list's size, so that a log now shorter than `events_from` gives
    // an empty list and not an iterator past the end.
    const std::vector<SentEvent> sent(all.begin() + long(std::min(c.events_from, all.size())), all.end());
    // Position in `sent`, carried across all wanted entries and their repeats. Wanting A twice and
    // then B looks at positions 0, 1 and 2; if A, B was sent, the failure is that event 2 is B
    // where A was expected.
    size_t at = 0;
    for (const ExpectedEvent& w : want)
        for (long n = 0; n < w.count; ++n, ++at) {
            std::string expect = event_text(w.event);
            if (w.value) expect += " with " + std::to_string(*w.value);
            if (w.source) expect += " from " + printable(*w.source);
            if (at >= sent.size()) {
                out.push_back("events: " + std::to_string(sent.size()) + " sent, expected " + expect + " as event " +
                              std::to_string(at + 1));
                return;
            }
            const SentEvent& s = sent[at];
            if (s.event != w.event || (w.value && s.value != *w.value) || (w.source && s.source != *w.source)) {
                out.push_back("events: event " + std::to_string(at + 1) + " is " + sent_text(s) + ", expected " +
                              expect);
                return;
            }
        }
    // Reached only when all wanted events matched. With an empty wanted list this is the whole
    // check: a single event sent is then a failure.
    if (at < sent.size())
        out.push_back("events: " + std::to_string(sent.size() - at) + " more sent than expected, the first " +
                      sent_text(sent[at]));
}

// Asks the gauge what it shows at one point and compares just the parts that were given. Tooltip,
// cursor and area are judged separately, so one point can add up to three failures.
void check_mouse(const ExpectContext& c, const ExpectedMouse& m, std::vector<std::string>& out) {
    const std::string at = "mouse (" + std::to_string(m.x) + ", " + std::to_string(m.y) + "): ";
    const Gauge* g = nullptr;
    // Leaving the gauge out works only when the panel holds exactly one; with none or several, `g`
    // stays null and the failure asks for a name.
    if (!m.gauge.empty())
        g = c.runner.panel().find(m.gauge);
    else if (c.runner.panel().gauges.size() == 1)
        g = c.runner.panel().gauges[0];
    if (!g) {
        out.push_back(at + (m.gauge.empty() ? "name the gauge (\"gauge\")" : "no gauge '" + printable(m.gauge) + "'"));
        return;
    }
    const PointInfo p = g->info(m.x, m.y);
    if (m.tooltip) {
        // An expected tooltip starting with "0x" is matched against the help id in hex, any other
        // against the tooltip's text, which must agree exactly. The failure prints both, whichever
        // was asked for.
        const bool by_id = m.tooltip->rfind("0x", 0) == 0;
        const std::string shown = by_id ? hex(p.help_id) : tooltip_text(p.help_id);
        if (by_id ? !same_name(shown, *m.tooltip) : shown != *m.tooltip)
            out.push_back(at + "tooltip \"" + printable(tooltip_text(p.help_id)) + "\" (" + hex(p.help_id) +
                          "), expected \"" + printable(*m.tooltip) + "\"");
    }
    if (m.cursor && p.cursor != *m.cursor)
        out.push_back(at + "cursor " + cursor_name(p.cursor) + ", expected " + cursor_name(*m.cursor));
    if (m.area && p.area != *m.area)
        out.push_back(at + "area " + std::to_string(p.area) + ", expected " + std::to_string(*m.area));
}

}  // namespace

// Both bounds are inclusive when there is a tolerance. A NaN never holds, because it compares
// false in either branch.
bool Expected::holds(double got) const { return within == 0 ? got == value : std::fabs(got - value) <= within; }

// Mentions the tolerance only when there is one, matching the two cases of holds.
std::string Expected::text() const { return number_text(value) + (within > 0 ? " within " + number_text(within) : ""); }

// Reads the whole object or throws at the first bad member, so a caller never gets a half-read
// Expectation. `where` is the path that errors are reported under, and `folder` is what picture
// paths are joined to.
Expectation parse_expectation(const json& j, const std::string& where, const std::string& folder) {
    if (!j.is_object() || j.empty()) throw FieldError{where, "expected an object of what to expect"};
    only_keys(j, where, {"readings", "angles", "icons", "sliders", "vars", "events", "mouse", "faults", "picture"});
    Expectation e;
    const auto at = [&](const char* key) { return where + "." + key; };
    if (j.contains("readings"))
        members(j["readings"], at("readings"), "element: number",
                [&](const auto& k, const auto& v, const std::string& w) {
                    e.readings.push_back({k, expected(v, w)});
                });
    if (j.contains("angles"))
        members(j["angles"], at("angles"), "needle: degrees", [&](const auto& k, const auto& v, const std::string& w) {
            e.angles.push_back({k, expected(v, w)});
        });
    if (j.contains("icons"))
        members(j["icons"], at("icons"), "gauge: [states] or icon: state",
                [&](const auto& k, const auto& v, const std::string& w) {
                    ExpectedIcons icons{k};
                    // A list stands for all the icons of the gauge named by the key, in report
                    // order, while a single number stands for one icon. `one` records which it
                    // was, because [2] and 2 hold the same states but are looked up differently.
                    if (v.is_array()) {
                        if (v.empty()) throw FieldError{w, "expected the states of the gauge's icons"};
                        for (size_t i = 0; i < v.size(); ++i) icons.states.push_back(state(v[i], indexed(w, i)));
                    } else {
                        icons.states = {state(v, w)};
                        icons.one = true;
                    }
                    e.icons.push_back(icons);
                });
    if (j.contains("sliders"))
        members(j["sliders"], at("sliders"), "slider: [x, y]", [&](const auto& k, const auto& v, const std::string& w) {
            if (!v.is_array() || v.size() != 2) throw FieldError{w, "expected [x, y]"};
            e.sliders.push_back({k, expected(v[0], w + "[0]"), expected(v[1], w + "[1]")});
        });
    if (j.contains("vars"))
        members(j["vars"], at("vars"), "variable: number", [&](const auto& k, const auto& v, const std::string& w) {
            // The token is resolved while reading; check_expectation falls back on it when
            // find_variable does not know the name.
            e.vars.push_back({k, expected(v, w), variable(k, at("vars"))});
        });
    if (j.contains("events")) {
        const json& list = j["events"];
        if (!list.is_array()) throw FieldError{at("events"), "expected a list of events ([] for none)"};
        // Engaged before the loop so that [] becomes an empty list, meaning no events may be sent.
        // Without the key, `events` stays unset and events are not checked.
        e.events.emplace();
        for (size_t i = 0; i < list.size(); ++i) e.events->push_back(event(list[i], indexed(at("events"), i)));
    }
    if (j.contains("mouse"))
        one_or_list(j["mouse"], at("mouse"),
                    [&](const auto& v, const std::string& w) { e.mouse.push_back(mouse(v, w)); });
    if (j.contains("faults")) {
        const json& list = j["faults"];
        if (!list.is_array() || list.empty()) throw FieldError{at("faults"), "expected a list of texts"};
        for (size_t i = 0; i < list.size(); ++i) {
            e.faults.push_back(text(list[i], indexed(at("faults"), i)));
            if (e.faults.back().empty()) throw FieldError{indexed(at("faults"), i), "an empty text matches anything"};
        }
    }
    if (j.contains("picture"))
        one_or_list(j["picture"], at("picture"),
                    [&](const auto& v, const std::string& w) { e.pictures.push_back(picture(v, w, folder)); });
    return e;
}

// Goes on after a failure, so one run reports mismatches from all the kinds it checks. Text
// mismatches go to `failures`; a picture's outcome is in its entry in `pictures`, which the caller
// has to look at as well. Those entries point into `e`, so the Expectation must outlive the
// result.
CheckResult check_expectation(const Expectation& e, const ExpectContext& c) {
    CheckResult r;
    check_values(c, e.readings, "readings", false, r.failures);
    check_values(c, e.angles, "angles", true, r.failures);
    for (const ExpectedIcons& want : e.icons) {
        const std::string at = "icons." + printable(want.name) + ": ";
        std::string why;
        std::vector<int> shown;
        if (want.one) {
            const auto f = find_element(c, want.name, {"icon"}, &why);
            // An icon that is found but has no state leaves `shown` empty, which differs from the
            // one wanted state and is reported as "shows []".
            if (f && f->elements[f->index].icon_state) shown.push_back(*f->elements[f->index].icon_state);
        } else if (const Gauge* g =
                       want.name.find('/') == std::string::npos ? c.runner.panel().find(want.name) : nullptr) {
            // An icon without a state is entered as -1 and not skipped, so the others keep their
            // places in the list; -1 never matches, as wanted states are at least 0.
            for (const ElementReport& el : g->report())
                if (el.kind == "icon") shown.push_back(el.icon_state.value_or(-1));
        } else {
            why = "no gauge '" + printable(want.name) + "' (a list of states is a gauge's; name an icon for one)";
        }
        // `why` doubles as the flag for a failed lookup: it is still empty when the icon or gauge
        // was found.
        if (!why.empty()) {
            r.failures.push_back(at + why);
            continue;
        }
        // Length and order count as well as values: with [0, 2] expected, a gauge showing [0, 2,
        // 1] fails.
        if (shown != want.states) {
            const auto list = [](const std::vector<int>& v) {
                std::vector<std::string> words;
                for (int s : v) words.push_back(std::to_string(s));
                return "[" + join(words) + "]";
            };
            r.failures.push_back(at + "shows " + list(shown) + ", expected " + list(want.states));
        }
    }
    for (const ExpectedSlider& want : e.sliders) {
        const std::string at = "sliders." + printable(want.name) + ": ";
        std::string why;
        const auto f = find_element(c, want.name, {"slider"}, &why);
        if (!f) {
            r.failures.push_back(at + why);
            continue;
        }
        // Refers into the report held by `f`, so it is valid only while `f` is, to the end of this
        // pass of the loop.
        const auto& top_left = f->elements[f->index].slider_top_left;
        // Tested first because the comparisons after it dereference the position. Both coordinates
        // share one failure that shows the full pair.
        if (!top_left)
            r.failures.push_back(at + "not updated yet");
        else if (!want.x.holds(top_left->first) || !want.y.holds(top_left->second))
            r.failures.push_back(at + "at [" + number_text(top_left->first) + ", " + number_text(top_left->second) +
                                 "], expected [" + want.x.text() + ", " + want.y.text() + "]");
    }
    // A variable is read from the aircraft itself, not from what a gauge shows: through value_in
    // when its name is known, otherwise by its token.
    for (const ExpectedValue& v : e.vars) {
        const VariableName* name = find_variable(v.name);
        const double got =
            name ? c.runner.host().aircraft().value_in(*name) : c.runner.host().aircraft().value(v.token);
        if (!v.value.holds(got))
            r.failures.push_back("vars." + printable(v.name) + ": " + reads("is", got, "", v.value));
    }
    if (e.events) check_events(c, *e.events, r.failures);
    for (const ExpectedMouse& m : e.mouse) check_mouse(c, m, r.failures);
    for (const ExpectedPicture& p : e.pictures) {
        PictureCheck pc{&p};
        // Without a gauge the runner's picture is compared; with one, the host's picture of that
        // gauge alone. An unknown gauge becomes a failure text and gets no entry in `pictures`.
        if (p.gauge.empty()) {
            pc.actual = c.runner.picture();
        } else if (const Gauge* g = c.runner.panel().find(p.gauge)) {
            pc.actual = c.runner.host().picture(*g);
        } else {
            r.failures.push_back("picture " + printable(p.given) + ": no gauge '" + printable(p.gauge) + "'");
            continue;
        }
        // If the PNG cannot be read, the entry is still added with the actual picture, the error
        // and no comparison, so an absent comparison must not be taken for a match.
        pc.golden = read_png(p.file, &pc.golden_error);
        if (pc.golden) pc.comparison = compare_pictures(*pc.golden, pc.actual, p.tolerance);
        // Moved, since the entry holds whole pictures that would otherwise be copied.
        r.pictures.push_back(std::move(pc));
    }
    return r;
}

}  // namespace gb
