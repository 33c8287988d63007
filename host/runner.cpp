/*
 * Brings a panel, or one gauge alone, to a wanted state and gathers what it shows. run is made of
 * the single steps below it: settings go to the aircraft, ticks and clicks to the host, and the
 * picture, readings and report are read back after the last update. write_still stands apart and
 * puts a picture and its report on disk.
 */
#include "runner.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "files.h"
#include "png.h"
#include "readings.h"
#include "text.h"

namespace gb {

Runner::Runner(Host& host, Panel panel) : host_(host), panel_(std::move(panel)) {}

Runner::Runner(Host& host, Gauge& gauge) : host_(host), panel_(panel_of(gauge)), alone_(true) {}

Still Runner::run(const StillState& state) {
    for (const Setting& s : state.settings) set(s);
    Still still;
    // Counted from the updates already made: at 10, a state of one update and a click ends at 12,
    // one tick before the click and one after.
    const long end = updates_ + std::max(state.updates, state.clicks.empty() ? 1L : 2L);
    tick();
    for (const StillClick& c : state.clicks) still.clicks.push_back(click(c));
    while (updates_ < end) tick();
    still.picture = picture();
    still.readings = readings();
    still.report = report(still.clicks);
    return still;
}

void Runner::set(const Setting& setting) { host_.aircraft().set(setting); }
void Runner::set(const std::string& name, double value) { host_.aircraft().set_named(name, value); }

ClickRecord Runner::click(const StillClick& c) {
    const double time = host_.aircraft().time;
    if (!c.gauge.empty()) {
        Gauge* g = panel_.find(c.gauge);
        // Nothing reaches the host, but the record has a gauge name, so report keeps it, while a
        // miss on the panel has none and is dropped.
        if (!g) return {.time = time, .gauge = printable(c.gauge), .x = c.x, .y = c.y, .refused = true};
        return {time, g->name(), c.x, c.y, host_.click(*g, c.x, c.y)};
    }
    if (alone_) {
        Gauge& g = *panel_.gauges.front();
        return {time, g.name(), c.x, c.y, host_.click(g, c.x, c.y)};
    }
    const auto hit = panel_.hit(c.x, c.y);
    if (!hit) return {.time = time, .panel_pixel = std::pair(c.x, c.y)};
    return {time, hit->gauge->name(), hit->x, hit->y, host_.click(*hit->gauge, hit->x, hit->y), std::pair(c.x, c.y)};
}

std::string Runner::line(const ClickRecord& click) const { return click_line(click, alone_); }

void Runner::tick() {
    host_.tick();
    ++updates_;
}

void Runner::draw() {
    for (Gauge* g : panel_.gauges) host_.draw(*g);
}

const Canvas& Runner::picture() {
    // compose repairs its kept picture only while it is handed the same background object; a copy
    // at another address would have the panel drawn whole again.
    if (!alone_) return host_.compose(panel_.background);
    alone_picture_ = host_.picture(*panel_.gauges.front());
    return alone_picture_;
}

std::vector<Reading> Runner::readings() const {
    std::vector<Reading> out;
    for (const Gauge* g : panel_.gauges) out.push_back({g->name(), g->x, g->y, gauge_summary(*g, host_.aircraft())});
    return out;
}

nlohmann::json Runner::report(const std::vector<ClickRecord>& clicks) const {
    std::vector<ClickRecord> on_gauges;  // a click on no gauge did nothing to report
    for (const ClickRecord& c : clicks)
        if (!c.gauge.empty()) on_gauges.push_back(c);
    return host_report(host_, updates_, on_gauges);
}

std::vector<std::string> Runner::finish(nlohmann::json* report) {
    std::vector<std::string> released = host_.finish();
    // Killing the gauges can bring faults after the report was made, so they are added to it here;
    // with none, the key stays absent.
    if (report && !released.empty()) (*report)["release_faults"] = released;
    return released;
}

std::vector<std::string> Runner::problems(bool missing) const { return host_.problems(missing); }
std::vector<std::string> Runner::warnings() const { return host_.warnings(); }

bool write_still(const Canvas& picture, const std::string& png, const nlohmann::json& report,
                 const std::string& report_path, std::string* error) {
    for (const std::string& path : {png, report_path})
        if (!path.empty() && folder_exists(path)) {
            if (error) *error = path + ": is a folder, not a file";
            return false;
        }
    std::optional<std::string> report_temp;
    if (!report_path.empty()) {
        if (!make_folders(folder_of(report_path), error)) return false;
        report_temp = write_temp(report_path, report.dump(2) + "\n", error);
        if (!report_temp) return false;
    }
    if (!write_png(picture, png, error)) {
        if (report_temp) DeleteFileW(widen(*report_temp).c_str());
        return false;
    }
    // With no report path the written picture is enough; otherwise a failed rename returns false
    // with the new picture already in place.
    return !report_temp || commit_temp(*report_temp, report_path, error);
}

}  // namespace gb
