/*
 * Puts a host's state into JSON and a click into words. host_report assembles the document from
 * the builders above it: gauge_json, which joins each element with its reading, event_json and
 * click_json. click_line says where a click was and leaves what it did to click_summary. Most
 * optional fields are left out when they have no value, but a click's area, event and
 * handler_result are written as null instead.
 */
#include "report.h"

#include <cmath>
#include <cstdio>

#include "readings.h"
#include "text.h"

namespace gb {
namespace {

// Host seconds to the microsecond: the sum of many ticks carries float noise.
double seconds(double t) { return std::round(t * 1e6) / 1e6; }

// "(x, y)"
std::string point(int x, int y) {
    char s[32];
    std::snprintf(s, sizeof s, "(%d, %d)", x, y);
    return s;
}

}  // namespace

const char* tool_version() { return GAUGEBENCH_VERSION; }

// An ordered_json keeps the order of insertion, so format and version stay ahead of fields added
// later; a plain nlohmann::json sorts its keys.
nlohmann::ordered_json json_document() { return {{"format", json_format}, {"version", tool_version()}}; }

// Help id 0 gives empty text, and an id not listed here still gives something to show: "help" and
// its number in hex.
std::string tooltip_text(uint32_t help_id) {
    switch (help_id) {
        case 0xA86E:
            return "Manifold pressure";
        case 0xAB28:
            return "Fuel flow";
        case 0xA812:
            return "Engine RPM";
        case 0xA813:
            return "Fuel quantity";
        case 0xA804:
            return "Magnetos";
        case 0xAB54:
            return "Automatic trim";
        case 0:
            return "";
        default:
            return "help " + hex(help_id);
    }
}

// A number without a name here is passed on as text, so 7 becomes "cursor 7".
std::string cursor_name(int32_t cursor) {
    switch (cursor) {
        case -1:
            return "arrow";
        case 5:
            return "hand";
        default:
            return "cursor " + std::to_string(cursor);
    }
}

// JSON has no NaN or infinity, and nlohmann writes such a double as null when dumped, which would
// lose which of the three it was. Readers of a number field must therefore accept a string too.
nlohmann::json json_number(double v) {
    if (std::isfinite(v)) return v;
    return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
}

// Works in two halves. Fields from the host's report come first, with "reading" as the raw value;
// those from `r` follow, with "value" in the dial's unit. For a static element `r` is null: it
// gets no path and stops at the early return.
nlohmann::json element_json(const ElementReport& e, const ElementReading* r) {
    nlohmann::json j;
    if (r) j["path"] = r->path;
    j["kind"] = e.kind;
    j["bitmap"] = hex(e.bitmap);
    if (e.reading) j["reading"] = json_number(*e.reading);
    if (e.direction) j["direction"] = json_number(*e.direction);
    // Two plain values in braces make a JSON array, x before y.
    if (e.slider_top_left)
        j["top_left"] = {json_number(e.slider_top_left->first), json_number(e.slider_top_left->second)};
    if (e.icon_state) j["state"] = *e.icon_state;
    if (!r) return j;
    if (!r->variable.empty()) j["variable"] = {{"name", r->variable}, {"token", r->token}, {"label", r->label}};
    if (r->value) j["value"] = json_number(*r->value);
    if (!r->unit.empty()) j["unit"] = r->unit;
    if (r->row) j["row"] = *r->row;
    if (r->column) j["column"] = *r->column;
    return j;
}

// readings_of and the loop below walk the same report, and their agreement on what to skip is what
// pairs an element with its reading.
nlohmann::json gauge_json(const Gauge& g, const Aircraft& aircraft) {
    const std::vector<ElementReading> readings = readings_of(g, aircraft);
    nlohmann::json elements = nlohmann::json::array();
    size_t next = 0;  // the readings are of the moving elements, in the same order
    for (const ElementReport& e : g.report()) {
        // For static, needle, static, icon, the needle takes readings[0] and the icon readings[1].
        // If readings_of came to skip another kind, later pairs would shift, so the two tests must
        // change together. The size check keeps the index within the vector.
        const bool moving = e.kind != "static" && next < readings.size();
        elements.push_back(element_json(e, moving ? &readings[next++] : nullptr));
    }
    nlohmann::json j = {{"name", g.name()},
                        {"module", g.module().path()},
                        {"x", g.x},
                        {"y", g.y},
                        {"width", g.width},
                        {"height", g.height},
                        {"elements", elements},
                        {"summary", gauge_summary(g, aircraft)}};
    // "faults" lists what was refused while the gauge ran on; "fault" is the one line for a gauge
    // that has stopped on a fault. Both keys are absent when there is nothing to tell.
    if (!g.faults().empty()) j["faults"] = g.faults();
    if (g.faulted()) j["fault"] = g.fault();
    return j;
}

nlohmann::json event_json(const SentEvent& e) {
    return {{"time", seconds(e.time)}, {"event", hex(e.event)}, {"value", e.value}, {"source", e.source}};
}

nlohmann::json click_json(const ClickRecord& c) {
    // event and handler_result start as null and are filled in below, so a click entry has the
    // same keys whatever the click did. A negative area, meaning that none was hit, is written as
    // null too.
    nlohmann::json j = {
        {"time", seconds(c.time)},
        {"gauge", c.gauge},
        {"x", c.x},
        {"y", c.y},
        {"tooltip", {{"help_id", hex(c.result.at.help_id)}, {"text", tooltip_text(c.result.at.help_id)}}},
        {"cursor", {{"id", c.result.at.cursor}, {"name", cursor_name(c.result.at.cursor)}}},
        {"area", c.result.at.area >= 0 ? nlohmann::json(c.result.at.area) : nlohmann::json()},
        {"event", nullptr},
        {"handler_result", nullptr}};
    if (c.result.event_sent) j["event"] = hex(*c.result.event_sent);
    if (c.result.handler_result) j["handler_result"] = *c.result.handler_result;
    return j;
}

// The order of the tests decides the wording: no area, then an event sent by the area itself, then
// a handler's result, and last an area that has neither.
std::string click_summary(const ClickResult& r) {
    if (r.at.area < 0) return "no area here";
    std::string s = "area " + std::to_string(r.at.area) + ": ";
    std::vector<std::string> events;
    // Gathered before the cases split, because both an area's own event and a handler's events are
    // told from this list. event_sent merely selects the wording.
    for (const SentEvent& e : r.events) events.push_back(hex(e.event) + " with value " + std::to_string(e.value));
    if (r.event_sent) return s + "sent event " + join(events, ", then ");
    if (r.handler_result)
        return s + "called its handler, which returned " + std::to_string(*r.handler_result) + " and sent " +
               (events.empty() ? "nothing" : join(events, ", then "));
    return s + "takes no left click";
}

// A click given as a panel pixel is told with both positions, the panel's and the gauge's, and an
// empty gauge name there means it hit none. Other clicks have just the gauge's position, with the
// gauge's name unless `alone`.
std::string click_line(const ClickRecord& c, bool alone) {
    if (c.panel_pixel) {
        const std::string at = "click " + point(c.panel_pixel->first, c.panel_pixel->second);
        if (c.gauge.empty()) return at + ": on no gauge";
        return at + " on " + c.gauge + " at " + point(c.x, c.y) + ": " + click_summary(c.result);
    }
    const std::string at = "click " + (alone ? "" : c.gauge + " ") + point(c.x, c.y) + ": ";
    // The result of a refused gauge's click holds no outcome, so it is not put into words; its
    // default fields would read as if a click had been tried.
    return at + (c.refused ? "the gauge was refused; nothing done" : click_summary(c.result));
}

// `updates` is the caller's count and goes in as given; the time and the values are the aircraft's
// at the moment of the call, so the report belongs after the last update.
nlohmann::json host_report(const Host& host, long updates, const std::vector<ClickRecord>& clicks) {
    const Aircraft& aircraft = host.aircraft();
    nlohmann::json gauges = nlohmann::json::array(), events = nlohmann::json::array(),
                   clicks_j = nlohmann::json::array(), unknown = nlohmann::json::array();
    for (const Gauge* g : host.gauges()) gauges.push_back(gauge_json(*g, aircraft));
    for (const SentEvent& e : aircraft.events) events.push_back(event_json(e));
    for (const ClickRecord& c : clicks) clicks_j.push_back(click_json(c));
    for (uint32_t t : aircraft.unknown_tokens()) unknown.push_back({{"token", t}, {"name", Aircraft::name_of(t)}});
    // Every listed variable a gauge read, at the end, in its units.
    nlohmann::json read = nlohmann::json::array();
    // Goes through the table rather than the tokens read, which gives table order and leaves out
    // tokens the table does not list.
    for (const VariableName& v : variables()) {
        // A dial-unit entry gets no row of its own: it appears as "dial" under its host-unit
        // entry.
        if (v.dial_unit || !aircraft.read_tokens().count(v.token)) continue;
        nlohmann::json j = {
            {"name", v.name}, {"token", v.token}, {"value", json_number(aircraft.value_in(v))}, {"unit", v.unit}};
        // The same quantity in the dial's unit: manifold at 24960 carries manifold_inhg at 24. An
        // entry without a partner has no "dial" key.
        if (const VariableName* d = v.other.empty() ? nullptr : find_variable(v.other))
            j["dial"] = {{"name", d->name}, {"value", json_number(aircraft.value_in(*d))}, {"unit", d->unit}};
        read.push_back(j);
    }
    nlohmann::json report = {{"format", json_format},
                             {"version", tool_version()},
                             {"time", seconds(aircraft.time)},
                             {"updates", updates},
                             {"update_rate", host.update_rate_hz},
                             {"gauges", gauges},
                             {"variables", read},
                             {"events", events},
                             {"clicks", clicks_j},
                             {"unknown_tokens", unknown}};
    // The key appears just when a placement was refused, so a report without it had none.
    if (!host.refused().empty()) {
        nlohmann::json refused = nlohmann::json::array();
        for (const RefusedPlacement& r : host.refused())
            refused.push_back({{"name", r.name},
                               {"reason", r.reason},
                               {"x", r.x},
                               {"y", r.y},
                               {"width", r.width},
                               {"height", r.height}});
        report["refused"] = refused;
    }
    return report;
}

}  // namespace gb
