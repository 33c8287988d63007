/*
 * Turns the host's raw element reports into readings with names and units, and those into one line
 * of words. readings_of does the main work: it walks Gauge::report in order, lets shown_variable
 * pick the table entry an element stands for, and converts the value to the dial's unit.
 * reading_at and gauge_summary start from its result. element_path and readings_of number elements
 * of a kind the same way, and reading_at depends on that to match one by its path.
 */
#include "readings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "text.h"

namespace gb {
namespace {

// Passes over dial-unit entries, so a token resolves to its host-unit entry; the first match in
// table order wins.
const VariableName* host_name(uint32_t token) {
    for (const VariableName& v : variables())
        if (v.token == token && !v.dial_unit) return &v;
    return nullptr;
}

// The variable an element shows, by the rules of readings.h; null for none.
const VariableName* shown_variable(const ElementReport& e) {
    // A bound element is settled here; tokens 0 and 1 fall through to the lookups below.
    if (e.token > 1) {
        const bool others =
            std::any_of(e.looked_up.begin(), e.looked_up.end(), [&](uint32_t t) { return t != e.token; });
        // A callback that looked up just its own token keeps the name: for token 187, lookups of
        // 187 alone show that variable, while 187 and 390 show none.
        return others && e.from_callback ? nullptr : host_name(e.token);
    }
    const VariableName* named = nullptr;
    // Lookups without a pilot's label are passed over, so they neither name the element nor make
    // the choice ambiguous.
    for (uint32_t t : e.looked_up)
        if (const VariableName* v = host_name(t); v && !v->label.empty()) {
            if (named) return nullptr;  // more than one: a value of its own
            named = v;
        }
    return named;
}

std::string state_word(int state) { return state == 0 ? "off" : state == 1 ? "on" : "state " + std::to_string(state); }

// "left engine" of "left engine L": all but the last word; empty for one word.
std::string all_but_last_word(const std::string& label) {
    const size_t space = label.rfind(' ');
    return space == std::string::npos ? std::string() : label.substr(0, space);
}

}  // namespace

std::string reading_text(double v, int decimals) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char s[48];
    if (decimals >= 0)
        std::snprintf(s, sizeof s, "%.*f", std::min(decimals, 6), v);
    else
        std::snprintf(s, sizeof s, "%.4g", v);
    return s;
}

// Counts the elements of the same kind up to and including `index`: for needle, icon, icon, index
// 2 gives "icon2". An index past the end throws std::out_of_range from at().
std::string element_path(const Gauge& gauge, size_t index) {
    const std::vector<ElementReport> elements = gauge.report();
    int n = 0;
    for (size_t i = 0; i <= index && i < elements.size(); ++i) n += elements[i].kind == elements.at(index).kind;
    return gauge.name() + "/" + elements.at(index).kind + std::to_string(n);
}

