#include "report.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "apng.h"

namespace gb {
namespace {

// Host seconds to the microsecond: the sum of many ticks carries float noise.
double seconds(double t) { return std::round(t * 1e6) / 1e6; }

}  // namespace

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", unsigned(v));
    return s;
}

std::string tooltip_text(uint32_t help_id) {
    switch (help_id) {
        case 0xA86E: return "Manifold pressure";
        case 0xAB28: return "Fuel flow";
        case 0xA812: return "Engine RPM";
        case 0xA813: return "Fuel quantity";
        case 0xA804: return "Magnetos";
        case 0xAB54: return "Automatic trim";
        case 0: return "";
        default: return "help " + hex(help_id);
    }
}

std::string cursor_name(int32_t cursor) {
    switch (cursor) {
        case -1: return "arrow";
        case 5: return "hand";
        default: return "cursor " + std::to_string(cursor);
    }
}

nlohmann::json element_json(const ElementReport& e) {
    nlohmann::json j = {{"kind", e.kind}, {"bitmap", hex(e.bitmap)}};
    if (e.reading) j["reading"] = *e.reading;
    if (e.direction) j["direction"] = *e.direction;
    if (e.slider_top_left) j["top_left"] = {e.slider_top_left->first, e.slider_top_left->second};
    if (e.icon_state) j["state"] = *e.icon_state;
    return j;
}

nlohmann::json gauge_json(const Gauge& g) {
    nlohmann::json elements = nlohmann::json::array();
    for (const ElementReport& e : g.report()) elements.push_back(element_json(e));
    nlohmann::json j = {{"name", g.name()}, {"module", g.module().path()}, {"x", g.x}, {"y", g.y},
                        {"width", g.width}, {"height", g.height}, {"elements", elements}};
    if (!g.faults().empty()) j["faults"] = g.faults();
    return j;
}

nlohmann::json event_json(const SentEvent& e) {
    return {{"time", seconds(e.time)}, {"event", hex(e.event)}, {"value", e.value}, {"source", e.source}};
}

nlohmann::json click_json(const ClickRecord& c) {
    nlohmann::json j = {{"time", seconds(c.time)},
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

nlohmann::json host_report(const Host& host, long updates, const std::vector<ClickRecord>& clicks) {
    const Aircraft& aircraft = host.aircraft();
    nlohmann::json gauges = nlohmann::json::array(), events = nlohmann::json::array(),
                   clicks_j = nlohmann::json::array(), unknown = nlohmann::json::array();
    for (const Gauge* g : host.gauges()) gauges.push_back(gauge_json(*g));
    for (const SentEvent& e : aircraft.events) events.push_back(event_json(e));
    for (const ClickRecord& c : clicks) clicks_j.push_back(click_json(c));
    for (uint32_t t : aircraft.unknown_tokens) unknown.push_back({{"token", t}, {"name", Aircraft::name_of(t)}});
    return {{"time", seconds(aircraft.time)},     {"updates", updates}, {"update_rate", host.update_rate_hz},
            {"gauges", gauges},          {"events", events},   {"clicks", clicks_j},
            {"unknown_tokens", unknown}};
}

std::string temp_path_for(const std::string& path) {
    return path + ".tmp" + std::to_string(GetCurrentProcessId());
}

bool commit_temp(const std::string& temp, const std::string& path, std::string* error) {
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        std::remove(temp.c_str());
        if (error) *error = path + ": cannot be written (rename failed, error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

bool write_file_atomic(const std::string& path, const std::string& content, std::string* error) {
    const std::string temp = temp_path_for(path);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) *error = path + ": cannot be written";
        return false;
    }
    const bool wrote = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !wrote) {
        std::remove(temp.c_str());
        if (error) *error = path + ": write failed";
        return false;
    }
    return commit_temp(temp, path, error);
}

bool write_png_atomic(const Canvas& canvas, const std::string& path, std::string* error) {
    auto png = encode_png(canvas);
    if (!png) {
        if (error) *error = path + ": PNG encoder failed";
        return false;
    }
    return write_file_atomic(path, std::string(png->begin(), png->end()), error);
}

bool make_folders(const std::string& path, std::string* error) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!partial.empty() && partial.back() != ':') {
                const DWORD a = GetFileAttributesA(partial.c_str());
                if (a == INVALID_FILE_ATTRIBUTES) {
                    if (!CreateDirectoryA(partial.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                        if (error) *error = partial + ": cannot create the folder";
                        return false;
                    }
                } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
                    if (error) *error = partial + ": is a file, not a folder";
                    return false;
                }
            }
        }
        if (i < path.size()) partial += path[i];
    }
    return true;
}

}  // namespace gb