std::vector<ElementReading> readings_of(const Gauge& gauge, const Aircraft& aircraft) {
    std::vector<ElementReading> out;
    const std::vector<ElementReport> elements = gauge.report();
    std::map<std::string, int> counts;  // of each kind so far
    for (const ElementReport& e : elements) {
        const int n = ++counts[e.kind];
        if (e.kind == "static") continue;
        ElementReading r;
        r.path = gauge.name() + "/" + e.kind + std::to_string(n);
        r.kind = e.kind;
        // A slider that moves along both axes is read by `reading`; x_reading serves the purely
        // horizontal one.
        const bool along_x = e.kind == "slider" && e.moves_x && !e.moves_y;
        const std::optional<double> raw = along_x ? e.x_reading : e.reading;
        // Stays the raw value when no variable is found, and then has no unit.
        r.value = raw;
        if (const VariableName* host = shown_variable(e)) {
            // The name, token and label come from the host-unit entry, while unit and decimals
            // come from the dial entry. Without a dial entry the host entry serves for both.
            const VariableName* dial = host->other.empty() ? nullptr : find_variable(host->other);
            const VariableName& in = dial ? *dial : *host;
            r.variable = host->name, r.token = host->token, r.label = host->label;
            r.unit = in.symbol, r.decimals = in.decimals;
            // A raw manifold value of 24960, at 1040 to the inHg, becomes 24. A callback's value
            // skips the division, since it would otherwise be converted twice.
            if (raw && !e.from_callback) r.value = *raw / aircraft.per(in);
        }
        r.degrees = e.direction;
        r.state = e.icon_state;
        if (e.slider_drawn) {
            // Taking 1 off before halving picks the upper or left of two middle pixels: a marker 8
            // wide has its middle at left edge + 3, and so does one 7 wide.
            if (e.moves_x) r.column = e.slider_drawn->first + (e.width - 1) / 2;
            // A slider that moves along neither axis still gets a row, so a drawn marker has a
            // position to tell.
            if (e.moves_y || !e.moves_x) r.row = e.slider_drawn->second + (e.height - 1) / 2;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Finds the reading by path, not by index, because readings_of leaves static elements out and its
// indexes differ from those of the report. A static element matches nothing and gets the bare path
// and kind at the end.
ElementReading reading_at(const Gauge& gauge, size_t index, const Aircraft& aircraft) {
    const std::string path = element_path(gauge, index);
    for (const ElementReading& r : readings_of(gauge, aircraft))
        if (r.path == path) return r;
    return {.path = path, .kind = gauge.report().at(index).kind};
}

// Labelled readings come first, then unlabelled ones, then the unlabelled icons gathered into one
// part, and last what the host refused. A faulted gauge returns before its elements are read.
std::string gauge_summary(const Gauge& gauge, const Aircraft& aircraft) {
    if (gauge.faulted()) return "faulted, drawn crossed out";
    std::vector<std::string> named, unnamed, icons;
    std::string last_group;      // the label's words before its last, of the icon named just before
    bool last_was_icon = false;  // the reading named just before is an icon's
    for (const ElementReading& r : readings_of(gauge, aircraft)) {
        const std::string value =
            r.value ? reading_text(*r.value, r.decimals) + (r.unit.empty() ? "" : " " + r.unit) : "not updated";
        if (r.kind == "icon") {
            const std::string state = r.state ? state_word(*r.state) : "not updated";
            if (r.label.empty()) {
                // Leaves last_group and last_was_icon as they are, so labelled icons on either
                // side of an unlabelled one still read as one list.
                icons.push_back(state);
                continue;
            }
            // "left engine L on, R on": a label that shares all but its last word with the one before gives that word.
            const std::string group = all_but_last_word(r.label);
            const bool same = !group.empty() && group == last_group;
            // Has to be worked out before the next line overwrites both variables. For "left
            // engine L", "left engine R", "right engine L", the second is shortened to "R on"; the
            // third has a new group and keeps its full label, but still joins the same part after
            // a comma.
            const bool after_icon = !last_group.empty() || last_was_icon;
            last_group = group, last_was_icon = true;
            const std::string said = same ? r.label.substr(group.size() + 1) + " " + state : r.label + " " + state;
            if (after_icon && !named.empty())
                named.back() += ", " + said;  // the switches of one panel read as one list
            else
                named.push_back(said);
            continue;
        }
        // A needle or slider ends the run of icons, so the next labelled icon starts a part of its
        // own.
        last_group.clear(), last_was_icon = false;
        std::string where;
        if (r.kind == "needle" && r.degrees)
            where = "needle at " + reading_text(*r.degrees, 1) + " deg";
        else if (r.row && r.column)
            where = "marker at (" + std::to_string(*r.column) + ", " + std::to_string(*r.row) + ")";
        else if (r.row)
            where = "marker at row " + std::to_string(*r.row);
        else if (r.column)
            where = "marker at column " + std::to_string(*r.column);
        if (!r.label.empty())
            named.push_back(r.label + " " + value + (where.empty() ? "" : ", " + where));
        else if (r.kind == "needle" && r.value)
            unnamed.push_back("needle " + value + " at " + reading_text(r.degrees.value_or(0), 1) + " deg");
        else if (r.kind == "needle")
            unnamed.push_back(where + ", not updated");
        else
            unnamed.push_back(where);
    }
    if (!icons.empty()) unnamed.push_back((icons.size() == 1 ? "icon " : "icons ") + join(icons, " "));
    std::vector<std::string> parts = named;
    parts.insert(parts.end(), unnamed.begin(), unnamed.end());
    // Reached by a gauge whose elements are all static, so the summary is not left empty.
    if (parts.empty()) parts.push_back("nothing that moves");
    for (const std::string& f : gauge.faults()) parts.push_back("refused: " + f);
    return join(parts, "; ");
}

}  // namespace gb
